#!/usr/bin/env python3
"""Times drel2c against its peers on every kind of program, side by side.

The peers are Debian's luac5.1, luac5.4 and `luajit -b`, each on the
workloads it accepts (bench/workloads.py says which it is timed on, and an
untimed first run drops a peer that refuses or crashes). Every repetition runs
all tools on a workload in turns, the one that starts rotating from one
repetition to the next; a tool whose single run lasts under BATCH_MS is timed
as a batch of back-to-back runs. The report gives, per workload, the medians of
CPU time (user + system) and peak resident memory of every tool, and drel2c's
ratio against the fastest and against the leanest peer.

    bench/run_bench.py                 # build bench's own Release drel2c, full run
    bench/run_bench.py --tool PATH     # time an existing drel2c
    bench/run_bench.py --smoke         # no timing: every workload, one checked run per tool

The benchmark asserts no speed: it fails only when a tool cannot be found or
run, or drel2c does not accept a generated workload.
"""

import argparse
import datetime
import math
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

import workloads as workload_set  # noqa: E402

PEERS = ["luac5.1", "luac5.4", "luajit"]
TOOLS = ["drel2c"] + PEERS
DEFAULT_REPETITIONS = 11
# Runs shorter than this are timed as a batch lasting about this long.
BATCH_MS = 150.0
MAX_BATCH = 400

GOAL_CPU_RATIO = 0.65
GOAL_MEMORY_RATIO = 1.0


class BenchError(Exception):
    pass


# --- tools ---

def run_quiet(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)


def install_packages():
    """Installs bench/packages.txt the way the build and test scripts do
    (tools/packages.sh): as root directly, else with sudo, and without either
    it names the command to run as root."""
    names = [line.split()[0] for line in (BENCH_DIR / "packages.txt").read_text().splitlines()
             if line.strip() and not line.startswith("#")]
    script = f'source "{REPO_DIR / "tools" / "packages.sh"}" && ensure_packages bench/run_bench.py "$@"'
    if subprocess.run(["bash", "-c", script, "bash"] + names).returncode != 0:
        raise BenchError(f"cannot install {' '.join(names)}")


def find_peers():
    found = {name: shutil.which(name) for name in PEERS}
    if None in found.values():
        install_packages()
        found = {name: shutil.which(name) for name in PEERS}
    missing = [name for name, path in found.items() if path is None]
    if missing:
        raise BenchError(f"not found: {', '.join(missing)}")
    return found


def build_drel2c():
    build_dir = REPO_DIR / "build-bench"
    for argv in (["cmake", "-S", str(REPO_DIR), "-B", str(build_dir),
                  "-DCMAKE_BUILD_TYPE=Release"],
                 ["cmake", "--build", str(build_dir), "-j", str(min(8, os.cpu_count() or 2)),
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


# --- running ---

class Sample:
    def __init__(self, line):
        status, user_us, system_us, maxrss_kib, count = (int(x) for x in line.split())
        self.status = status
        self.count = count
        self.cpu_ms = (user_us + system_us) / 1000.0 / count
        self.peak_kib = maxrss_kib


def measure(measure_tool, argv, cwd, count=1, input_path=None):
    """One batch of `count` runs under bench_measure; with input_path, every
    run reads that file as its standard input."""
    stdin = ["-i", str(input_path)] if input_path else []
    result = subprocess.run([measure_tool, "-n", str(count)] + stdin + argv, cwd=cwd,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        raise BenchError(f"bench_measure failed on {' '.join(argv)}: {result.stderr.strip()}")
    sample = Sample(result.stdout.strip().splitlines()[-1])
    if sample.status != 0:
        raise BenchError(f"{' '.join(argv)} ended with status {sample.status}: "
                         f"{result.stderr.strip()}")
    return sample


class Row:
    """A workload written to disk, with the tools that accept it and their samples."""

    def __init__(self, workload, executables, workdir):
        self.w = workload
        self.dir = workdir / workload.key
        self.dir.mkdir(parents=True, exist_ok=True)
        paths = []
        for name, text in workload.files:
            path = self.dir / name
            path.write_text(text)
            paths.append(str(path))
        self.lines = sum(text.count("\n") for _, text in workload.files)
        self.bytes = sum(len(text) for _, text in workload.files)
        self.argv = {tool: workload_set.command(workload, tool, executables[tool], paths,
                                                self.dir)
                     for tool in ["drel2c"] + workload.peers}
        self.refused = {}  # peer -> why
        self.batch = {}
        self.samples = {tool: [] for tool in self.argv}

    def tools(self):
        return [t for t in self.argv if t not in self.refused]

    def peers(self):
        return [t for t in self.tools() if t != "drel2c"]

    def median_cpu(self, tool):
        return statistics.median(s.cpu_ms for s in self.samples[tool])

    def median_peak(self, tool):
        return statistics.median(s.peak_kib for s in self.samples[tool])


def check_run(row, tool):
    """One untimed run: None when the tool did its work, else why not."""
    argv = row.argv[tool]
    result = subprocess.run(argv, cwd=row.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        status = (f"signal {-result.returncode}" if result.returncode < 0
                  else f"status {result.returncode}")
        message = result.stderr.decode(errors="replace").strip().splitlines()
        return f"{status}: {message[0] if message else 'no message'}"
    if row.w.check == "listing" and not re.search(rb"^main <.*\n.*\n\t1\t\[\d+\]\t",
                                                  result.stdout, re.M):
        return "printed no listing"
    if row.w.check == "chunk":
        out = Path(argv[argv.index("-o") + 1])
        data = out.read_bytes() if out.is_file() else b""
        signature = {"drel2c": b"\x1bLua\x50", "luac5.1": b"\x1bLua\x51"}.get(tool, b"\x1bLua")
        if signature not in data:
            return f"wrote no chunk to {out}"
        out.unlink()
    return None


def check_rows(rows):
    for row in rows:
        for tool in list(row.argv):
            why = check_run(row, tool)
            if why is None:
                continue
            if tool == "drel2c":
                raise BenchError(f"drel2c does not accept the {row.w.key} workload: {why}")
            row.refused[tool] = why


def batch_size(single_ms):
    """How many back-to-back runs make one timed batch of about BATCH_MS."""
    count = 1 if single_ms >= BATCH_MS else math.ceil(BATCH_MS / max(single_ms, 0.5))
    return min(MAX_BATCH, count)


def choose_batches(measure_tool, rows):
    for row in rows:
        for tool in row.tools():
            row.batch[tool] = batch_size(measure(measure_tool, row.argv[tool], row.dir).cpu_ms)


def run_rows(measure_tool, rows, repetitions):
    for rep in range(repetitions):
        for row in rows:
            tools = row.tools()
            shift = rep % len(tools)
            for tool in tools[shift:] + tools[:shift]:
                row.samples[tool].append(measure(measure_tool, row.argv[tool], row.dir,
                                                 row.batch[tool]))


# --- the report ---

def ratio(a, b):
    return a / b if b else float("inf")


def header(repetitions, versions, title):
    out = [f"# {title}, {datetime.date.today().isoformat()}", "",
           f"Host: {platform.machine()}, {os.cpu_count()} cores, "
           f"{platform.system()} {platform.release()}."
           + (f" {repetitions} repetitions, rotating order, medians." if repetitions else "")]
    for tool, version in versions.items():
        out.append(f"- {tool}: {version}")
    return out


def report(rows, repetitions, versions):
    out = header(repetitions, versions, "drel2c against luac5.1, luac5.4 and luajit")
    out.append("")
    out.append("CPU is user + system time in ms, peak the largest resident size in KiB "
               "(ru_maxrss), each the median over repetitions (per run, for a batch). "
               "The ratios are drel2c's against the fastest and the leanest peer of the row.")
    out.append("")
    out.append("| workload | how each tool is run | lines | drel2c CPU | luac5.1 CPU | luac5.4 CPU "
               "| luajit CPU | vs fastest peer (CPU) | drel2c peak | luac5.1 peak "
               "| luac5.4 peak | luajit peak | vs leanest peer (memory) |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        cpu = {t: row.median_cpu(t) for t in row.tools()}
        peak = {t: row.median_peak(t) for t in row.tools()}
        fastest = min(cpu[t] for t in row.peers())
        leanest = min(peak[t] for t in row.peers())
        cells = [row.w.title, row.w.how, str(row.lines), f"{cpu['drel2c']:.2f}"]
        cells += [f"{cpu[t]:.2f}" if t in cpu else "-" for t in PEERS]
        cells.append(f"{ratio(cpu['drel2c'], fastest):.2f}")
        cells.append(f"{peak['drel2c']:.0f}")
        cells += [f"{peak[t]:.0f}" if t in peak else "-" for t in PEERS]
        cells.append(f"{ratio(peak['drel2c'], leanest):.2f}")
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    out.append(f"Goal: CPU at most {GOAL_CPU_RATIO} of the fastest peer and peak memory at most "
               f"{GOAL_MEMORY_RATIO} of the leanest, on every row.")
    for row in rows:
        cpu_ratio = ratio(row.median_cpu("drel2c"), min(row.median_cpu(t) for t in row.peers()))
        mem_ratio = ratio(row.median_peak("drel2c"),
                          min(row.median_peak(t) for t in row.peers()))
        verdict = "met" if cpu_ratio <= GOAL_CPU_RATIO and mem_ratio <= GOAL_MEMORY_RATIO \
            else "NOT MET"
        batches = ", ".join(f"{t} x{row.batch[t]}" for t in row.tools() if row.batch[t] > 1)
        out.append(f"- {row.w.key}: CPU {cpu_ratio:.2f}, memory {mem_ratio:.2f}: {verdict}"
                   + (f" (batches: {batches})" if batches else ""))
    out.extend(refusals(rows))
    return "\n".join(out) + "\n"


def refusals(rows):
    out = []
    for row in rows:
        for tool, why in row.refused.items():
            out.append(f"- {row.w.key}: {tool} left out, it did not accept the input ({why})")
    return out


def smoke_report(rows, versions):
    out = header(0, versions, "drel2c benchmark workloads, checked without timing")
    out.append("")
    out.append("| workload | files | lines | bytes | " + " | ".join(TOOLS) + " |")
    out.append("|---|---:|---:|---:|" + "---|" * len(TOOLS))
    for row in rows:
        cells = [row.w.key, str(len(row.w.files)), str(row.lines), str(row.bytes)]
        for tool in TOOLS:
            if tool not in row.argv:
                cells.append("-")
            else:
                cells.append("refused" if tool in row.refused else "accepted")
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    out.extend(refusals(rows))
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", help="drel2c to time (default: build bench's own Release one)")
    parser.add_argument("--measure", help="a built bench_measure (default: build it)")
    parser.add_argument("--repetitions", type=int, default=DEFAULT_REPETITIONS)
    parser.add_argument("--only", help="comma-separated workload keys to run (default: all)")
    parser.add_argument("--smoke", action="store_true",
                        help="no timing: generate every workload and check each tool's run")
    parser.add_argument("--workdir", help="where the programs go (default: a temporary folder)")
    parser.add_argument("--report", help="also write the report to this file")
    args = parser.parse_args()

    temporary = None
    if args.workdir:
        workdir = Path(args.workdir).resolve()
        workdir.mkdir(parents=True, exist_ok=True)
    else:
        temporary = tempfile.TemporaryDirectory(prefix="drel2c-bench-")
        workdir = Path(temporary.name)
    try:
        executables = find_peers()
        drel2c = str(Path(args.tool).resolve()) if args.tool else build_drel2c()
        if not os.access(drel2c, os.X_OK):
            raise BenchError(f"{drel2c} is not an executable")
        executables["drel2c"] = drel2c
        versions = {t: f"{executables[t]} ({tool_version([executables[t], '-v'])})"
                    for t in TOOLS}
        chosen = workload_set.make_workloads()
        if args.only:
            keys = args.only.split(",")
            chosen = [w for w in chosen if w.key in keys]
        rows = [Row(w, executables, workdir) for w in chosen]
        check_rows(rows)
        for row in rows:
            if not row.peers():
                raise BenchError(f"no peer accepts the {row.w.key} workload")
        if args.smoke:
            text = smoke_report(rows, versions)
        else:
            measure_tool = args.measure or build_measure(workdir)
            choose_batches(measure_tool, rows)
            run_rows(measure_tool, rows, args.repetitions)
            text = report(rows, args.repetitions, versions)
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
