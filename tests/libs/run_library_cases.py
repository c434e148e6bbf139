#!/usr/bin/env python3
"""The table, math, io and os libraries under `drel2c -run`, end to end.

One table of cases: a program (main.lua), the files its folder holds
beforehand, its standard input, and what Lua 5.0.3 gives: standard output,
the exit status, standard error where it says more than nothing, and the
files the run leaves behind. The cases cover what the reference
interpreter's vectors do not: the length rules of getn and setn, the order
of argument checks, the quirks of io.read, files closed by the collector,
the standard output's buffering, and the os functions' results and errors.

    run_library_cases.py --tool build/drel2c [-k NAME]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = None
ADDRESS = re.compile(rb"0x[0-9a-fA-F]+")


class Case:
    def __init__(self, name, program, stdout, status=0, stderr=b"", stdin=b"", files=None,
                 leaves=None, args=()):
        self.name = name
        self.program = program
        self.stdout = stdout.encode() if isinstance(stdout, str) else stdout
        self.status = status
        self.stderr = stderr.encode() if isinstance(stderr, str) else stderr
        self.stdin = stdin
        self.files = files or {}
        self.leaves = leaves  # {name: bytes or None (absent)}
        self.args = list(args)


def traceback(line, function):
    """The stack traceback of an error a library function raised from the
    main chunk's line `line`."""
    return ("stack traceback:\n\t[C]: in function `%s'\n\tmain.lua:%d: in main chunk\n\t[C]: ?\n"
            % (function, line))


# A line of the form `try(function() ... end)` prints pcall's results.
TRY = "local function try(f) print(pcall(f)) end\n"

CASES = [
    # --- table: the length rules ---
    Case("getn takes a numeric n, truncated, and ignores any other",
         "print(table.getn({n = 2.7, 1, 2, 3}), table.getn({n = '5', 1, 2}),"
         " table.getn({n = -1, 1}), table.getn({n = 0, 1, 2}), table.getn({n = 'x', 1}))\n",
         "2\t5\t1\t0\t1\n"),
    Case("setn writes n where n is a number, else records the size",
         "local t = {n = 1}\ntable.setn(t, 3)\nprint(t.n, table.getn(t))\n"
         "local u = {1, 2, 3}\ntable.setn(u, 1)\nprint(u.n, table.getn(u), u[2])\n"
         "u.n = 7\nprint(table.getn(u))\n"
         "local w = {n = 'x', 1}\ntable.setn(w, 4)\nprint(w.n, table.getn(w))\n",
         "3\t3\nnil\t1\t2\n7\nx\t4\n"),
    Case("the recorded size steers insert, remove, concat, foreachi and unpack",
         "local t = {'a', 'b', 'c', 'd'}\ntable.setn(t, 2)\n"
         "print(table.concat(t, ','), unpack(t))\n"
         "table.insert(t, 'x')\nprint(table.getn(t), table.concat(t, ','), t[4])\n"
         "print(table.remove(t), table.getn(t), t[3])\n"
         "table.foreachi(t, function(i, v) io.write(i, v, ' ') end) print()\n",
         "a,b\ta\tb\n3\ta,b,x\td\nx\t2\tnil\n1a 2b \n"),
    Case("the count stops at the first hole, whatever the array part holds",
         "local t = {}\nfor i = 1, 10 do t[i] = i end\nt[5] = nil\n"
         "print(table.getn(t), table.getn({nil, 2}), table.getn({[2] = 1}))\n",
         "4\t0\t0\n"),
    Case("a library function's results as the last argument survive a collection after it",
         "local function count(...) return arg.n end\nlocal t = {}\n"
         "for i = 1, 20000 do t[i] = 'abcdefghij' end\nlocal counts = {}\n"
         "for round = 1, 40 do t[1] = tostring(round) counts[round] = count(table.concat(t)) end\n"
         "print(table.concat(counts, ''))\n",
         "1" * 40 + "\n"),
    # --- table: arguments and edge cases ---
    Case("concat checks separator, i and j before the table; j of 0 means getn",
         TRY + "try(function() table.concat(nil, {}) end)\n"
         "try(function() table.concat({}, ',', 'x') end)\n"
         "try(function() table.concat(1) end)\n"
         "print(table.concat({'a', 'b', 'c'}, '-', 2, 0), table.concat({'a', 'b'}, '-', 3))\n"
         "try(function() table.concat({'a'}, ',', 1, 2) end)\n",
         "false\tmain.lua:2: bad argument #2 to `concat' (string expected, got table)\n"
         "false\tmain.lua:3: bad argument #3 to `concat' (number expected, got string)\n"
         "false\tmain.lua:4: bad argument #1 to `concat' (table expected, got number)\n"
         "b-c\t\n"
         "false\tmain.lua:6: bad argument #1 to `concat' (table contains non-strings)\n"),
    Case("insert with a position checks it as a number; extra values are ignored",
         TRY + "local t = {'a'}\n"
         "try(function() table.insert(t, 'x', 1) end)\n"
         "table.insert(t, 1, 'b', 'c')\nprint(table.concat(t, ','))\n"
         "table.insert(t, 2.9, 'm')\nprint(table.concat(t, ','))\n"
         "table.insert(t, nil)\nprint(table.getn(t))\n",
         "false\tmain.lua:3: bad argument #2 to `insert' (number expected, got string)\n"
         "b,a\nb,m,a\n4\n"),
    Case("insert after the largest size wraps as 5.0's int does",
         "local t = {}\ntable.setn(t, 2147483647)\ntable.insert(t, 1, 'x')\nprint(table.getn(t), t[1])\n"
         "local u = {}\ntable.setn(u, 2147483647)\nprint(pcall(table.foreachi, u, function(i) if i > 2 then return i end end))\n",
         "1\tx\ntrue\t3\n"),
    Case("remove of an empty table returns nothing; a position outside shifts as 5.0 does",
         "print(table.remove({}))\nprint((table.remove({n = 0, 'kept'})))\n"
         "local t = {1, 2, 3}\nprint(table.remove(t, -1), table.getn(t), t[-1], t[1], t[2])\n",
         "\nnil\nnil\t2\tnil\t2\t3\n"),
    Case("foreachi passes the holes below getn; foreach stops at the first non-nil result",
         "table.foreachi({n = 3, 'a'}, function(i, v) io.write(i, '=', tostring(v), ' ') end) print()\n"
         "print(table.foreach({a = 1}, function(k, v) return nil end))\n"
         "print(table.foreachi({5, 6}, function(i, v) return i * v, 'second' end))\n",
         "1=a 2=nil 3=nil \n\n5\n"),
    Case("foreach survives the function removing the key it was given",
         "local t = {a = 1, b = 2, c = 3}\nlocal n = 0\n"
         "table.foreach(t, function(k) t[k] = nil n = n + 1 end)\nprint(n, next(t))\n",
         "3\tnil\n"),
    Case("sort: nil as the order is the default; errors of the order pass through",
         TRY + "local t = {3, 1, 2}\ntable.sort(t, nil)\nprint(table.concat(t, ' '))\n"
         "try(function() table.sort(t, function(a, b) error('mine') end) end)\n"
         "try(function() table.sort({{}, {}}) end)\n"
         "try(function() table.sort({1, 'x'}) end)\n"
         "local big = {}\nfor i = 1, 1000 do big[i] = tostring(1000 - i) end\ntable.sort(big)\n"
         "print(big[1], big[2], big[1000])\n",
         "1 2 3\nfalse\tmain.lua:5: mine\n"
         "false\tattempt to compare two table values\n"
         "false\tattempt to compare string with number\n"
         "0\t1\t999\n"),
    Case("sort uses __lt of tables",
         "local mt = {__lt = function(a, b) return a.v < b.v end}\nlocal t = {}\n"
         "for i = 1, 5 do t[i] = setmetatable({v = math.mod(i * 3, 5)}, mt) end\n"
         "table.sort(t)\nfor i = 1, 5 do io.write(t[i].v, ' ') end print()\n",
         "0 1 2 3 4 \n"),
    Case("sort's values survive a collection while they are out of the table",
         "local t = {}\nfor i = 1, 60 do t[i] = {v = math.mod(i * 7, 60)} end\nlocal calls = 0\n"
         "table.sort(t, function(a, b)\n  calls = calls + 1\n"
         "  if calls == 40 then for i = 1, 60 do t[i] = {v = i} end collectgarbage() end\n"
         "  return a.v < b.v\nend)\n"
         "local numbers = true\nfor i = 1, 60 do numbers = numbers and type(t[i].v) == 'number' end\n"
         "print(table.getn(t), numbers)\n",
         "60\ttrue\n"),
    Case("sort raises where the order runs off the array",
         "local t = {5, 4, 3, 2, 1}\ntable.sort(t, function(a, b) return true end)\n",
         "", 1, "drel2c: main.lua:2: invalid order function for sorting\n" + traceback(2, "sort")),
    # --- math ---
    Case("random's arguments: counts truncated, empty intervals, too many",
         TRY + "try(function() math.random(2, 1) end)\n"
         "try(function() math.random(0.5) end)\n"
         "local ok = true\nfor i = 1, 200 do local v = math.random(3.9) if v < 1 or v > 3 then ok = false end end\n"
         "print(ok, math.random(5, 5), math.random(-2, -2))\n"
         "try(function() math.random('x') end)\n",
         "false\tmain.lua:2: bad argument #2 to `random' (interval is empty)\n"
         "false\tmain.lua:3: bad argument #1 to `random' (interval is empty)\n"
         "true\t5\t-2\n"
         "false\tmain.lua:7: bad argument #1 to `random' (number expected, got string)\n"),
    Case("min and max check every argument and keep the first of equals",
         TRY + "try(function() math.max(1, 'x') end)\n"
         "local z = 0\nlocal nz = -z\n"
         "print(math.min(z, nz), math.max(nz, z), math.max(3), math.min(2, '1'))\n",
         "false\tmain.lua:2: bad argument #2 to `max' (number expected, got string)\n"
         "0\t-0\t3\t1\n"),
    Case("the global __pow gives ^ its meaning and is math.pow's twin",
         "print(2 ^ 10, 2 ^ 0.5 == math.sqrt(2), type(__pow), __pow == math.pow, __pow(3, 2))\n"
         "print(math.pi, math.ldexp(1, '3'), math.frexp(12))\n",
         "1024\ttrue\tfunction\tfalse\t9\n3.1415926535898\t8\t0.75\t4\n"),
    Case("randomseed checks its argument; the same seed repeats the sequence",
         TRY + "try(function() math.randomseed() end)\n"
         "math.randomseed(7) local a = math.random() math.randomseed(7) print(a == math.random())\n",
         "false\tmain.lua:2: bad argument #1 to `randomseed' (number expected, got no value)\ntrue\n"),
    # --- io: reading ---
    Case("a number that fails after other results replaces the value below it",
         "print(io.read('*l', '*n'))\nlocal f = io.open('data.txt')\n"
         "print(f:read('*l', '*n'))\nprint(f:read(2, '*n'))\nprint(f:read('*n', '*l'))\nf:close()\n",
         "file (<1>)\tnil\n*n\tnil\n*n\tnil\nnil\n",
         stdin=b"first\nsecond\n", files={"data.txt": b"one\ntwo\nthree\n"}),
    Case("counts: 0 tells the end, a fraction truncates, a negative reads all",
         "print(io.read(0), io.read(2.9), io.read(-1))\nprint(io.read(0), io.read(1), io.read('*a'))\n",
         "\tab\tcdef\nnil\tnil\t\n",
         stdin=b"abcdef"),
    Case("formats: only the letter after * counts; a string without * is refused",
         TRY + "print(io.read('*line'), io.read('*number'), io.read('*all'))\n"
         "try(function() io.read('l') end)\ntry(function() io.read({}) end)\n"
         "try(function() io.read('*w') end)\n",
         "text\t42\t rest\n\n"
         "false\tmain.lua:3: bad argument #1 to `read' (invalid option)\n"
         "false\tmain.lua:4: bad argument #1 to `read' (invalid option)\n"
         "false\tmain.lua:5: obsolete option `*w' to `read'\n",
         stdin=b"text\n42 rest\n"),
    Case("numbers as fscanf reads them: blanks and lines skipped, a bad start left unread",
         "print(io.read('*n', '*n', '*n'))\nprint(io.read('*n'), io.read('*l'))\n",
         "1.5\t-20\t300\nnil\tx9\n",
         stdin=b"  1.5\n\n -2e1   3e2\nx9\n"),
    Case("a zero byte cuts a line's piece, which then runs on into the next line",
         "print(io.read('*l'))\nprint(io.read('*l'))\n",
         "abnext\nnil\n",
         stdin=b"ab\0cd\nnext\n"),
    Case("long lines are read whole",
         "print(io.read('*l'), io.read('*l'))\n",
         b"a" * 19997 + b"xyz\tshort\n",
         stdin=b"a" * 19997 + b"xyz\nshort\n"),
    Case("*a reads the rest of a file after a partial read, and a large pipe whole",
         "local f = io.open('big.txt')\nlocal head = f:read(10)\nlocal rest = f:read('*a')\n"
         "local o = io.open('copy.txt', 'w')\no:write(head, '|', rest, '|', f:read('*a'))\no:close()\n"
         "local p = io.open('stdin.txt', 'w')\nlocal all = io.read('*a')\np:write(all)\np:close()\n",
         "", stdin=bytes(range(256)) * 1000, files={"big.txt": bytes(range(256)) * 400 + b"end"},
         leaves={"copy.txt": (bytes(range(256)) * 400 + b"end")[:10] + b"|"
                 + (bytes(range(256)) * 400 + b"end")[10:] + b"|",
                 "stdin.txt": bytes(range(256)) * 1000}),
    Case("the lines of io.lines are collected while a loop that only counts them runs",
         "local n = 0\nfor line in io.lines() do n = n + 1 end\nprint(n, gcinfo() < 1024)\n",
         "60000\ttrue\n",
         stdin=b"".join(b"line %d of a long input that a loop only counts\n" % i for i in range(60000))),
    # --- io: files ---
    Case("open's failures: nil, the message with the name, errno",
         "print(io.open('missing.txt'))\nprint(io.open('data.txt', 'q'))\n"
         "print(io.open('.', 'w'))\n",
         "nil\tmissing.txt: No such file or directory\t2\n"
         "nil\tdata.txt: Invalid argument\t22\n"
         "nil\t.: Is a directory\t21\n",
         files={"data.txt": b"x"}),
    Case("tostring and io.type of open and closed files; bad selves",
         TRY + "local f = io.open('data.txt')\nprint(tostring(f) == tostring(f), tostring(f))\n"
         "f:close()\nprint(tostring(f), io.type(f), io.type(io.stdout), io.type(42), io.type())\n"
         "try(function() f:read() end)\ntry(function() io.stdin.read(42) end)\n"
         "try(function() io.stdin:seek('middle') end)\n"
         "try(function() f.close(setmetatable({}, getmetatable(io.stdin))) end)\n",
         "true\tfile (<1>)\nfile (closed)\tclosed file\tfile\tnil\tnil\n"
         "false\tmain.lua:6: attempt to use a closed file\n"
         "false\tmain.lua:7: bad argument #1 to `read' (bad file)\n"
         "false\tmain.lua:8: bad argument #1 to `seek' (invalid mode)\n"
         "false\tmain.lua:9: bad argument #1 to `close' (bad file)\n",
         files={"data.txt": b"x"}),
    Case("seek: set, cur and end, and a failed seek",
         "local f = io.open('data.txt')\nprint(f:seek('end'), f:seek('set', 2), f:read(3), f:seek())\n"
         "print(f:seek('cur', -100))\nf:close()\n",
         "10\t2\t234\t5\nnil\tInvalid argument\t22\n",
         files={"data.txt": b"0123456789"}),
    Case("write returns true and writes numbers as %.14g; a closed default output is an error",
         "local f = io.open('out.txt', 'w')\nlocal z = 0 print(f:write(1 / 3, ' ', 1e100, ' ', -z, '\\n'))\nf:close()\n"
         "io.output('out2.txt')\nio.write('via default')\nio.close()\n"
         "io.write('after')\n",
         "true\n", 1,
         "drel2c: main.lua:7: attempt to use a closed file\n" + traceback(7, "write"),
         leaves={"out.txt": b"0.33333333333333 1e+100 -0\n", "out2.txt": b"via default"}),
    Case("io.input and io.output: by name, by file, and their failures",
         TRY + "try(function() io.input('missing.txt') end)\n"
         "io.input('data.txt')\nprint(io.read('*a'))\nlocal old = io.input()\nio.input(io.stdin)\n"
         "print(io.input() == io.stdin, io.type(old))\n"
         "try(function() io.output({}) end)\n",
         "false\tmain.lua:2: bad argument #1 to `input' (missing.txt: No such file or directory)\n"
         "from the file\ntrue\tfile\n"
         "false\tmain.lua:8: bad argument #1 to `output' (bad file)\n",
         files={"data.txt": b"from the file"}),
    Case("lines: a nil argument is a bad file; an iterator over a closed file fails",
         TRY + "try(function() io.lines(nil) end)\n"
         "local f = io.open('data.txt')\nlocal it = f:lines()\nprint(it())\nf:close()\n"
         "try(function() it() end)\n"
         "for l in io.lines('data.txt') do io.write('[', l, ']') end print()\n",
         "false\tmain.lua:2: bad argument #1 to `lines' (bad file)\n"
         "a\nfalse\tmain.lua:7: file is already closed\n[a][b]\n",
         files={"data.txt": b"a\nb"}),
    Case("a file left open is flushed and closed by the collector and at the end",
         "do local f = io.open('gc.txt', 'w') f:write('collected') end\ncollectgarbage()\n"
         "print(io.open('gc.txt'):read('*a'))\n"
         "local g = io.open('end.txt', 'w')\ng:write('at the end')\n",
         "collected\n",
         leaves={"gc.txt": b"collected", "end.txt": b"at the end"}),
    Case("tmpfile and popen",
         "local t = io.tmpfile()\nt:write('tmp', 1)\nt:seek('set')\nprint(t:read('*a'), io.type(t))\n"
         "local p = io.popen('echo from the shell')\nprint(p:read('*l'), p:read('*l'))\nprint(p:close())\n"
         "local w = io.popen('cat > piped.txt', 'w')\nw:write('into a pipe')\nw:close()\n"
         "print(io.open('piped.txt'):read('*a'))\n",
         "tmp1\tfile\nfrom the shell\tnil\ntrue\ninto a pipe\n"),
    Case("print, io.write and io.stdout share one buffered stream, flushed at an error",
         "print('one')\nio.write('two ')\nio.stdout:write('three\\n')\nprint('four')\nio.write('five')\n"
         "error('stop')\n",
         "one\ntwo three\nfour\nfive", 1,
         "drel2c: main.lua:6: stop\nstack traceback:\n\t[C]: in function `error'\n"
         "\tmain.lua:6: in main chunk\n\t[C]: ?\n"),
    Case("a command's output comes after what the program wrote before it",
         "io.write('before ')\nos.execute('echo from the command')\nprint('after')\n",
         "before from the command\nafter\n"),
    Case("io.stderr writes at once, unbuffered",
         "io.stderr:write('to stderr ', 1, '\\n')\nprint(io.stderr:write(''))\n",
         "true\n", 0, "to stderr 1\n"),
    # --- os ---
    Case("date: formats, UTC, *t fields, an empty result, an invalid time",
         TRY + "print(os.date('!%c', 0))\nprint(os.date('!%Y-%m-%d %H:%M:%S %a %b %j %U %w', 1e9))\n"
         "local t = os.date('!*t', 86400 * 365)\n"
         "print(t.year, t.month, t.day, t.hour, t.min, t.sec, t.wday, t.yday, t.isdst)\n"
         "try(function() os.date('') end)\n"
         "print(os.date('!%H', 3600.9), os.date('!x%%y', 0))\n",
         "Thu Jan  1 00:00:00 1970\n2001-09-09 01:46:40 Sun Sep 252 36 0\n"
         "1971\t1\t1\t0\t0\t0\t6\t1\tfalse\n"
         "false\tmain.lua:6: `date' format too long\n"
         "01\tx%y\n"),
    Case("time from a table: defaults, strings that convert, normalising, missing fields",
         TRY + "print(os.time({year = 2000, month = 1, day = 1, hour = 0}))\n"
         "print(os.time({year = '2000', month = '1', day = '1'}))\n"
         "print(os.time({year = 2000, month = 13, day = 1, hour = 0, min = 0, sec = -1}))\n"
         "try(function() os.time({year = 2000, day = 1}) end)\n"
         "try(function() os.time(5) end)\n"
         "print(os.time(setmetatable({}, {__index = {year = 2000, month = 1, day = 1, hour = 0}})))\n",
         "946684800\n946728000\n978307199\n"
         "false\tmain.lua:5: field `month' missing in date table\n"
         "false\tmain.lua:6: bad argument #1 to `time' (table expected, got number)\n"
         "946684800\n"),
    Case("difftime, getenv, clock",
         TRY + "print(os.difftime('10', 4), os.difftime(7.9, 0.5))\n"
         "print(os.getenv('LIBS_CASE_VALUE'), os.getenv('LIBS_CASE_UNSET'))\n"
         "try(function() os.getenv() end)\nprint(type(os.clock()), os.clock() >= 0)\n",
         "6\t7\nset for the case\tnil\n"
         "false\tmain.lua:4: bad argument #1 to `getenv' (string expected, got no value)\n"
         "number\ttrue\n"),
    Case("remove and rename: true, or nil, the message with the first name, errno",
         "print(os.rename('a.txt', 'b.txt'))\nprint(os.rename('a.txt', 'c.txt'))\n"
         "print(os.remove('b.txt'))\nprint(os.remove('b.txt'))\n",
         "true\nnil\ta.txt: No such file or directory\t2\n"
         "true\nnil\tb.txt: No such file or directory\t2\n",
         files={"a.txt": b"moved"}, leaves={"a.txt": None, "b.txt": None}),
    Case("execute returns the wait status; setlocale's categories and refusals",
         TRY + "print(os.execute('exit 3'), os.execute('true'), os.execute() ~= 0)\n"
         "print(os.setlocale(), os.setlocale('C', 'numeric'), os.setlocale('no_SUCH.locale'))\n"
         "try(function() os.setlocale('C', 'money') end)\n"
         "try(function() os.setlocale({}) end)\n",
         "768\t0\ttrue\nC\tC\tnil\n"
         "false\tmain.lua:4: bad argument #2 to `setlocale' (invalid option)\n"
         "false\tmain.lua:5: bad argument #1 to `setlocale' (string expected)\n"),
    Case("tmpname is refused, as by the reference build",
         "print(pcall(os.tmpname))\nos.tmpname()\n",
         "false\t`tmpname' not supported\n", 1,
         "drel2c: main.lua:2: `tmpname' not supported\n" + traceback(2, "tmpname")),
    Case("exit flushes standard output and files, and takes its status modulo 256",
         "io.write('pending')\nlocal f = io.open('exit.txt', 'w')\nf:write('flushed')\nos.exit(258)\n",
         "pending", 2, leaves={"exit.txt": b"flushed"}),
    Case("exit's status must be a number",
         TRY + "try(function() os.exit(true) end)\n",
         "false\tmain.lua:2: bad argument #1 to `exit' (number expected, got boolean)\n"),
]


def normalized(data):
    """Addresses numbered in order of their first appearance, as the
    reference's vectors show them."""
    seen = {}

    def number(match):
        return b"<%d>" % seen.setdefault(match.group(0), len(seen) + 1)

    return ADDRESS.sub(number, data)


class LibraryCases(unittest.TestCase):
    pass


def make_test(case):
    def test(self):
        with tempfile.TemporaryDirectory(prefix="libs.") as folder:
            for name, data in case.files.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            with open(os.path.join(folder, "main.lua"), "w") as f:
                f.write(case.program)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
                   "LIBS_CASE_VALUE": "set for the case"}
            run = subprocess.run(["drel2c", "-run", "main.lua"] + case.args, executable=TOOL,
                                 cwd=folder, input=case.stdin, capture_output=True, env=env,
                                 timeout=60)
            expected = case.stdout
            got = run.stdout if b"<1>" not in expected else normalized(run.stdout)
            self.assertEqual(got, expected)
            self.assertEqual(run.stderr, case.stderr)
            self.assertEqual(run.returncode, case.status)
            for name, data in (case.leaves or {}).items():
                path = os.path.join(folder, name)
                if data is None:
                    self.assertFalse(os.path.exists(path), name)
                else:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data, name)
    return test


for index, case in enumerate(CASES):
    slug = re.sub(r"[^a-z0-9]+", "_", case.name.lower()).strip("_")[:60]
    setattr(LibraryCases, "test_%02d_%s" % (index, slug), make_test(case))


REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def readme_block(first_line):
    """The README's Lua block that starts with `first_line`."""
    with open(os.path.join(REPO, "README.md")) as f:
        text = f.read()
    start = text.index("```lua\n" + first_line) + len("```lua\n")
    return text[start:text.index("```", start)]


class ReadmeTestExample(unittest.TestCase):
    """The README's example of a test file under -run: a failing check ends
    the run with the message it shows and status 1, a passing one with 0."""

    CARTS = [
        ("a cart that counts one item twice",
         "function cart_total(items)\n  local sum = 0\n"
         "  for i = 1, table.getn(items) do sum = sum + items[i].price end\n"
         "  if table.getn(items) > 1 then sum = sum + items[1].price end\n  return sum\nend\n",
         1, b"", b"drel2c: test_cart.lua:8: two items: got 7, wanted 5\nstack traceback:\n"),
        ("a right cart",
         "function cart_total(items)\n  local sum = 0\n"
         "  for i = 1, table.getn(items) do sum = sum + items[i].price end\n  return sum\nend\n",
         0, b"cart: all checks passed\n", b""),
    ]

    def test_cart_checks(self):
        for title, cart, status, stdout, stderr_start in self.CARTS:
            with tempfile.TemporaryDirectory(prefix="libs.") as folder:
                sources = {"stand_ins.lua": readme_block("-- stand_ins.lua"),
                           "cart.lua": cart, "test_cart.lua": readme_block("-- test_cart.lua")}
                for name, text in sources.items():
                    with open(os.path.join(folder, name), "w") as f:
                        f.write(text)
                run = subprocess.run(["drel2c", "-run", "stand_ins.lua", "cart.lua", "test_cart.lua"],
                                     executable=TOOL, cwd=folder, capture_output=True, timeout=60)
                self.assertEqual(run.returncode, status, title)
                self.assertEqual(run.stdout, stdout, title)
                if stderr_start:
                    self.assertTrue(run.stderr.startswith(stderr_start), (title, run.stderr))
                else:
                    self.assertEqual(run.stderr, b"", title)


def main():
    global TOOL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
