#!/usr/bin/env python3
"""Times the machine of `drel2c -run` against Debian's lua5.1 running the
same source, in alternating pairs (bench/run_rows.py, bench_measure).

Each row is one program, valid Lua 5.0 and 5.1, that spends its time in one
part of the machine; the report gives per row the medians of CPU time and
peak memory of both and drel2c's ratios (the goal: at most 1.0 on both).

    bench/vm_rows.py [--tool build/drel2c] [--runs 11] [--pin 3] [--only calls,loops]
    bench/vm_rows.py --smoke     # no timing: each row once, outputs compared

Rows: recursive calls, numeric loops, array and hash tables, string
building, method calls through metatables, closures, coroutine switches,
sorting, many short-lived tables for the collector, and chunks made by
loadstring that are garbage at once.
"""

import run_rows

ROWS = {
    "calls": ("recursive calls", """
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib(30))
""", None),
    "loops": ("numeric loops", """
local s = 0
for i = 1, 30000000 do s = s + i * 0.5 - 1 end
local j, t = 0, 0
while j < 5000000 do j = j + 1 t = t + j / 3 end
print(s, t)
""", None),
    "arrays": ("table writes and reads, array part", """
local t = {}
for round = 1, 10 do
  for i = 1, 500000 do t[i] = i * 2 end
  local s = 0
  for i = 1, 500000 do s = s + t[i] end
  if round == 10 then print(s) end
end
""", None),
    "hashes": ("table writes and reads, hash part", """
local t = {}
local keys = {}
for i = 1, 100000 do keys[i] = "key" .. i end
for round = 1, 10 do
  for i = 1, 100000 do t[keys[i]] = i end
  local s = 0
  for i = 1, 100000 do s = s + t[keys[i]] end
  for k, v in pairs(t) do s = s + v end
  if round == 10 then print(s) end
end
""", None),
    "strings": ("string building", """
local parts = {}
for i = 1, 300000 do
  local s = "item" .. i .. ":" .. (i * 3)
  parts[i] = s
end
local acc = ""
for i = 1, 20000 do acc = acc .. "x" end
print(table.getn(parts), string.len(acc))
""", None),
    "methods": ("method calls through metatables", """
local Point = {}
Point.__index = Point
function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
function Point:add(o) self.x = self.x + o.x self.y = self.y + o.y return self end
function Point:length2() return self.x * self.x + self.y * self.y end
local p, d = Point.new(0, 0), Point.new(1, 2)
local s = 0
for i = 1, 3000000 do p:add(d) s = s + p:length2() / 7 end
print(p.x, p.y, s)
""", None),
    "closures": ("closures", """
local function counter()
  local n = 0
  return function(k) n = n + k return n end
end
local s = 0
for i = 1, 300000 do
  local c = counter()
  for j = 1, 10 do s = s + c(j) end
end
print(s)
""", None),
    "coroutines": ("coroutine switches", """
local co = coroutine.wrap(function()
  local i = 0
  while true do i = i + 1 coroutine.yield(i) end
end)
local s = 0
for i = 1, 2000000 do s = s + co() end
print(s)
""", None),
    "sort": ("sorting", """
local t = {}
local seed = 7
for i = 1, 200000 do seed = math.mod(seed * 16807, 2147483647) t[i] = seed end
table.sort(t)
local u = {}
for i = 1, 100000 do u[i] = t[i] end
table.sort(u, function(a, b) return a > b end)
print(t[1], t[200000], u[1])
""", None),
    "loadstring": ("loadstring churn: short-lived compiled chunks, for the collector", """
local s = 0
for i = 1, 300000 do
  local f = loadstring("local x = " .. i .. " return x + 1")
  s = s + f()
end
print(s)
""", None),
    "garbage": ("many short-lived tables, for the collector", """
local kept = 0
for i = 1, 3000000 do
  local t = {i, i + 1, name = "n"}
  kept = kept + t[2] - t[1]
end
print(kept)
""", None),
}


if __name__ == "__main__":
    run_rows.main(ROWS, "vm_rows.py", __doc__)
