#!/usr/bin/env python3
"""Times the string library under `drel2c -run` against Debian's lua5.1
running the same source, in alternating pairs (bench/run_rows.py,
bench_measure).

Each row is one program, valid Lua 5.0 and 5.1 with the same output under
both, that spends its time in one kind of string work; the report gives per
row the medians of CPU time and peak memory of both and drel2c's ratios (the
goal: at most 1.0 on both).

    bench/string_rows.py [--tool build/drel2c] [--runs 11] [--pin 3] [--only format,find]
    bench/string_rows.py --smoke     # no timing: each row once, outputs compared

Rows: string.format of numbers; gsub with a plain string, with capture
references, and with a function as the replacement; find with patterns
(classes, sets, captures, anchors, back references) and plain.
"""

import run_rows

# A text of 20,000 lines (about 1.6 MB) of words, numbers and key=value pairs, made in Lua.
TEXT = """
local lines = {}
for i = 1, 20000 do
  lines[i] = "line " .. i .. ": alpha=" .. (i * 7) .. " beta=" .. (i * 13) ..
             " the quick brown fox (" .. (i - math.floor(i / 97) * 97) .. ") jumps over " .. string.rep("x", i - math.floor(i / 11) * 11)
end
local text = table.concat(lines, "\\n")
"""

ROWS = {
    "format": ("string.format of numbers", """
local n, size = 0, 0
for i = 1, 300000 do
  local x = i * 1.37
  local s = string.format("%d %5.2f %g %x %e %.14g", i, x, x / 7, i, x * 1e10, x / 3)
  size = size + string.len(s)
end
print(size)
"""),
    "gsub_plain": ("gsub with a plain string replacement", TEXT + """
local total = 0
for round = 1, 10 do
  local s, n = string.gsub(text, "fox", "cat")
  local t, m = string.gsub(s, "%d+", "N")
  total = total + n + m + string.len(t)
end
print(total)
"""),
    "gsub_captures": ("gsub with capture references in the replacement", TEXT + """
local total = 0
for round = 1, 4 do
  local s, n = string.gsub(text, "(%a+)=(%d+)", "%2:%1")
  local t, m = string.gsub(s, "(%w+) (%w+)", "%2 %1")
  total = total + n + m + string.len(t)
end
print(total)
"""),
    "gsub_function": ("gsub with a function as the replacement", TEXT + """
local total = 0
local function double(d) return d .. d end
for round = 1, 2 do
  local s, n = string.gsub(text, "%d+", double)
  local t, m = string.gsub(s, "(%a+)=(%d+)", function(k, v) return string.upper(k) .. "." .. v end)
  total = total + n + m + string.len(t)
end
print(total)
"""),
    "find": ("find with patterns and plain", TEXT + """
local count = 0
for round = 1, 3 do
  local at = 1
  while true do
    local s, e, k, v = string.find(text, "(%a+)=(%d+)", at)
    if not s then break end
    count = count + string.len(k) + math.floor(v / 3)
    at = e + 1
  end
  at = 1
  while true do
    local s, e = string.find(text, "%((%d+)%)", at)
    if not s then break end
    count = count + 1
    at = e + 1
  end
  at = 1
  while true do
    local s, e = string.find(text, "jumps", at, true)
    if not s then break end
    count = count + 1
    at = e + 1
  end
  count = count + (string.find(text, "[xyz]+\\nline 20000:") or 0)
  count = count + (string.find(text, "(o)(v)%2%1") and 1 or 0)
  count = count + (string.find(text, "^line %d+:") or 0)
end
print(count)
"""),
}


if __name__ == "__main__":
    run_rows.main(ROWS, "string_rows.py", __doc__)
