#!/usr/bin/env python3
"""string.dump against the reference compiler: for every compiler vector that
packages one source, string.dump of loadfile(source), run under -run in the
case's folder, must give the chunk bytes the reference wrote for it."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

VECTORS = Path(__file__).resolve().parent.parent / "vectors"
FOLDERS = ["src", "gen", "errsrc", "load", "corner"]
DRIVER = """
local f = assert(loadfile(arg[1]))
print((string.gsub(string.dump(f), ".", function(c) return string.format("%02x", string.byte(c)) end)))
"""


def cases():
    for line in (VECTORS / "cases.tsv").read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, folder, args = line.split("\t")
        words = args.split()
        sources = [w for w in words if ".lua" in w]
        chunk = VECTORS / "expect" / f"{name}.chunk"
        if len(sources) == 1 and "-s" not in words and chunk.exists():
            yield name, folder, sources[0], chunk.read_bytes()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    failures = checked = 0
    with tempfile.TemporaryDirectory(prefix="dump_matches.") as work:
        work = Path(work)
        for folder in FOLDERS:
            shutil.copytree(VECTORS / folder, work / folder, symlinks=True)
        driver = work / "dump_driver.lua"
        driver.write_text(DRIVER)
        for name, folder, source, expected in cases():
            run = subprocess.run(["drel2c", "-run", str(driver), "--", source], executable=tool,
                                 cwd=work / folder, capture_output=True, timeout=120)
            checked += 1
            got = run.stdout.strip()
            if run.returncode != 0 or got != expected.hex().encode():
                failures += 1
                print(f"{name}: string.dump differs from the reference chunk "
                      f"(status {run.returncode}) {run.stderr.decode(errors='replace')[:300]}")
    if checked == 0:
        print("no vector packages a single source")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
