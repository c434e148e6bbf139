#!/usr/bin/env python3
"""Runs the run vectors (tests/run-vectors, the reference interpreter's
results) under `drel2c -run` and compares status, standard output and
standard error, with addresses numbered as the vectors number them.

usage: run_vectors.py [--vectors DIR] [--warnings FILE] [--jobs N] DREL2C [NAME-PART ...]

With name parts, only the cases whose names contain one of them run. The
reference prints no warnings of ours: a case's warning lines are taken off
its standard error, the rest is compared with the reference's, and the
warnings with the ones the warnings file lists for the case (each line:
name, a tab, the text after "drel2c: warning: "); a case not listed must
give none. Exit status 1 when any case fails.
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ADDRESS = re.compile(rb"0x[0-9a-f]+")


def normalize(data):
    seen = {}

    def number(match):
        key = match.group(0)
        if key not in seen:
            seen[key] = len(seen) + 1
        return b"<%d>" % seen[key]

    return ADDRESS.sub(number, data)


def read_cases(vectors):
    cases = []
    with open(os.path.join(vectors, "cases.tsv"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, folder, args = line.split("\t")
            cases.append((name, folder, args.split()))
    return cases


WARNING = b"drel2c: warning: "


def read_expected_warnings(path):
    warnings = {}
    with open(path, "rb") as f:
        for line in f:
            line = line.rstrip(b"\n")
            if not line or line.startswith(b"#"):
                continue
            name, _, text = line.partition(b"\t")
            warnings.setdefault(name.decode(), []).append(WARNING + text + b"\n")
    return warnings


def split_warnings(got):
    """The run with its warning lines taken off standard error, and those lines."""
    lines = got[2].splitlines(True)
    warnings = [l for l in lines if l.startswith(WARNING)]
    return (got[0], got[1], b"".join(l for l in lines if not l.startswith(WARNING))), warnings


def expected(vectors, name):
    base = os.path.join(vectors, "expect", name)
    with open(base + ".status") as f:
        status = int(f.read().strip())
    with open(base + ".stdout", "rb") as f:
        out = f.read()
    with open(base + ".stderr", "rb") as f:
        err = f.read()
    return status, out, err


def limit_memory():
    # A runaway case must not take the machine's memory with it.
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


def sanitized(path):
    # AddressSanitizer reserves terabytes of address space, so its build
    # runs without the limit.
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


def run_case(tool, work, vectors, case, limit):
    name, folder, args = case
    stdin_path = os.path.join(vectors, "stdin", name + ".stdin")
    stdin = open(stdin_path, "rb") if os.path.exists(stdin_path) else open(os.devnull, "rb")
    env = {k: v for k, v in os.environ.items() if k not in ("LUA_INIT", "LUA_PATH")}
    env["TZ"] = "UTC"
    # Each case gets its own copy of the folder, since some write into it.
    case_root = os.path.join(work, name)
    shutil.copytree(os.path.join(vectors, folder), case_root)
    try:
        result = subprocess.run(["drel2c", "-run"] + args, executable=tool, cwd=case_root,
                                stdin=stdin, capture_output=True, env=env, timeout=60,
                                preexec_fn=limit)
        got = (result.returncode, normalize(result.stdout), normalize(result.stderr))
    except subprocess.TimeoutExpired:
        got = (None, b"", b"timed out")
    finally:
        stdin.close()
        shutil.rmtree(case_root, ignore_errors=True)
    return name, got, expected(vectors, name)


def describe(name, got, want):
    lines = [f"FAIL {name}"]
    if got[0] != want[0]:
        lines.append(f"  status {got[0]}, expected {want[0]}")
    for label, g, w in (("stdout", got[1], want[1]), ("stderr", got[2], want[2])):
        if g != w:
            gl, wl = g.split(b"\n"), w.split(b"\n")
            for i in range(max(len(gl), len(wl))):
                a = gl[i] if i < len(gl) else b"<missing>"
                b = wl[i] if i < len(wl) else b"<missing>"
                if a != b:
                    lines.append(f"  {label} line {i + 1}: got {a[:200]!r}")
                    lines.append(f"  {label} line {i + 1}: exp {b[:200]!r}")
                    break
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--vectors", default=os.path.join(here, "..", "run-vectors"))
    parser.add_argument("--warnings", default=os.path.join(here, "expected_run_warnings.txt"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("parts", nargs="*")
    a = parser.parse_args()
    tool = os.path.abspath(a.tool)
    cases = read_cases(a.vectors)
    if a.parts:
        cases = [c for c in cases if any(p in c[0] for p in a.parts)]
    expected_warnings = read_expected_warnings(a.warnings)
    work = tempfile.mkdtemp(prefix="run-vectors-")
    failures = []
    passed = 0
    try:
        # The folders of the set, copied once: cases copy from here.
        local = os.path.join(work, "set")
        for part in ("src", "gen"):
            shutil.copytree(os.path.join(a.vectors, part), os.path.join(local, part))
        for part in ("expect", "stdin", "cases.tsv"):
            src = os.path.join(a.vectors, part)
            os.symlink(src, os.path.join(local, part))
        runs = os.path.join(work, "runs")
        os.mkdir(runs)
        limit = None if sanitized(tool) else limit_memory
        with ThreadPoolExecutor(max_workers=a.jobs) as pool:
            results = list(pool.map(lambda c: run_case(tool, runs, local, c, limit), cases))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for name, got, want in results:
        rest, warnings = split_warnings(got)
        want_warnings = expected_warnings.get(name, [])
        if rest == want and warnings == want_warnings:
            passed += 1
            continue
        problem = describe(name, rest, want) if rest != want else f"FAIL {name}"
        if warnings != want_warnings:
            problem += f"\n  warnings {warnings!r}, expected {want_warnings!r}"
        failures.append(problem)
    for f in failures:
        print(f)
    print(f"{passed} of {len(results)} run vectors pass; {len(failures)} fail")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
