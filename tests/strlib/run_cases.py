#!/usr/bin/env python3
"""Runs every cases/NAME.lua under `drel2c -run` in the cases folder and
compares its standard output with NAME.stdout, its standard error with
NAME.stderr (none when that file is missing) and its status with NAME.status
(0 when missing). The expected texts are what Lua 5.0.3 prints for them.
With --stack-kib N the runs have a stack of N KiB (ulimit -s): matching
needs no C stack, so the results must not change."""
import argparse
import os
import resource
import subprocess
import sys
from pathlib import Path

CASES = Path(__file__).resolve().parent / "cases"


def expected(case, suffix, default):
    path = case.with_suffix(suffix)
    return path.read_bytes() if path.exists() else default


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--stack-kib", type=int)
    args = parser.parse_args()

    def limit_stack():
        size = args.stack_kib * 1024
        resource.setrlimit(resource.RLIMIT_STACK, (size, size))

    failures = 0
    for case in sorted(CASES.glob("*.lua")):
        run = subprocess.run(["drel2c", "-run", case.name], executable=os.path.abspath(args.tool), cwd=CASES,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                             env={"TZ": "UTC", "PATH": "/usr/bin:/bin"},
                             preexec_fn=limit_stack if args.stack_kib else None)
        status = int(expected(case, ".status", b"0"))
        problems = []
        if run.returncode != status:
            problems.append(f"status {run.returncode}, expected {status}")
        if run.stdout != expected(case, ".stdout", b""):
            problems.append("standard output differs:\n" + run.stdout.decode("latin-1"))
        if run.stderr != expected(case, ".stderr", b""):
            problems.append("standard error differs:\n" + run.stderr.decode("latin-1"))
        if problems:
            failures += 1
            print(f"{case.name}: " + "\n".join(problems))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
