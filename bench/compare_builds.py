#!/usr/bin/env python3
"""Compares two drel2c builds on the benchmark's rows, in alternating pairs.

Whether a piece of speed-only code pays is decided by what taking it out costs:
this runs the build before a change and the one after in turns (before, after,
after, before, ...) on every row, each sample a batch of about 150 ms through
bench_measure, and reports per row the medians of CPU time and peak memory of
both and their ratio, and, with --instructions, the ratio of the instructions
valgrind's callgrind counts (exact, where CPU time on a shared machine moves
by several per cent).

    bench/compare_builds.py --before OLD/drel2c --after build/drel2c [--pairs 21]
        [--only constructor,nesting] [--pin 9] [--instructions]
"""

import argparse
import os
import statistics
import sys
import tempfile
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

import run_bench  # noqa: E402
import workloads  # noqa: E402


def instructions(argv, cwd):
    with tempfile.NamedTemporaryFile(prefix="callgrind.") as out:
        run_bench.run_quiet(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}"]
                            + argv, cwd=cwd)
        for line in Path(out.name).read_text().splitlines():
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise run_bench.BenchError(f"callgrind counted nothing for {' '.join(argv)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True, help="the drel2c without the change")
    parser.add_argument("--after", required=True, help="the drel2c with it")
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("--only", help="comma-separated workload keys (default: all)")
    parser.add_argument("--pin", help="a CPU to run both on")
    parser.add_argument("--instructions", action="store_true", help="also count instructions")
    args = parser.parse_args()
    builds = {"before": str(Path(args.before).resolve()), "after": str(Path(args.after).resolve())}
    only = set(args.only.split(",")) if args.only else None

    with tempfile.TemporaryDirectory(prefix="drel2c-compare-") as tmp:
        workdir = Path(tmp)
        measure_tool = run_bench.build_measure(workdir)
        if args.pin:
            os.sched_setaffinity(0, {int(args.pin)})  # the runs inherit it
        print(f"{'row':14} {'CPU before':>10} {'CPU after':>10} {'ratio':>6} {'peak before':>11} "
              f"{'peak after':>10} {'ratio':>6}" + (f" {'instr. ratio':>12}" if args.instructions else ""))
        for w in workloads.make_workloads():
            if only and w.key not in only:
                continue
            rows = {name: run_bench.Row(w, {"drel2c": path, **{p: p for p in w.peers}}, workdir / name)
                    for name, path in builds.items()}
            argv = {name: rows[name].argv["drel2c"] for name in builds}
            cwd = {name: rows[name].dir for name in builds}
            single = run_bench.measure(measure_tool, argv["before"], cwd["before"]).cpu_ms
            batch = max(1, min(run_bench.MAX_BATCH, round(run_bench.BATCH_MS / max(single, 0.5))))
            samples = {name: [] for name in builds}
            for pair in range(args.pairs):
                order = ["before", "after"] if pair % 2 == 0 else ["after", "before"]
                for name in order:
                    samples[name].append(run_bench.measure(measure_tool, argv[name], cwd[name],
                                                           batch))
            cpu = {n: statistics.median(s.cpu_ms for s in samples[n]) for n in builds}
            peak = {n: statistics.median(s.peak_kib for s in samples[n]) for n in builds}
            line = (f"{w.key:14} {cpu['before']:10.2f} {cpu['after']:10.2f} "
                    f"{cpu['after'] / cpu['before']:6.3f} {peak['before']:11.0f} "
                    f"{peak['after']:10.0f} {peak['after'] / peak['before']:6.3f}")
            if args.instructions:
                counts = {n: instructions(argv[n], cwd[n]) for n in builds}
                line += f" {counts['after'] / counts['before']:12.3f}"
            print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
