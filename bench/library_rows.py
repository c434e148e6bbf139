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
large standard input (by lines, numbers and all at once), io.lines of it
with every line kept in a table.
"""

import run_rows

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
    "lines": ("io.lines of a large standard input, every line kept", """
local lines = {}
local n = 0
for line in io.lines() do
  n = n + 1
  lines[n] = line
end
print(n, lines[1], lines[n])
""", "input"),
}


if __name__ == "__main__":
    run_rows.main(ROWS, "library_rows.py", __doc__)
