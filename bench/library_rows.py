#!/usr/bin/env python3
"""Times the table and io libraries under `drel2c -run` against Debian's
lua5.1 running the same source, in alternating pairs (farm-bench --vs).

Each row is one program, valid Lua 5.0 and 5.1, that spends its time in one
library function; the report gives per row the medians of CPU time and peak
memory of both and drel2c's ratios (the goal: at most 1.0 on both).

    bench/library_rows.py [--tool build/drel2c] [--runs 11] [--only sort,read]
    bench/library_rows.py --smoke     # no timing: each row once, outputs compared

Rows: table.concat of many pieces, table.insert and table.remove,
table.sort of 100,000 strings, io.write of a million lines, io.read of a
large standard input (by lines, numbers and all at once).
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO_DIR = Path(__file__).resolve().parent.parent

ROWS = {
    "concat": ("table.concat of many pieces", """
local pieces = {}
for i = 1, 200000 do pieces[i] = "piece" .. i end
local total = 0
for round = 1, 20 do
  total = total + string.len(table.concat(pieces, ","))
  total = total + string.len(table.concat(pieces, "", 1000, 150000))
end
print(total)
""", None),
    "insert": ("table.insert and table.remove", """
local t = {}
for round = 1, 5 do
  for i = 1, 200000 do table.insert(t, i) end
  local sum = 0
  for i = 1, 200000 do sum = sum + table.remove(t) end
  for i = 1, 3000 do table.insert(t, 1, i) end
  for i = 1, 3000 do sum = sum + table.remove(t, 1) end
  io.write(sum, " ", table.getn(t), "\\n")
end
""", None),
    "sort": ("table.sort of 100,000 strings", """
local words = {}
local seed = 12345
for i = 1, 100000 do
  seed = math.floor(seed * 16807 - math.floor(seed * 16807 / 2147483647) * 2147483647)
  words[i] = "w" .. seed
end
local copy = {}
for i = 1, 100000 do copy[i] = words[i] end
table.sort(words)
table.sort(copy, function(a, b) return a > b end)
print(words[1], words[100000], copy[1], copy[100000])
""", None),
    "write": ("io.write of a million lines", """
for i = 1, 1000000 do
  io.write("line ", i, " of the output\\n")
end
""", None),
    "read": ("io.read of a large standard input", """
local lines, numbers, bytes = 0, 0, 0
for line in io.lines() do
  lines = lines + 1
  if lines == 300000 then break end
end
while true do
  local n = io.read("*n")
  if not n then break end
  numbers = numbers + n
  if numbers > 1e12 then break end
end
bytes = string.len(io.read("*a"))
print(lines, numbers, bytes)
""", "input"),
}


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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=str(REPO_DIR / "build" / "drel2c"))
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--only", default="")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    chosen = [name for name in ROWS if not args.only or name in args.only.split(",")]
    if not shutil.which("lua5.1"):
        sys.exit("library_rows.py: lua5.1 not found (Debian package lua5.1)")
    with tempfile.TemporaryDirectory(prefix="library_rows.") as work:
        work = Path(work)
        input_path = work / "input.txt"
        write_input(input_path)
        failed = False
        for name in chosen:
            title, program, needs_input = ROWS[name]
            source = work / f"{name}.lua"
            source.write_text(program)
            feed = input_path if needs_input else None
            ours, theirs = commands(args.tool, source, feed)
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


if __name__ == "__main__":
    main()
