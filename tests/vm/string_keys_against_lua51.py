#!/usr/bin/env python3
"""The order of pairs over string keys that 5.0's string hash cannot tell
apart, under `drel2c -run` and under Debian's lua5.1, which keeps 5.0's
string hash and its placement of keys in a table's nodes.

One table of cases, each a program that fills tables with keys sharing long
parts (numbered lines, long runs with a few varied bytes) and prints the
order in which pairs visits them. Catches a table-key hash that is not
5.0's, for instance one that reads every byte: the keys then land in other
nodes and pairs visits them in another order.

usage: string_keys_against_lua51.py --tool DREL2C [--lua lua5.1]
"""
import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

# Prints, for each table, the values in the order pairs gives their keys.
SHOW = """
local function show(t)
  local seen = {}
  for k, v in pairs(t) do table.insert(seen, v) end
  print(table.concat(seen, " "))
end
"""

CASES = [
    ("numbered lines, whose digits between the hash's samples vary too", SHOW + """
for _, size in ipairs({5, 17, 60, 300, 2000}) do
  local t = {}
  for i = 1, size do
    local d = string.format("%06d", i * 37)
    t["a line of standard input, number " .. d] = i
  end
  show(t)
end
"""),
    ("long keys that differ only in their middle", SHOW + """
local t = {}
for i = 1, 400 do
  t[string.rep("=", 150) .. string.format("%03d", i) .. string.rep("-", 150)] = i
end
show(t)
"""),
    ("keys removed and others added", SHOW + """
local t = {}
for i = 1, 500 do t["a key that is long enough to be sampled, " .. i .. "!"] = i end
for i = 1, 500, 3 do t["a key that is long enough to be sampled, " .. i .. "!"] = nil end
for i = 501, 600 do t["a key that is long enough to be sampled, " .. i .. "!"] = i end
show(t)
"""),
    ("a constructor's keys next to assigned ones", SHOW + """
local t = {["a long name for a field of this table, 1"] = 1, ["a long name for a field of this table, 2"] = 2,
           ["a long name for a field of this table, 3"] = 3}
for i = 4, 40 do t["a long name for a field of this table, " .. i] = i end
show(t)
"""),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--lua", default="lua5.1")
    args = parser.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory(prefix="string_keys.") as work:
        for number, (name, program) in enumerate(CASES):
            source = Path(work) / f"case{number}.lua"
            source.write_text(program)
            ours = subprocess.run([args.tool, "-run", str(source)], capture_output=True)
            theirs = subprocess.run([args.lua, str(source)], capture_output=True)
            if theirs.returncode != 0 or not theirs.stdout:
                print(f"FAIL {name}: {args.lua} gave status {theirs.returncode}: {theirs.stderr.decode()}")
                failed += 1
            elif ours.returncode != 0 or ours.stdout != theirs.stdout:
                print(f"FAIL {name}: the orders differ (status {ours.returncode})\n"
                      f"  drel2c: {ours.stdout[:300]!r} {ours.stderr.decode()}\n"
                      f"  {args.lua}: {theirs.stdout[:300]!r}")
                failed += 1
            else:
                print(f"ok   {name}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
