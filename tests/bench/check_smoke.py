#!/usr/bin/env python3
"""Runs the benchmark in its smoke mode and checks what it produced.

No timing is judged. The run must end with status 0, and its report must hold
one row for every workload, each with a measured CPU time and peak memory for
both compilers. The generated program must also be one that luac5.1 and
drel2c both accept and that drel2c packages, which the benchmark itself
checks before it times anything.
"""

import argparse
import re
import shutil
import subprocess
import sys
from pathlib import Path

EXPECTED_WORKLOADS = ["startup", "-p", "-l -p", "-o"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()

    workdir = Path(args.workdir)
    shutil.rmtree(workdir, ignore_errors=True)
    workdir.mkdir(parents=True)
    report_path = workdir / "report.md"
    result = subprocess.run([sys.executable, args.bench, "--smoke", "--tool", args.tool,
                             "--measure", args.measure, "--workdir", str(workdir),
                             "--report", str(report_path)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    failures = []
    if result.returncode != 0:
        failures.append(f"the benchmark ended with status {result.returncode}:\n{result.stdout}")
    elif not report_path.is_file():
        failures.append("no report was written")
    else:
        failures += check_report(report_path.read_text())
    for f in failures:
        print(f"FAIL: {f}")
    passed, failed = (0, 1) if failures else (1, 0)
    print(f"bench_smoke: {passed} passed, {failed} failed")
    return 1 if failures else 0


def check_report(text):
    failures = []
    rows = {}
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) >= 8 and cells[0] in EXPECTED_WORKLOADS:
            rows[cells[0]] = cells
    for kind in EXPECTED_WORKLOADS:
        cells = rows.get(kind)
        if cells is None:
            failures.append(f"the report has no row for {kind}")
            continue
        # CPU ms of both tools, then peak KiB of both tools.
        cpu = [float(cells[2]), float(cells[3])]
        peak = [float(cells[5]), float(cells[6])]
        if min(peak) <= 0:
            failures.append(f"{kind}: a peak memory of 0 means a tool was not measured")
        if min(cpu) < 0:
            failures.append(f"{kind}: negative CPU time")
        if kind != "startup" and int(cells[1]) < 1000:
            failures.append(f"{kind}: the program has only {cells[1]} lines")
    if not re.search(r"^- luac5\.1: .*Lua 5\.1", text, re.M):
        failures.append("the report does not name the luac5.1 it timed")
    if not re.search(r"^- drel2c: .*drel2c", text, re.M):
        failures.append("the report does not name the drel2c it timed")
    return failures


if __name__ == "__main__":
    sys.exit(main())
