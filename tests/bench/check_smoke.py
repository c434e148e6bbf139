#!/usr/bin/env python3
"""Runs the benchmark in its smoke mode and checks what it produced.

No timing is judged. The smoke mode generates every workload at the size the
table is measured at and runs each tool on it once, checking that the tool did
its work (a listing printed, a chunk written). Here the run must end with
status 0 and its report must show: every workload, drel2c accepting each one,
at least one peer accepting each one (else it has nothing to be measured
against), and each workload no longer than the 32,000 lines allowed.
"""

import argparse
import re
import shutil
import subprocess
import sys
from pathlib import Path

EXPECTED_WORKLOADS = ["program", "ordinary", "strings", "numbers", "constructor",
                      "constructor_pool", "nesting", "files", "listing", "package"]
TOOLS = ["drel2c", "luac5.1", "luac5.4", "luajit"]
MAX_LINES_PER_FILE = 32000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()

    workdir = Path(args.workdir)
    shutil.rmtree(workdir, ignore_errors=True)
    workdir.mkdir(parents=True)
    report_path = workdir / "report.md"
    result = subprocess.run([sys.executable, args.bench, "--smoke", "--tool", args.tool,
                             "--workdir", str(workdir), "--report", str(report_path)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    failures = []
    if result.returncode != 0:
        failures.append(f"the benchmark ended with status {result.returncode}:\n{result.stdout}")
    elif not report_path.is_file():
        failures.append("no report was written")
    else:
        failures += check_report(report_path.read_text())
        failures += check_sources(workdir)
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
        if len(cells) == 4 + len(TOOLS) and cells[0] in EXPECTED_WORKLOADS:
            rows[cells[0]] = cells
    for kind in EXPECTED_WORKLOADS:
        cells = rows.get(kind)
        if cells is None:
            failures.append(f"the report has no row for {kind}")
            continue
        verdicts = dict(zip(TOOLS, cells[4:]))
        if verdicts["drel2c"] != "accepted":
            failures.append(f"{kind}: drel2c {verdicts['drel2c']}")
        if not any(verdicts[t] == "accepted" for t in TOOLS[1:]):
            failures.append(f"{kind}: no peer accepted it")
    for tool in TOOLS:
        if not re.search(rf"^- {re.escape(tool)}: /", text, re.M):
            failures.append(f"the report does not name the {tool} it ran")
    return failures


def check_sources(workdir):
    failures = []
    sources = sorted(workdir.glob("*/*.lua"))
    if not sources:
        failures.append("no generated source was left in the work folder")
    for path in sources:
        lines = path.read_text().count("\n")
        if lines > MAX_LINES_PER_FILE:
            failures.append(f"{path.name} has {lines} lines, above {MAX_LINES_PER_FILE}")
    return failures


if __name__ == "__main__":
    sys.exit(main())
