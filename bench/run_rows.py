"""What the rows of `-run` share (bench/vm_rows.py, bench/library_rows.py,
bench/string_rows.py): each row is a Lua program that `drel2c -run` and
Debian's `lua5.1` run from the same source. Each is timed by the benchmark's
own measuring parent, bench_measure (bench/measure.cpp, built as
bench/run_bench.py builds it): CPU is the user + system time and peak the
largest resident size of the finished child, from wait4. The two run in
alternating pairs, the one that starts swapping from pair to pair; a run
under run_bench.BATCH_MS is timed as a batch of back-to-back runs. Per row
the report gives the medians of CPU and peak of both, drel2c's ratios to
lua5.1 (medians of the ratios within each pair) and the verdict against the
goal. With --smoke each runs once and their outputs are compared.

    --runs N      pairs per row (default 11)
    --pin CPU     run everything on that one processor
    --only a,b    just those rows
    --tool PATH   the drel2c to time (default build/drel2c)
    --measure P   a built bench_measure (default: build it)

A row is (title, program) or (title, program, needs_input): a row that needs
input reads a large standard input made once for the run (write_input)."""

import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import run_bench

REPO_DIR = Path(__file__).resolve().parent.parent

GOAL_CPU_RATIO = 1.0
GOAL_PEAK_RATIO = 1.0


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


def commands(tool, source):
    return [tool, "-run", str(source)], ["lua5.1", str(source)]


def smoke(name, title, ours, theirs, input_path):
    """Runs both once; True when drel2c ends well and prints what lua5.1 prints."""
    got = []
    for argv in (ours, theirs):
        with open(input_path or os.devnull, "rb") as stdin:
            got.append(subprocess.run(argv, stdin=stdin, capture_output=True))
    same = got[0].returncode == 0 and got[0].stdout == got[1].stdout
    print(f"{name}: {title}: {'same output' if same else 'DIFFERENT OUTPUT'}", flush=True)
    return same


class Pairs:
    """The samples of one row: drel2c's and lua5.1's, one of each per pair."""

    def __init__(self):
        self.ours = []
        self.theirs = []

    def cpu_ratio(self):
        return statistics.median(a.cpu_ms / b.cpu_ms if b.cpu_ms else float("inf")
                                 for a, b in zip(self.ours, self.theirs))

    def peak_ratio(self):
        return statistics.median(a.peak_kib / b.peak_kib if b.peak_kib else float("inf")
                                 for a, b in zip(self.ours, self.theirs))


def time_row(measure_tool, ours, theirs, input_path, runs, cwd):
    stdin = input_path or os.devnull
    batches = [run_bench.batch_size(run_bench.measure(measure_tool, argv, cwd, 1, stdin).cpu_ms)
               for argv in (ours, theirs)]
    pairs = Pairs()
    for n in range(runs):
        order = [0, 1] if n % 2 == 0 else [1, 0]
        for side in order:
            argv = (ours, theirs)[side]
            sample = run_bench.measure(measure_tool, argv, cwd, batches[side], stdin)
            (pairs.ours, pairs.theirs)[side].append(sample)
    return pairs, batches


def verdict(pairs):
    met = pairs.cpu_ratio() <= GOAL_CPU_RATIO and pairs.peak_ratio() <= GOAL_PEAK_RATIO
    return "met" if met else "NOT MET"


def table_line(name, title, pairs):
    cpu = [statistics.median(s.cpu_ms for s in side) / 1000 for side in (pairs.ours, pairs.theirs)]
    peak = [statistics.median(s.peak_kib for s in side) / 1024
            for side in (pairs.ours, pairs.theirs)]
    return (f"| {name}: {title} | {cpu[0]:.3f} | {cpu[1]:.3f} | {pairs.cpu_ratio():.2f} "
            f"| {peak[0]:.1f} | {peak[1]:.1f} | {pairs.peak_ratio():.2f} | {verdict(pairs)} |")


def header(args, script):
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    pin = f"pinned to CPU {args.pin}" if args.pin is not None else "not pinned"
    return [f"# {script}: drel2c -run against lua5.1, {datetime.date.today().isoformat()}", "",
            f"Host: {platform.machine()}, {os.cpu_count()} cores, {platform.system()} "
            f"{platform.release()}; load average {load} at the start. {args.runs} alternating "
            f"pairs per row, {pin}, medians; bench_measure (wait4: user + system time, "
            f"ru_maxrss). Ratios are medians of the ratios within each pair.", "",
            "| row | drel2c CPU s | lua5.1 CPU s | CPU ratio | drel2c peak MiB "
            "| lua5.1 peak MiB | peak ratio | goal |",
            "|---|---:|---:|---:|---:|---:|---:|---|"]


def main(rows, script, doc):
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=str(REPO_DIR / "build" / "drel2c"))
    parser.add_argument("--measure", help="a built bench_measure (default: build it)")
    parser.add_argument("--runs", type=int, default=11, help="alternating pairs per row")
    parser.add_argument("--pin", type=int, help="the one processor to run on")
    parser.add_argument("--only", default="")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    chosen = [name for name in rows if not args.only or name in args.only.split(",")]
    unknown = set(args.only.split(",")) - set(rows) if args.only else set()
    if unknown:
        sys.exit(f"{script}: no row named {', '.join(sorted(unknown))}")
    if not shutil.which("lua5.1"):
        sys.exit(f"{script}: lua5.1 not found (Debian package lua5.1)")
    if not os.access(args.tool, os.X_OK):
        sys.exit(f"{script}: {args.tool} is not an executable")
    if args.runs < 1:
        sys.exit(f"{script}: --runs must be at least 1")
    if args.pin is not None:
        # Children inherit the affinity, so drel2c and lua5.1 share the processor.
        os.sched_setaffinity(0, {args.pin})
    failed = False
    with tempfile.TemporaryDirectory(prefix=f"{Path(script).stem}.") as work:
        work = Path(work)
        input_path = None
        try:
            measure_tool = None if args.smoke else (args.measure
                                                    or run_bench.build_measure(work))
            lines = [] if args.smoke else header(args, script)
            batch_notes = []
            for name in chosen:
                title, program, *needs = rows[name]
                source = work / f"{name}.lua"
                source.write_text(program)
                needs_input = bool(needs and needs[0])
                if needs_input and input_path is None:
                    input_path = work / "input.txt"
                    write_input(input_path)
                row_input = input_path if needs_input else None
                ours, theirs = commands(args.tool, source)
                if args.smoke:
                    failed = not smoke(name, title, ours, theirs, row_input) or failed
                    continue
                pairs, batches = time_row(measure_tool, ours, theirs, row_input, args.runs, work)
                lines.append(table_line(name, title, pairs))
                print(lines[-1], file=sys.stderr, flush=True)
                if batches != [1, 1]:
                    batch_notes.append(f"- {name}: batches of {batches[0]} (drel2c) and "
                                    f"{batches[1]} (lua5.1) runs")
        except run_bench.BenchError as e:
            sys.exit(f"{script}: {e}")
    if not args.smoke:
        print("\n".join(lines + [""] + batch_notes))
    sys.exit(1 if failed else 0)
