#!/usr/bin/env python3
"""Runs the -run rows of the machine and the string library (bench/vm_rows.py,
bench/string_rows.py) in their smoke mode, timing nothing, and checks that
the comparison of outputs holds and can fail. (The library rows' smoke run is
libs_bench_smoke, in tests/libs.)

With the real drel2c each script must end with status 0 and report "same
output" for every row it names. With a drel2c that changes its output or its
status, the script must end with status 1 and report the row as different.
"""

import argparse
import os
import re
import subprocess
import sys
from pathlib import Path

SCRIPTS = ["vm_rows.py", "string_rows.py"]

# Wrappers around the real drel2c, each unlike it in one way the smoke run
# must notice. "$REAL" is the real one.
ALTERED_TOOLS = [
    ("one more line of output", '"$REAL" "$@"; status=$?; echo extra; exit $status'),
    ("a line of output missing", '"$REAL" "$@" | sed \'$d\''),
    ("the same output but status 1", '"$REAL" "$@"; exit 1'),
]
ROW_LINE = re.compile(r"^(\w+): .*: (same output|DIFFERENT OUTPUT)$", re.M)


def run(bench_dir, script, tool, only=None, env=None):
    argv = [sys.executable, str(bench_dir / script), "--smoke", "--tool", tool]
    if only:
        argv += ["--only", only]
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-dir", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()
    bench_dir = Path(args.bench_dir)
    workdir = Path(args.workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    failures = []

    for script in SCRIPTS:
        result = run(bench_dir, script, args.tool)
        rows = ROW_LINE.findall(result.stdout)
        if result.returncode != 0:
            failures.append(f"{script} ended with status {result.returncode}:\n{result.stdout}")
        if not rows:
            failures.append(f"{script} reported no row:\n{result.stdout}")
        failures += [f"{script}: {name}: {verdict}" for name, verdict in rows
                     if verdict != "same output"]

    env = dict(os.environ, REAL=str(Path(args.tool).resolve()))
    for n, (what, body) in enumerate(ALTERED_TOOLS):
        wrapper = workdir / f"altered_drel2c_{n}"
        wrapper.write_text(f"#!/bin/sh\n{body}\n")
        wrapper.chmod(0o755)
        result = run(bench_dir, "vm_rows.py", str(wrapper), only="calls", env=env)
        rows = ROW_LINE.findall(result.stdout)
        if result.returncode != 1 or rows != [("calls", "DIFFERENT OUTPUT")]:
            failures.append(f"a drel2c with {what} was not caught (status {result.returncode}):"
                            f"\n{result.stdout}")

    for f in failures:
        print(f"FAIL: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
