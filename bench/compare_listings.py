#!/usr/bin/env python3
"""Compares the listings (`-l -p`) and chunks of two drel2c builds over many generated programs.

A change made for speed must not change what the compiler writes. This runs a
baseline drel2c (for instance one built from main before the change) and the
one under test on generated programs of every kind the benchmark has, at many
seeds and sizes, and on every workload of the benchmark at a small scale, and
requires the same listing, the same package (`-o`: the chunk inside it, its
dates left out) and the same exit status and messages from both. Addresses in
a listing differ from run to run and are compared as "0x?".

    bench/compare_listings.py --baseline OLD/drel2c --tool build/drel2c [--count 200]

Exit status 0 when every listing matched, 1 otherwise (the first differences
are printed).
"""

import argparse
import difflib
import re
import subprocess
import sys
import tempfile
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

import gen_ordinary  # noqa: E402
import gen_program  # noqa: E402
import workloads  # noqa: E402

ADDRESS = re.compile(rb"0x[0-9a-f]+")


# Scopes across nested functions: locals declared but not yet active while a
# function is compiled (local f = function ...), shadowing at every level, and
# the limit of active locals reached inside a nested function.
SCOPES = """\
local a, b, c = 1, function(x) local p, q, r = x, 2, 3 local function g() return p, q, a end return g end, 3
local d = function() local e = a local f, g = function() return e, d end, 2 return f, g, c end
do local x, y = 1 local z = function() local w = x return w, y, b end end
local function rec(n) if n > 0 then return rec(n - 1) end local a, b, c = n, a, b return a end
for i = 1, 3 do local m = function(...) local t = {i, arg} local i = i + 1 return t, i end end
local u = 1 local v = function() local w1 local w2 local u = u return function() return u, w1 end end
"""


def too_many_locals(depth):
    inner = "local " + ", ".join(f"v{i}" for i in range(201)) + "\n"
    return "local k = 1\n" + "local f = function()\n" * depth + inner + "end\n" * depth


def sources(count):
    """(name, [(file name, text)]) of every program to compare."""
    yield "scopes", [("scopes.lua", SCOPES)]
    for depth in (1, 5):
        yield f"too_many_locals_{depth}", [(f"l{depth}.lua", too_many_locals(depth))]
    for i in range(count):
        lines = [20, 150, 900, 3000][i % 4]
        yield f"program_{i}", [(f"p{i}.lua", gen_program.generate(lines, seed=100 + i))]
        yield f"ordinary_{i}", [(f"o{i}.lua", gen_ordinary.generate(lines, seed=100 + i))]
    for scale in (0.01, 0.05):
        for w in workloads.make_workloads(scale):
            yield f"{w.key}_{scale}", w.files
    for depth in (2, 40, 150):
        yield f"nesting_{depth}", [(f"n{depth}.lua", workloads.deep_nesting(1.0, depth=depth))]
    for depth in (1, 3, 20, 90, 180):
        for seed in range(5):
            yield (f"blocks_{depth}_{seed}",
                   [(f"b{depth}.lua", workloads.nested_blocks(depth, 3, seed=seed))])


def listing(tool, paths, cwd):
    result = subprocess.run([tool, "-l", "-p"] + paths, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    # Messages begin with the tool's own path, which differs between the two.
    return (result.returncode, ADDRESS.sub(b"0x?", result.stdout),
            result.stderr.replace(tool.encode(), b"drel2c"))


# The database header's creation, modification and backup dates: the time of the run.
DATES = slice(36, 48)


def package(tool, paths, cwd):
    out = Path(cwd) / "out.prc"
    result = subprocess.run([tool, "-o", str(out)] + paths, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    written = b""
    if out.exists():
        written = bytearray(out.read_bytes())
        written[DATES] = bytes(DATES.stop - DATES.start)
        out.unlink()
    return (result.returncode, bytes(written), result.stderr.replace(tool.encode(), b"drel2c"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", required=True, help="the drel2c to compare against")
    parser.add_argument("--tool", required=True, help="the drel2c under test")
    parser.add_argument("--count", type=int, default=100,
                        help="seeds per generator (default 100)")
    args = parser.parse_args()
    baseline = str(Path(args.baseline).resolve())
    tool = str(Path(args.tool).resolve())

    compared = differing = 0
    with tempfile.TemporaryDirectory(prefix="drel2c-listings-") as tmp:
        workdir = Path(tmp)
        for name, files in sources(args.count):
            for file_name, text in files:
                (workdir / file_name).write_text(text)
            paths = [file_name for file_name, _ in files]
            for run in (listing, package):
                old = run(baseline, paths, workdir)
                new = run(tool, paths, workdir)
                compared += 1
                if old != new:
                    differing += 1
                    if differing <= 5:
                        report_difference(f"{name} ({run.__name__})", old, new)
            for file_name in paths:
                (workdir / file_name).unlink()
    print(f"compare_listings: {compared} listings and packages, {differing} differ")
    return 1 if differing else 0


def report_difference(name, old, new):
    print(f"DIFFERS: {name}: status {old[0]} against {new[0]}")
    if old[2] != new[2]:
        print(f"  messages: {old[2]!r} against {new[2]!r}")
    diff = difflib.unified_diff(old[1].decode(errors="replace").splitlines(),
                                new[1].decode(errors="replace").splitlines(),
                                "baseline", "tool", lineterm="", n=1)
    for line in list(diff)[:20]:
        print("  " + line)


if __name__ == "__main__":
    sys.exit(main())
