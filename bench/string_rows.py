#!/usr/bin/env python3
"""Times the string library under `drel2c -run` against Debian's lua5.1
running the same source, in alternating pairs (farm-bench --vs).

Each row is one program, valid Lua 5.0 and 5.1 with the same output under
both, that spends its time in one kind of string work; the report gives per
row the medians of CPU time and peak memory of both and drel2c's ratios (the
goal: at most 1.0 on both).

    bench/string_rows.py [--tool build/drel2c] [--runs 11] [--only format,find]
    bench/string_rows.py --smoke     # no timing: each row once, outputs compared

Rows: string.format of numbers; gsub with a plain string, with capture
references, and with a function as the replacement; find with patterns
(classes, sets, captures, anchors, back references) and plain.
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO_DIR = Path(__file__).resolve().parent.parent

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


def commands(tool, source):
    ours = f"exec {tool} -run {source} < /dev/null > /dev/null"
    theirs = f"exec lua5.1 {source} < /dev/null > /dev/null"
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
        sys.exit("string_rows.py: lua5.1 not found (Debian package lua5.1)")
    failed = False
    with tempfile.TemporaryDirectory(prefix="string_rows.") as work:
        for name in chosen:
            title, program = ROWS[name]
            source = Path(work) / f"{name}.lua"
            source.write_text(program)
            ours, theirs = commands(args.tool, source)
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
