"""What the rows of `-run` share (bench/vm_rows.py, bench/library_rows.py,
bench/string_rows.py): each row is a Lua program that `drel2c -run` and
Debian's `lua5.1` run from the same source, timed in alternating pairs by
farm-bench; with --smoke each runs once and their outputs are compared.

A row is (title, program) or (title, program, needs_input): a row that needs
input reads a large standard input made once for the run (write_input)."""

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO_DIR = Path(__file__).resolve().parent.parent


def write_input(path):
    """300,000 text lines, then 300,000 numbers, then 300,000 more lines."""
    with open(path, "w") as f:
        for i in range(300000):
            f.write(f"a line of standard input, number {i}\n")
        for i in range(300000):
            f.write(f"{i * 0.5} ")
        f.write("\nend\n")
        for i in range(300000):
            f.write(f"the rest of the input {i}\n")


def commands(tool, source, input_path):
    redirect = f" < {input_path}" if input_path else " < /dev/null"
    ours = f"exec {tool} -run {source}{redirect} > /dev/null"
    theirs = f"exec lua5.1 {source}{redirect} > /dev/null"
    return ["sh", "-c", ours], ["sh", "-c", theirs]


def main(rows, script, doc):
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=str(REPO_DIR / "build" / "drel2c"))
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--only", default="")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    chosen = [name for name in rows if not args.only or name in args.only.split(",")]
    if not shutil.which("lua5.1"):
        sys.exit(f"{script}: lua5.1 not found (Debian package lua5.1)")
    failed = False
    with tempfile.TemporaryDirectory(prefix=f"{Path(script).stem}.") as work:
        work = Path(work)
        input_path = None
        for name in chosen:
            title, program, *needs = rows[name]
            source = work / f"{name}.lua"
            source.write_text(program)
            if needs and needs[0] and input_path is None:
                input_path = work / "input.txt"
                write_input(input_path)
            ours, theirs = commands(args.tool, source, input_path if needs and needs[0] else None)
            if args.smoke:
                got = [subprocess.run(c[:2] + [c[2].replace(" > /dev/null", "")], capture_output=True)
                       for c in (ours, theirs)]
                same = got[0].returncode == 0 and got[0].stdout == got[1].stdout
                print(f"{name}: {title}: {'same output' if same else 'DIFFERENT OUTPUT'}")
                failed = failed or not same
                continue
            report = subprocess.run(["farm-bench", "-n", str(args.runs), "--timeout", "1200",
                                     "--vs", " ".join(f"'{w}'" if " " in w else w for w in theirs),
                                     "--"] + ours, capture_output=True, text=True)
            print(f"== {name}: {title} (A: drel2c -run, B: lua5.1)")
            print(report.stdout + report.stderr)
    sys.exit(1 if failed else 0)
