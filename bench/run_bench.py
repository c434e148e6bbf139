#!/usr/bin/env python3
"""Times drel2c against luac5.1 on generated programs, side by side.

Each workload runs both tools in turns (the one that starts alternates from
one repetition to the next), several times; the report gives medians of CPU
time (user + system) and of peak resident memory, both from the kernel's
accounting of each finished process, as ratios drel2c / luac5.1, and the time
per thousand lines at each size so that growth that is not linear shows.

Workloads, at every size: "-p" (parse only), "-l -p" (listing to /dev/null).
At one size whose chunk fits drel2c's 64 KiB chunk buffer: a full "-o".

    bench/run_bench.py                 # build bench's own Release drel2c, full run
    bench/run_bench.py --tool PATH     # time an existing drel2c
    bench/run_bench.py --smoke         # smallest size, one repetition: keeps it working

The benchmark asserts no speed: it fails only when a tool cannot be found or
run, or does not accept a generated program.
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REPO_DIR = BENCH_DIR.parent
sys.path.insert(0, str(BENCH_DIR))

import gen_program  # noqa: E402

DEFAULT_SIZES = [1000, 8000, 31000]
DEFAULT_REPETITIONS = 11
# The largest program of the default sizes whose chunk stays within 64 KiB.
DEFAULT_PACKAGE_LINES = 1000

# The goals, on a program of about GOAL_LINES lines.
GOAL_LINES = 31000
GOAL_PARSE_CPU_RATIO = 0.75
GOAL_MEMORY_RATIO = 1.0
GOAL_LIST_CPU_RATIO = 1.0


class BenchError(Exception):
    pass


# --- tools ---

def run_quiet(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)


def install_packages():
    """Installs bench/packages.txt through apt-get: as root directly, else with sudo."""
    names = [line.split()[0] for line in (BENCH_DIR / "packages.txt").read_text().splitlines()
             if line.strip() and not line.startswith("#")]
    prefix = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    print(f"installing {' '.join(names)}", file=sys.stderr)
    install = prefix + ["apt-get", "install", "-y", "-q", "--no-install-recommends"] + names
    if subprocess.run(install, env=env).returncode != 0:
        subprocess.run(prefix + ["apt-get", "update", "-q"], env=env)
        if subprocess.run(install, env=env).returncode != 0:
            raise BenchError(f"cannot install {' '.join(names)}")


def find_luac(name):
    path = shutil.which(name)
    if path is None and name == "luac5.1":
        install_packages()
        path = shutil.which(name)
    if path is None:
        raise BenchError(f"{name} not found")
    return path


def build_drel2c():
    build_dir = REPO_DIR / "build-bench"
    for argv in (["cmake", "-S", str(REPO_DIR), "-B", str(build_dir),
                  "-DCMAKE_BUILD_TYPE=Release"],
                 ["cmake", "--build", str(build_dir), "-j", str(os.cpu_count() or 2),
                  "--target", "drel2c"]):
        result = run_quiet(argv)
        if result.returncode != 0:
            raise BenchError(f"{' '.join(argv)} failed:\n{result.stdout}")
    return str(build_dir / "drel2c")


def build_measure(workdir):
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if not compiler:
        raise BenchError("no C++ compiler to build bench_measure")
    out = workdir / "bench_measure"
    result = run_quiet([compiler, "-O2", "-o", str(out), str(BENCH_DIR / "measure.cpp")])
    if result.returncode != 0:
        raise BenchError(f"cannot build bench_measure:\n{result.stdout}")
    return str(out)


def tool_version(argv):
    result = run_quiet(argv)
    return result.stdout.strip().splitlines()[0] if result.stdout.strip() else "?"


# --- measuring ---

class Sample:
    def __init__(self, line):
        status, user_us, system_us, maxrss_kib = (int(x) for x in line.split())
        self.status = status
        self.cpu_ms = (user_us + system_us) / 1000.0
        self.peak_kib = maxrss_kib


def measure(measure_tool, argv, cwd):
    result = subprocess.run([measure_tool] + argv, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        raise BenchError(f"bench_measure failed on {' '.join(argv)}: {result.stderr.strip()}")
    sample = Sample(result.stdout.strip().splitlines()[-1])
    if sample.status != 0:
        raise BenchError(f"{' '.join(argv)} ended with status {sample.status}: "
                         f"{result.stderr.strip()}")
    return sample


class Workload:
    def __init__(self, kind, lines, drel2c_argv, luac_argv):
        self.kind = kind
        self.lines = lines
        self.argv = {"drel2c": drel2c_argv, "luac5.1": luac_argv}
        self.samples = {"drel2c": [], "luac5.1": []}

    def median_cpu(self, tool):
        return statistics.median(s.cpu_ms for s in self.samples[tool])

    def median_peak(self, tool):
        return statistics.median(s.peak_kib for s in self.samples[tool])


def make_workloads(drel2c, luac, workdir, sizes, package_lines):
    workloads = []
    empty = workdir / "empty.lua"
    empty.write_text("")
    workloads.append(Workload("startup", 0, [drel2c, "-p", str(empty)],
                              [luac, "-p", str(empty)]))
    for lines in sorted(set(sizes) | {package_lines}):
        source = workdir / f"program_{lines}.lua"
        text = gen_program.generate(lines)
        source.write_text(text)
        real_lines = text.count("\n")
        if lines in sizes:
            workloads.append(Workload("-p", real_lines, [drel2c, "-p", str(source)],
                                      [luac, "-p", str(source)]))
            workloads.append(Workload("-l -p", real_lines, [drel2c, "-l", "-p", str(source)],
                                      [luac, "-l", "-p", str(source)]))
        if lines == package_lines:
            workloads.append(Workload("-o", real_lines,
                                      [drel2c, "-o", str(workdir / "bench.prc"), str(source)],
                                      [luac, "-o", str(workdir / "bench.luac"), str(source)]))
    return workloads


def check_outputs(workloads, workdir):
    """One untimed run of each workload, checking that each tool did its work."""
    for w in workloads:
        for tool, argv in w.argv.items():
            result = subprocess.run(argv, cwd=workdir, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            if result.returncode != 0:
                raise BenchError(f"{' '.join(argv)} ended with status {result.returncode}: "
                                 f"{result.stderr.decode(errors='replace').strip()}")
            if w.kind == "-l -p" and not re.search(rb"^main <.*\n.*\n\t1\t\[\d+\]\t",
                                                   result.stdout, re.M):
                raise BenchError(f"{' '.join(argv)} printed no listing")
            if w.kind == "-o":
                out = Path(argv[argv.index("-o") + 1])
                data = out.read_bytes() if out.is_file() else b""
                signature = b"\x1bLua\x51" if tool == "luac5.1" else b"\x1bLua\x50"
                if signature not in data:
                    raise BenchError(f"{' '.join(argv)} wrote no chunk to {out}")
                out.unlink()


def run_workloads(measure_tool, workloads, repetitions, workdir):
    order = ["drel2c", "luac5.1"]
    check_outputs(workloads, workdir)
    for rep in range(repetitions):
        for w in workloads:
            for tool in order if rep % 2 == 0 else reversed(order):
                w.samples[tool].append(measure(measure_tool, w.argv[tool], workdir))


# --- the report ---

def ratio(a, b):
    return a / b if b else float("inf")


def per_kline(cpu_ms, lines):
    return cpu_ms * 1000.0 / lines if lines else 0.0


def report(workloads, repetitions, versions):
    startup = next(w for w in workloads if w.kind == "startup")
    base = {tool: startup.median_cpu(tool) for tool in ("drel2c", "luac5.1")}
    out = []
    out.append(f"# drel2c against luac5.1, {datetime.date.today().isoformat()}")
    out.append("")
    out.append(f"Host: {platform.machine()}, {os.cpu_count()} cores, "
               f"{platform.system()} {platform.release()}. "
               f"{repetitions} repetitions, alternating, medians.")
    for tool, version in versions.items():
        out.append(f"- {tool}: {version}")
    out.append("")
    out.append("CPU is user + system time; peak is the largest resident size (ru_maxrss). "
               "Ratios are drel2c / luac5.1. ms/kline is CPU time per thousand lines; "
               "'net' first takes off each tool's own time on an empty source.")
    out.append("")
    out.append("| workload | lines | drel2c CPU ms | luac5.1 CPU ms | CPU ratio "
               "| drel2c peak KiB | luac5.1 peak KiB | peak ratio "
               "| drel2c ms/kline | luac5.1 ms/kline | drel2c net ms/kline "
               "| luac5.1 net ms/kline |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for w in workloads:
        d_cpu, l_cpu = w.median_cpu("drel2c"), w.median_cpu("luac5.1")
        d_mem, l_mem = w.median_peak("drel2c"), w.median_peak("luac5.1")
        if w.lines:
            per_line = (f"{per_kline(d_cpu, w.lines):.3f} | {per_kline(l_cpu, w.lines):.3f} | "
                        f"{per_kline(d_cpu - base['drel2c'], w.lines):.3f} | "
                        f"{per_kline(l_cpu - base['luac5.1'], w.lines):.3f}")
        else:
            per_line = "- | - | - | -"
        out.append(f"| {w.kind} | {w.lines} | {d_cpu:.2f} | {l_cpu:.2f} | "
                   f"{ratio(d_cpu, l_cpu):.3f} | {d_mem:.0f} | {l_mem:.0f} | "
                   f"{ratio(d_mem, l_mem):.3f} | {per_line} |")
    out.append("")
    out.extend(goal_lines(workloads, base))
    return "\n".join(out) + "\n"


def goal_lines(workloads, base):
    parse = [w for w in workloads if w.kind == "-p"]
    listing = [w for w in workloads if w.kind == "-l -p"]
    if not parse:
        return []
    largest = max(parse, key=lambda w: w.lines)
    largest_list = max(listing, key=lambda w: w.lines)

    judged = largest.lines >= 0.95 * GOAL_LINES

    def verdict(ok):
        if not judged:
            return "not judged"
        return "met" if ok else "NOT MET"

    cpu = ratio(largest.median_cpu("drel2c"), largest.median_cpu("luac5.1"))
    mem = ratio(largest.median_peak("drel2c"), largest.median_peak("luac5.1"))
    lst = ratio(largest_list.median_cpu("drel2c"), largest_list.median_cpu("luac5.1"))
    heading = f"Goals on the {largest.lines}-line program:"
    if not judged:
        heading = (f"Ratios on the {largest.lines}-line program (the goals are set for about "
                   f"{GOAL_LINES} lines, so they are not judged here):")
    lines = [heading,
             f"- -p CPU ratio {cpu:.3f}, goal at most {GOAL_PARSE_CPU_RATIO}: "
             f"{verdict(cpu <= GOAL_PARSE_CPU_RATIO)}",
             f"- -p peak ratio {mem:.3f}, goal at most {GOAL_MEMORY_RATIO}: "
             f"{verdict(mem <= GOAL_MEMORY_RATIO)}",
             f"- -l -p CPU ratio {lst:.3f}, goal at most {GOAL_LIST_CPU_RATIO}: "
             f"{verdict(lst <= GOAL_LIST_CPU_RATIO)}"]
    if len(parse) >= 3:
        # The cost of each further thousand lines, from one size to the next:
        # unlike the time per line, it does not carry the start-up cost, whose
        # noise is large beside the work on the smallest program.
        ordered = sorted(parse, key=lambda w: w.lines)
        slopes = [(a, b, per_kline(b.median_cpu("drel2c") - a.median_cpu("drel2c"),
                                   b.lines - a.lines))
                  for a, b in zip(ordered, ordered[1:])]
        text = ", ".join(f"{a.lines} to {b.lines} lines {s:.3f}" for a, b, s in slopes)
        lines.append(f"- -p ms per further thousand lines: {text}; last over first "
                     f"{ratio(slopes[-1][2], slopes[0][2]):.3f} (1.0 is flat)")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", help="drel2c to time (default: build bench's own Release one)")
    parser.add_argument("--luac", default="luac5.1", help="the Lua 5.1 compiler (default luac5.1)")
    parser.add_argument("--measure", help="a built bench_measure (default: build it)")
    parser.add_argument("--sizes", default=",".join(map(str, DEFAULT_SIZES)),
                        help="program sizes in lines, comma-separated")
    parser.add_argument("--package-lines", type=int, default=DEFAULT_PACKAGE_LINES,
                        help="size of the program for the full -o run (its chunk must fit 64 KiB)")
    parser.add_argument("--repetitions", type=int, default=DEFAULT_REPETITIONS)
    parser.add_argument("--smoke", action="store_true",
                        help="smallest size only, one repetition")
    parser.add_argument("--workdir", help="where the programs go (default: a temporary folder)")
    parser.add_argument("--report", help="also write the report to this file")
    args = parser.parse_args()

    sizes = [int(s) for s in args.sizes.split(",") if s.strip()]
    repetitions = args.repetitions
    if args.smoke:
        sizes = [min(sizes)]
        repetitions = 1
    if any(s > gen_program.MAX_LINES or s < 1 for s in sizes + [args.package_lines]):
        raise BenchError(f"sizes must be between 1 and {gen_program.MAX_LINES} lines")

    temporary = None
    if args.workdir:
        workdir = Path(args.workdir).resolve()
        workdir.mkdir(parents=True, exist_ok=True)
    else:
        temporary = tempfile.TemporaryDirectory(prefix="drel2c-bench-")
        workdir = Path(temporary.name)
    try:
        luac = find_luac(args.luac)
        drel2c = str(Path(args.tool).resolve()) if args.tool else build_drel2c()
        if not os.access(drel2c, os.X_OK):
            raise BenchError(f"{drel2c} is not an executable")
        measure_tool = args.measure or build_measure(workdir)
        versions = {"drel2c": f"{drel2c} ({tool_version([drel2c, '-v'])})",
                    "luac5.1": f"{luac} ({tool_version([luac, '-v'])})"}
        workloads = make_workloads(drel2c, luac, workdir, sizes, args.package_lines)
        run_workloads(measure_tool, workloads, repetitions, workdir)
        text = report(workloads, repetitions, versions)
        sys.stdout.write(text)
        if args.report:
            Path(args.report).write_text(text)
    finally:
        if temporary:
            temporary.cleanup()


if __name__ == "__main__":
    try:
        main()
    except BenchError as e:
        print(f"run_bench: {e}", file=sys.stderr)
        sys.exit(1)
