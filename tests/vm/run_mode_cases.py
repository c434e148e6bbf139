#!/usr/bin/env python3
"""The command line of `drel2c -run` and the machine's limits, end to end.

One table of cases: the sources a case writes, the arguments after the
tool's name, optional resource limits, and the status, standard output and
standard error it must give (exactly, or, where the text holds a number of
frames that depends on the stack's size, by a pattern). Catches options that
-run misreads, warnings missing or extra, wrong exit statuses, and limits
that crash the process instead of ending it with Lua's message.

usage: run_mode_cases.py --tool DREL2C [NAME-PART ...]
"""
import argparse
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time


class Case:
    def __init__(self, name, args, files=None, status=0, stdout="", stderr="", stack_kb=None,
                 memory_mb=None, stdout_pattern=None, stderr_pattern=None, interrupt_after=None,
                 stdout_to=None, check=None, setup=None, stdin=b""):
        self.name, self.args, self.files = name, args, files or {}
        self.status, self.stdout, self.stderr = status, stdout, stderr
        self.stack_kb, self.memory_mb = stack_kb, memory_mb
        self.stdout_pattern, self.stderr_pattern = stdout_pattern, stderr_pattern
        self.interrupt_after, self.stdout_to, self.check = interrupt_after, stdout_to, check
        self.setup = setup or []  # tool runs that make the case's files first
        self.stdin = stdin


W = "drel2c: warning: "
HELLO = {"a.lua": 'print("hello", arg.n, arg[1])\n'}
NESTED_PCALL = {"a.lua": "local function deep(n) local ok, e = pcall(deep, n + 1) "
                         "if not ok then error(e, 0) end end\nprint(pcall(deep, 1))\n"}
INDEX_LOOP = {"a.lua": "local t = setmetatable({}, {__index = function(t, k) return t[k] end})\n"
                       "print(pcall(function() return t.x end))\n"}
TOSTRING_LOOP = {"a.lua": "local u = setmetatable({}, {__tostring = function(s) return tostring(s) end})\n"
                          "print(pcall(tostring, u))\n"}
COROUTINE_NEST = {"a.lua": "local function nest(n) local co = coroutine.create(function() return nest(n + 1) end)\n"
                           "  local ok, e = coroutine.resume(co) if not ok then error(e, 0) end return e end\n"
                           "print(pcall(nest, 1))\n"}
RECURSION = {"a.lua": "local function r(n) return 1 + r(n + 1) end\nprint(pcall(r, 1))\n"}
SORT_DEEP = {"a.lua": "local t = {} for i = 1, 50 do t[i] = i end\n"
                      "local function less(a, b) table.sort({3, 2, 1}, less) return a < b end\n"
                      "print(pcall(table.sort, t, less))\n"}

GSUB_DEEP = {"a.lua": 'local function g(s) return (string.gsub(s, ".", function(c) return g(c) end)) end\n'
                     'print(pcall(g, "abc"))\n'}
# C nesting that stays under 5.0's limit of 200: pcall, sort's comparator and
# gsub's replacement function, each well over a hundred deep, all of which
# must run to the end.
NESTED_UNDER_LIMIT = {"a.lua": 'local function deep(n) if n == 0 then return "bottom" end '
                               'local ok, v = pcall(deep, n - 1) return v end\nprint(deep(150))\n'
                               'local function nestsort(n) if n == 0 then return "sorted" end local r '
                               'table.sort({2, 1}, function(a, b) r = nestsort(n - 1) return a < b end) '
                               'return r end\nprint(nestsort(60))\n'
                               'local function g(n) if n == 0 then return "x" end return (string.gsub("a", "a", '
                               'function() return g(n - 1) end)) end\nprint(g(60))\n'}
NESTED_SOURCE = {"a.lua": "x = " + "(" * 150 + "1" + ")" * 150 + "\nprint(x)\n"}
UNCAUGHT_OVERFLOW = {"a.lua": "local function deep(n) return deep(n + 1) + 1 end\ndeep(1)\n"}
UNCAUGHT_OVERFLOW_ERR = ("drel2c: a.lua:1: stack overflow\nstack traceback:\n"
                         + "\ta.lua:1: in function <a.lua:1>\n" * 11 + "\t...\n"
                         + "\ta.lua:1: in function <a.lua:1>\n" * 7
                         + "\ta.lua:1: in function `deep'\n\ta.lua:2: in main chunk\n\t[C]: ?\n")
TOSTRING_UNCAUGHT = {"a.lua": "local u = setmetatable({}, {__tostring = function(s) return tostring(s) end})\n"
                             "print(tostring(u))\n"}
TOSTRING_UNCAUGHT_ERR = ("drel2c: C stack overflow\nstack traceback:\n"
                         + "\t[C]: in function `tostring'\n\ta.lua:1: in function <a.lua:1>\n" * 5
                         + "\t[C]: in function `tostring'\n\t...\n"
                         + "\ta.lua:1: in function <a.lua:1>\n\t[C]: in function `tostring'\n" * 4
                         + "\ta.lua:2: in main chunk\n\t[C]: ?\n")

# Whatever the process's stack limit, a program runs as on the usual 8 MiB:
# the same results and the same messages of 5.0's limits, never a crash.
SMALL_STACK_CASES = [
    case
    for kb in (64, 32, 16)
    for case in (
        Case(f"a program on a {kb} KiB stack", ["-run", "a.lua"], HELLO, stack_kb=kb,
             stdout="hello\t0\tnil\n"),
        Case(f"C nesting under 5.0's limit on a {kb} KiB stack", ["-run", "a.lua"], NESTED_UNDER_LIMIT,
             stack_kb=kb, stdout="bottom\nsorted\nx\n"),
        Case(f"a source nested 150 deep on a {kb} KiB stack", ["-run", "a.lua"], NESTED_SOURCE,
             stack_kb=kb, stdout="1\n"),
        Case(f"nested pcalls stop at 5.0's C depth on a {kb} KiB stack", ["-run", "a.lua"], NESTED_PCALL,
             stack_kb=kb, stdout="false\tC stack overflow\n"),
        Case(f"coroutines nested in coroutines on a {kb} KiB stack", ["-run", "a.lua"], COROUTINE_NEST,
             stack_kb=kb, stdout="false\tC stack overflow\n"),
        Case(f"gsub callbacks nested on a {kb} KiB stack", ["-run", "a.lua"], GSUB_DEEP,
             stack_kb=kb, stdout="false\tC stack overflow\n"),
        Case(f"sorts nested in comparators on a {kb} KiB stack", ["-run", "a.lua"], SORT_DEEP,
             stack_kb=kb, stdout="false\tC stack overflow\n"),
        Case(f"a __tostring that calls itself on a {kb} KiB stack", ["-run", "a.lua"], TOSTRING_LOOP,
             stack_kb=kb, stdout="false\tC stack overflow\n"),
        Case(f"deep Lua recursion on a {kb} KiB stack", ["-run", "a.lua"], RECURSION, stack_kb=kb,
             stdout="false\ta.lua:1: stack overflow\n"),
        Case(f"an uncaught stack overflow and its traceback on a {kb} KiB stack", ["-run", "a.lua"],
             UNCAUGHT_OVERFLOW, stack_kb=kb, status=1, stderr=UNCAUGHT_OVERFLOW_ERR),
        Case(f"an uncaught C stack overflow and its traceback on a {kb} KiB stack", ["-run", "a.lua"],
             TOSTRING_UNCAUGHT, stack_kb=kb, status=1, stderr=TOSTRING_UNCAUGHT_ERR),
        Case(f"a source nested 150 deep compiled on a {kb} KiB stack", ["-p", "a.lua"], NESTED_SOURCE,
             stack_kb=kb),
        Case(f"a source nested 150 deep packaged on a {kb} KiB stack", ["-o", "a.prc", "a.lua"],
             NESTED_SOURCE, stack_kb=kb, check=lambda d: os.path.getsize(os.path.join(d, "a.prc")) > 0),
    )
]

CALLEES = {"a.lua": """local function two(a, b) return a, b end
local function va(...) return arg.n, arg[1], arg[3] end
local callable = setmetatable({}, {__call = function(self, x, y) return "called", x, y end})
local p = newproxy(true) getmetatable(p).__call = function(self, x) return "proxy", x end
print(two(1))
print(two(1, 2, 3))
print(va(1, nil, 3))
print(callable(4, 5))
print(p(6))
print(string.rep("ab", 2))
local x, y, z = two(7)
print(x, y, z)
print((two(8, 9)))
print(pcall(two, 10, 11))
print(pcall(callable, 12))
local function count(n) if n == 0 then return 0 end return 1 + count(n - 1) end
print(count(100))
print(pcall(42))
"""}
# A resource database with no resources: a header of 78 bytes and the two
# bytes of filler after the empty entry list.
EMPTY_DATABASE = (b"Empty".ljust(32, b"\0") + (1).to_bytes(2, "big") + bytes(2 + 4 * 6) + b"applTest"
                  + bytes(8) + (0).to_bytes(2, "big") + bytes(2))

DEBUG_PROGRAM = {"a.lua": 'local function f(a, b)\n  local c = a + b\n  local info = debug.getinfo(1, "Sln")\n  print(info.currentline, info.short_src, info.what, info.linedefined, info.name, info.namewhat)\n  print(debug.getlocal(1, 1), debug.getlocal(1, 3), debug.getlocal(1, 9))\n  print(debug.setlocal(1, 2, 40), b)\n  return c\nend\nf(1, 2)\nprint(debug.getinfo(print).what, debug.getinfo(f, "S").linedefined, debug.getinfo(99))\nlocal up = 7\nlocal function g() return up end\nprint(debug.getupvalue(g, 1), debug.setupvalue(g, 1, 8), g(), debug.getupvalue(print, 1))\nlocal calls = 0\ndebug.sethook(function(event) calls = calls + 1 end, "", 100)\nfor i = 1, 1000 do local x = i * 2 end\nlocal hook, mask, count = debug.gethook()\ndebug.sethook()\nprint(calls > 10, type(hook), mask, count, debug.gethook())\nprint((string.gsub(debug.traceback("msg"), "\\n", "|")))\nlocal events = {}\ndebug.sethook(function(e) table.insert(events, e) end, "cr")\ng()\ndebug.sethook()\nprint(table.concat(events, " "))\n'}
DEBUG_OUTPUT = ("3\ta.lua\tLua\t1\tf\tlocal\na\tc\tnil\nb\t40\nC\t1\tnil\nup\tup\t8\n"
                "true\tfunction\t\t100\tnil\t\t0\n"
                "msg|stack traceback:|\ta.lua:20: in main chunk|\t[C]: ?\nreturn call return call\n")

# Chunks loaded at run time: the collector frees their prototypes once
# nothing refers to them (the program checks its own figures), and keeps
# them while a coroutine, a closure nested in them, a running frame, an
# error handler's traceback, an environment or a hook still needs them;
# every use comes after many collections.
LOADED_FLAT = {"a.lua": r"""collectgarbage()
local before = gcinfo()
for i = 1, 200000 do
  local f = loadstring("return " .. i)
  if f() ~= i then error("wrong result") end
end
collectgarbage()
local after = gcinfo()
print(after - before < 64 and "flat" or ("grew by " .. (after - before) .. " KB"))
local kept = {}
for i = 1, 2000 do kept[i] = loadstring("local a, b = 1, 2 return a + b + " .. i) end
collectgarbage()
local held = gcinfo()
kept = nil
collectgarbage()
local freed = gcinfo()
print(held - after > 200 and "counted" or ("held " .. (held - after) .. " KB"),
      held - freed > 200 and "freed" or ("kept " .. (held - freed) .. " KB"), freed - after < 64)
"""}
LOADED_FILES = {"mod.lua": r"""local t = {name = "mod", n = 0}
function t.add(a) t.n = t.n + a return t.n end
loaded_count = (loaded_count or 0) + 1
return t
""",
                "a.lua": r"""collectgarbage()
local before = gcinfo()
for i = 1, 30000 do
  local m = dofile("mod.lua")
  local f = loadfile("mod.lua")
  _LOADED["mod"] = nil
  require("mod")
end
collectgarbage()
print(loaded_count, gcinfo() - before < 64)
"""}
LOADED_LIVE = {"a.lua": r"""local function churn()
  for i = 1, 20000 do loadstring("return " .. i)() end
  collectgarbage()
end
local co = coroutine.create(loadstring("local x = 'resumed' coroutine.yield(1) return x"))
print(coroutine.resume(co))
churn()
print(coroutine.resume(co))
local w = coroutine.wrap(loadstring("coroutine.yield('a') coroutine.yield('b')"))
print(w())
churn()
print(w())
local inner = loadstring("local n = 0 return function() n = n + 1 return n, debug.getinfo(1, 'S').source end", "=outer")()
churn()
print(inner())
print(inner())
local f = loadstring("return function(s) return s .. 'k' end", "=dumped")
local dumped = string.dump(f)
local g = f()
local g_dumped = string.dump(g)
f = nil
churn()
print(string.dump(g) == g_dumped, loadstring(dumped)()("o"), loadstring(g_dumped)("x"))
local bad = loadstring("local t = nil\nreturn t.x", "=badchunk")
print(xpcall(bad, function(e)
  churn()
  return e .. " " .. tostring(string.find(debug.traceback(), "\n\tbadchunk:2: in main chunk\n", 1, true) ~= nil)
end))
local e = loadstring("return x, y")
setfenv(e, {x = 1, y = "two"})
churn()
print(e())
selfdrop = loadstring("selfdrop = nil local r for i = 1, 20000 do r = loadstring('return ' .. i)() end collectgarbage() return 'still running', r")
print(selfdrop())
ticks = 0
debug.sethook(loadstring("ticks = ticks + 1"), "", 1000)
churn()
debug.sethook()
print(ticks > 0, debug.gethook())
"""}
LOADED_LIVE_OUTPUT = ("true\t1\ntrue\tresumed\na\nb\n1\t=outer\n2\t=outer\ntrue\tok\txk\n"
                      "false\tbadchunk:2: attempt to index local `t' (a nil value) true\n"
                      "1\ttwo\nstill running\t20000\ntrue\tnil\t\t0\n")

# Programs that trace themselves with debug.sethook, with what Lua 5.0.3
# gives: a line event when an instruction starts a new line or the code
# jumps back (a loop's repeat, even on one line), the first instruction of
# a function counting as a new line; nothing for the instruction right
# after sethook, where tracing starts; the call event of a tail call once
# its frame has taken its caller's place, and one "tail return" per lost
# call, each with one lost level fewer; no event inside a hook, though its
# instructions count for the count event; an instruction that gives the
# count event not looked at for the line event, though a call into Lua code
# is where the line hook goes on from; hooks that belong to the thread that
# set them; line 0 throughout a stripped chunk. The expected events were
# worked out by hand from these rules over each program's listing.
TRACE_LOOP_ON_ONE_LINE = {"a.lua": r"""local t, n = {}, 0
local function hook(e, l) n = n + 1 t[n] = l end
debug.sethook(hook, "l")
for i = 1, 3 do local x = i end
debug.sethook()
print(table.concat(t, " "))
"""}
TRACE_WHILE_AND_REPEAT = {"a.lua": r"""local t, n = {}, 0
local function hook(e, l) n = n + 1 t[n] = l end
local i = 0
debug.sethook(hook, "l")
while i < 2 do
  i = i + 1
end
repeat
  i = i - 1
until i == 0
debug.sethook()
print(table.concat(t, " "))
"""}
TRACE_NESTED_CALLS = {"a.lua": r"""local t, n = {}, 0
local function hook(e, l)
  local info = debug.getinfo(2, "Sl")
  n = n + 1
  t[n] = e .. (l and (" " .. l .. (info.currentline == l and "" or "!")) or "") .. "@" .. info.linedefined
end
local function inner() return 1 end
local function outer()
  local v = inner()
  return v
end
debug.sethook(hook, "crl")
outer()
debug.sethook()
print(table.concat(t, ", "))
"""}
TRACE_TAIL_CALLS = {"a.lua": r"""local t, n = {}, 0
local function hook(e)
  n = n + 1
  t[n] = e .. " " .. debug.getinfo(2, "S").linedefined .. " " .. debug.getinfo(2, "l").currentline .. " " ..
         debug.getinfo(3, "S").what
end
local function leaf() return 2 end
local function middle() return leaf() end
debug.sethook(hook, "cr")
middle()
debug.sethook()
print(table.concat(t, ", "))
"""}
TRACE_ONE_LINE_FUNCTION = {"a.lua": r"""local t, n = {}, 0
local function hook(e, l) n = n + 1 t[n] = l end
local function one() local a = 1 return a end
debug.sethook(hook, "l")
one()
one()
debug.sethook()
print(table.concat(t, " "))
"""}
TRACE_STARTED_IN_A_CALLEE = {"a.lua": r"""local t, n = {}, 0
local function hook(e, l) n = n + 1 t[n] = l end
local function start() debug.sethook(hook, "l") end
start()
local a = 1
debug.sethook()
print(table.concat(t, " "))
"""}
TRACE_PER_COROUTINE = {"a.lua": r"""local t, n = {}, 0
local function hook(e, l) n = n + 1 t[n] = l end
debug.sethook(hook, "l")
local co = coroutine.create(function()
  local x = 1
  coroutine.yield()
end)
coroutine.resume(co)
debug.sethook()
local w = coroutine.wrap(function()
  debug.sethook(hook, "l")
  local a = 1
  coroutine.yield()
  local b = 2
end)
w()
local z = 1
w()
local f, mask, count = debug.gethook()
print(table.concat(t, " "), f == hook, mask, count)
debug.sethook(hook, "")
f, mask, count = debug.gethook()
print(f == hook, mask, count)
"""}
TRACE_COUNT = {"a.lua": r"""local n = 0
local function hook(e) n = n + 1 end
debug.sethook(hook, "", 1)
local a = 1
local b = a + 1
debug.sethook()
print(n)
local m = 0
debug.sethook(hook, "", 3)
for i = 1, 10 do m = m + i end
debug.sethook()
print(n)
"""}
TRACE_ACROSS_A_YIELD = {"a.lua": r"""local t, n = {}, 0
local function hook(e, l) n = n + 1 t[n] = e .. (l or "") end
local co = coroutine.wrap(function()
  debug.sethook(hook, "crl")
  coroutine.yield()
  return 1
end)
co()
co()
print(table.concat(t, " "))
"""}
TRACE_COUNT_ON_A_CALL = {"a.lua": r"""local function f() end
local function g() end
debug.sethook(print, "l", 4)
g(f(
  1))
debug.sethook()
"""}
TRACE_HOOK_RESUMES_A_TRACED_COROUTINE = {"a.lua": r"""local t, n = {}, 0
local co
local function hook(e, l)
  n = n + 1 t[n] = e .. (l or "")
  if e == "call" and co then local c = co co = nil coroutine.resume(c) end
end
co = coroutine.create(function()
  debug.sethook(hook, "l")
  coroutine.yield()
  local a = 1
end)
coroutine.resume(co)
debug.sethook(hook, "c")
local function f() end
f()
debug.sethook()
print(table.concat(t, " "))
"""}

CASES = [
    # --- the command line
    Case("arguments after the sources", ["-run", "a.lua", "--", "x", "--", "-o"], HELLO,
         stdout="hello\t3\tx\n"),
    Case("no arguments", ["-run", "a.lua"], HELLO, stdout="hello\t0\tnil\n"),
    Case("several sources in order", ["-run", "a.lua", "b.lua", "--", "q"],
         {"a.lua": "shared = 'from a'\n", "b.lua": "print(shared, arg[1])\n"}, stdout="from a\tq\n"),
    Case("listing first", ["-run", "-l", "a.lua"], {"a.lua": "print(1)\n"},
         stdout_pattern=r"\nmain <a\.lua:0> \(4 instructions.*\n1\n$"),
    Case("stripped chunk", ["-run", "-s", "a.lua"], {"a.lua": "local t\nprint(t.x)\n"}, status=1,
         stderr="drel2c: (none):0: attempt to index a nil value\nstack traceback:\n"
                "\t(none): in main chunk\n\t[C]: ?\n"),
    Case("os.exit's status", ["-run", "a.lua"], {"a.lua": "io.write('bye')\nos.exit(3)\n"}, status=3,
         stdout="bye"),
    Case("a numeric for over strings that convert", ["-run", "a.lua"],
         {"a.lua": "for i = '1', '4', '1.5' do io.write(i, ' ') end\nfor i = 3, '1', -1 do io.write(i, ' ') end\n"},
         stdout="1 2.5 4 3 2 1 "),
    Case("an error is status 1", ["-run", "a.lua"], {"a.lua": "error('boom')\n"}, status=1,
         stderr="drel2c: a.lua:1: boom\nstack traceback:\n\t[C]: in function `error'\n"
                "\ta.lua:1: in main chunk\n\t[C]: ?\n"),
    Case("an error value that is no string", ["-run", "a.lua"], {"a.lua": "error({})\n"}, status=1,
         stderr="drel2c: (error with no message)\n"),
    Case("a syntax error is the compiler's", ["-run", "a.lua"], {"a.lua": "x = = 1\n"}, status=1,
         stderr="drel2c: a.lua:1: unexpected symbol near `='\n"),
    Case("database options draw one warning each", ["-run", "-o", "out.prc", "-name", "N", "-nt", "a.lua"],
         HELLO, stdout="hello\t0\tnil\n",
         stderr=W + '"-o" shapes a database, which -run does not write: it is ignored\n' +
         W + '"-name" shapes a database, which -run does not write: it is ignored\n' +
         W + '"-nt" shapes a database, which -run does not write: it is ignored\n',
         check=lambda d: not os.path.exists(os.path.join(d, "out.prc"))),
    Case("resource names draw a warning", ["-run", "a.lua", "tAIB03e8.bin"], HELLO,
         stdout="hello\t0\tnil\n",
         stderr=W + '"tAIB03e8.bin" names a resource file, which -run does not use: it is ignored\n'),
    # -Werror: the program does not run after a warning, and runs after none.
    Case("-Werror after a warning", ["-run", "-Werror", "-o", "out.prc", "a.lua"], HELLO,
         status=1,
         stderr=W + '"-o" shapes a database, which -run does not write: it is ignored\n' +
         "drel2c: the warning above is treated as an error (-Werror)\n"),
    Case("-Werror after a habit's warning", ["-run", "-Werror", "a.lua"],
         {"a.lua": "print(select('#', 1, 2))\n"}, status=1,
         stderr=W + 'a.lua:1: "select" came with Lua 5.1, and Lua 5.0 does not have it: use '
         "the table arg of a vararg function: arg.n for select('#', ...), arg[i] for "
         "select(i, ...)\ndrel2c: the warning above is treated as an error (-Werror)\n"),
    Case("-Werror on a clean run", ["-run", "-Werror", "a.lua"], HELLO,
         stdout="hello\t0\tnil\n"),
    # A Lua function called from Lua is entered in the loop itself; every
    # other callee, and every call from native code, through the general
    # entry. Both must adjust arguments and results alike.
    Case("calls of every kind of callee", ["-run", "a.lua"],
         CALLEES,
         stdout="1\tnil\n1\t2\n3\t1\t3\ncalled\t4\t5\nproxy\t6\nabab\n7\tnil\tnil\n8\n"
                "true\t10\t11\ntrue\tcalled\t12\tnil\n100\nfalse\tattempt to call a number value\n"),
    # __index and __newindex handlers followed one after another until a
    # cycle stops them, or a handler that cannot be indexed, which the
    # message names by its type.
    Case("handlers followed to a cycle or a value without one", ["-run", "a.lua"],
         {"a.lua": "local a, b = {}, {}\n"
                   "setmetatable(a, {__index = b}) setmetatable(b, {__index = a})\n"
                   "print(pcall(function() return a.x end))\n"
                   "print(pcall(function() return setmetatable({}, {__index = 's'}).x end))\n"
                   "print(pcall(function() setmetatable({}, {__newindex = 's'}).x = 1 end))\n"},
         stdout="false\ta.lua:3: loop in gettable\n"
                "false\ta.lua:4: attempt to index a string value\n"
                "false\ta.lua:5: attempt to index a string value\n"),
    Case("-run with -p", ["-run", "-p", "a.lua"], HELLO, status=1,
         stderr_pattern=r"^drel2c: `-run' cannot be combined with `-p'\nusage: drel2c "),
    Case("-run with -info", ["-run", "-info", "a.prc"], HELLO, status=1,
         stderr_pattern=r"^drel2c: `-run' cannot be combined with `-info'\nusage: drel2c "),
    Case("the header options draw one warning each too",
         ["-run", "-attr", "bundle", "-dbver", "2", "-modnum", "3", "-category", "Games", "a.lua"],
         HELLO, stdout="hello\t0\tnil\n",
         stderr=W + '"-attr" shapes a database, which -run does not write: it is ignored\n' +
         W + '"-dbver" shapes a database, which -run does not write: it is ignored\n' +
         W + '"-modnum" shapes a database, which -run does not write: it is ignored\n' +
         W + '"-category" shapes a database, which -run does not write: it is ignored\n'),
    Case("-run with -extract", ["-run", "-extract", "out", "a.lua"], HELLO, status=1,
         stderr_pattern=r"^drel2c: `-run' cannot be combined with `-extract'\nusage: drel2c ",
         check=lambda d: not os.path.exists(os.path.join(d, "out"))),
    Case("-run without files", ["-run"], {}, status=1,
         stderr_pattern=r"^drel2c: no input files given\nusage: drel2c "),
    Case("a database's program", ["-run", "App.prc", "--", "x"], HELLO, setup=[["-o", "App.prc", "a.lua"]],
         stdout="hello\t1\tx\n"),
    Case("a library database's program", ["-run", "Lib.prc"], HELLO,
         setup=[["-lib", "-o", "Lib.prc", "a.lua"]], stdout="hello\t0\tnil\n"),
    Case("a database without a program", ["-run", "Empty.prc"], {"Empty.prc": EMPTY_DATABASE}, status=1,
         stderr='drel2c: "Empty.prc" holds no LuaP 1 to run\n'),
    Case("a file that is no database", ["-run", "notes.txt"], {"notes.txt": "just text\n"}, status=1,
         stderr_pattern=r"^drel2c: \"notes\.txt\" is not a Palm database: "),
    Case("a database that is missing", ["-run", "gone.prc"], {}, status=1,
         stderr_pattern=r"^drel2c: Can not read database \"gone\.prc\": "),
    Case("standard output that cannot be written", ["-run", "a.lua"], HELLO, status=1,
         stdout_to="/dev/full", stderr_pattern=r"^drel2c: Can not write standard output: "),
    Case("the debug library's view of frames, locals, upvalues and hooks", ["-run", "a.lua"],
         DEBUG_PROGRAM, stdout=DEBUG_OUTPUT),
    Case("hooks are a thread's own: a coroutine starts without them", ["-run", "a.lua"],
         {"a.lua": 'local before = coroutine.create(function() for i = 1, 3 do coroutine.yield(i) end end)\nlocal n = 0\ndebug.sethook(function(e) n = n + 1 end, "c")\nlocal after = coroutine.create(function() local f = function() end f() f() end)\ncoroutine.resume(before)\nlocal m1 = n\ncoroutine.resume(after)\nlocal m2 = n\ndebug.sethook()\nprint(m1, m2 - m1 > 2)\nlocal co = coroutine.wrap(function() print(debug.gethook()) end)\nco()\n'}, stdout="2\tfalse\nnil\t\t0\n"),
    Case("debug.debug runs the lines it reads until cont", ["-run", "a.lua"],
         {"a.lua": "local x = 5\ndebug.debug()\nprint('after', y)\n"},
         stdin=b"print('in debug')\ny = 7\nerror('oops')\ncont\nprint('not run')\n",
         stdout="in debug\nafter\t7\n",
         stderr='lua_debug> lua_debug> lua_debug> [string "error(\'oops\')..."]:1: oops\nlua_debug> '),
    # --- the limits
    Case("Lua calls stop at 5.0's depth", ["-run", "a.lua"], RECURSION,
         stdout="false\ta.lua:1: stack overflow\n"),
    Case("nested pcalls stop at 5.0's C depth", ["-run", "a.lua"], NESTED_PCALL,
         stdout="false\tC stack overflow\n"),
    Case("an __index that calls itself", ["-run", "a.lua"], INDEX_LOOP,
         stdout="false\ta.lua:1: C stack overflow\n"),
    Case("a __tostring that calls itself", ["-run", "a.lua"], TOSTRING_LOOP,
         stdout="false\tC stack overflow\n"),
    Case("an __index loop on a 64 KiB stack", ["-run", "a.lua"], INDEX_LOOP, stack_kb=64,
         stdout="false\ta.lua:1: C stack overflow\n"),
    Case("memory that runs out", ["-run", "a.lua"],
         {"a.lua": "local t = {} for i = 1, 1e9 do t[i] = {i} end\n"}, memory_mb=160, status=1,
         stderr="drel2c: not enough memory\n"),
    Case("memory that runs out inside pcall", ["-run", "a.lua"],
         {"a.lua": "print(pcall(function() local t = {} for i = 1, 1e9 do t[i] = {i} end end))\n"},
         memory_mb=160, stdout="false\tnot enough memory\n"),
    Case("address space too short for the program's own stack", ["-run", "a.lua"], HELLO,
         memory_mb=8, stdout="hello\t0\tnil\n"),
    Case("short-lived tables and strings in flat memory", ["-run", "a.lua"],
         {"a.lua": "for i = 1, 2000000 do local t = {i, tostring(i), {}} end print('done')\n"},
         memory_mb=64, stdout="done\n"),
    Case("strings made only by natives in flat memory", ["-run", "a.lua"],
         {"a.lua": "local n = 0\nfor i = 1, 2000000 do local s = string.rep(tostring(i), 3) n = n + 1 end\n"
                   "print(n)\n"},
         memory_mb=64, stdout="2000000\n"),
    Case("all results of a native passed on while the collector runs", ["-run", "a.lua"],
         {"a.lua": "local function count(...) return arg.n end\nlocal total = 0\n"
                   "for i = 1, 300000 do total = total + count(string.find('xab' .. i, '(a)(b%d+)(%d)')) end\n"
                   "print(total)\n"},
         memory_mb=64, stdout="1499964\n"),
    Case("loaded chunks freed: gcinfo flat, and it counts the prototypes", ["-run", "a.lua"],
         LOADED_FLAT, stdout="flat\ncounted\tfreed\ttrue\n"),
    Case("dofile, loadfile and require in flat memory", ["-run", "a.lua"], LOADED_FILES,
         memory_mb=16, stdout="60000\ttrue\n"),
    Case("loadstring in a loop in flat memory", ["-run", "a.lua"],
         {"a.lua": "local n = 0\nfor i = 1, 200000 do n = n + loadstring('return ' .. i)() end\nprint(n)\n"},
         memory_mb=16, stdout="20000100000\n"),
    Case("a stripped function dumped, loaded and dumped again", ["-run", "-s", "a.lua"],
         {"a.lua": "local f = function(a) local b = a + 1 return function() return b end end\n"
                   "local d = string.dump(f)\ncollectgarbage()\nlocal g = loadstring(d)\n"
                   "print(string.dump(g) == d, g(1)(), debug.getinfo(g, 'S').short_src)\n"},
         stdout="true\t2\t(none)\n"),
    Case("a loaded chunk that names no source", ["-run", "a.lua"], {"a.lua": r"""local d = string.dump(loadstring("local x = nil return x.y", "=abc"))
local patched = string.sub(d, 1, 22) .. string.char(0, 0, 0, 0) .. string.sub(d, 27 + string.byte(d, 23))
local f = loadstring(patched)
print(pcall(f))
print(debug.getinfo(f, "S").source, string.dump(f) == patched)
f()
"""}, status=1,
         stdout="false\t?:1: attempt to index local `x' (a nil value)\n=?\ttrue\n",
         stderr="drel2c: ?:1: attempt to index local `x' (a nil value)\nstack traceback:\n"
                "\t?:1: in function `f'\n\ta.lua:6: in main chunk\n\t[C]: ?\n"),
    Case("loaded chunks kept while anything needs them", ["-run", "a.lua"], LOADED_LIVE,
         stdout=LOADED_LIVE_OUTPUT),
    # --- tracing with debug.sethook
    Case("line events of a loop on one line", ["-run", "a.lua"], TRACE_LOOP_ON_ONE_LINE,
         stdout="4 4 4 5\n"),
    Case("line events of a loop on one line, stripped", ["-run", "-s", "a.lua"], TRACE_LOOP_ON_ONE_LINE,
         stdout="0 0 0\n"),
    Case("line events of while and repeat loops", ["-run", "a.lua"], TRACE_WHILE_AND_REPEAT,
         stdout="6 5 6 5 9 10 9 10 11\n"),
    Case("call, return and line events of nested calls", ["-run", "a.lua"], TRACE_NESTED_CALLS,
         stdout="return@-1, line 13@0, call@8, line 9@8, call@7, line 7@7, return@7, line 10@8, "
                "return@8, line 14@0, call@-1\n"),
    Case("call and return events of a tail call", ["-run", "a.lua"], TRACE_TAIL_CALLS,
         stdout="return -1 -1 main, call 8 -1 main, call 7 -1 tail, return 7 7 tail, "
                "tail return 7 7 main, call -1 -1 main\n"),
    Case("line events of a function on one line", ["-run", "a.lua"], TRACE_ONE_LINE_FUNCTION,
         stdout="3 6 3 7\n"),
    Case("line events of a function on one line, stripped", ["-run", "-s", "a.lua"],
         TRACE_ONE_LINE_FUNCTION, stdout="0 0\n"),
    Case("line events after tracing starts in a callee", ["-run", "a.lua"], TRACE_STARTED_IN_A_CALLEE,
         stdout="5 6\n"),
    Case("line hooks belong to their coroutine", ["-run", "a.lua"], TRACE_PER_COROUTINE,
         stdout="7 4 8 9 13 14 15\ttrue\t\t0\ntrue\t\t0\n"),
    Case("count events count the hook's instructions too", ["-run", "a.lua"], TRACE_COUNT,
         stdout="5\n19\n"),
    Case("call and return events across a yield", ["-run", "a.lua"], TRACE_ACROSS_A_YIELD,
         stdout="return line5 call return line6 return\n"),
    Case("a count event on a call into Lua code, with line events", ["-run", "a.lua"],
         TRACE_COUNT_ON_A_CALL, stdout="line\t5\ncount\tnil\nline\t1\nline\t2\ncount\tnil\nline\t6\n"),
    Case("a hook that resumes a traced coroutine", ["-run", "a.lua"], TRACE_HOOK_RESUMES_A_TRACED_COROUTINE,
         stdout="call line10 line11 call\n"),
    Case("SIGINT stops the program with a traceback", ["-run", "a.lua"],
         {"a.lua": "io.write('started\\n') io.flush()\nwhile true do end\n"}, interrupt_after=0.3,
         status=1, stdout="started\n",
         stderr="drel2c: interrupted!\nstack traceback:\n\ta.lua:2: in main chunk\n\t[C]: ?\n"),
    Case("SIGINT inside a function", ["-run", "a.lua"],
         {"a.lua": "local function spin() while true do end end\nio.write('started\\n') io.flush()\nspin()\n"},
         interrupt_after=0.3, status=1, stdout="started\n",
         stderr="drel2c: a.lua:3: interrupted!\nstack traceback:\n\ta.lua:1: in function `spin'\n"
                "\ta.lua:3: in main chunk\n\t[C]: ?\n"),
] + SMALL_STACK_CASES


def limits(case):
    def apply():
        if case.stack_kb:
            resource.setrlimit(resource.RLIMIT_STACK, (case.stack_kb * 1024, case.stack_kb * 1024))
        if case.memory_mb:
            resource.setrlimit(resource.RLIMIT_AS, (case.memory_mb << 20, case.memory_mb << 20))
    return apply


def run(tool, case):
    with tempfile.TemporaryDirectory() as d:
        for name, text in case.files.items():
            with open(os.path.join(d, name), "wb" if isinstance(text, bytes) else "w") as f:
                f.write(text)
        for args in case.setup:
            subprocess.run(["drel2c"] + args, executable=tool, cwd=d, check=True, capture_output=True)
        out = open(case.stdout_to, "wb") if case.stdout_to else subprocess.PIPE
        p = subprocess.Popen(["drel2c"] + case.args, executable=tool, cwd=d, stdin=subprocess.PIPE,
                             stdout=out, stderr=subprocess.PIPE, preexec_fn=limits(case), env={"TZ": "UTC"})
        try:
            p.stdin.write(case.stdin)
            p.stdin.close()
        except BrokenPipeError:
            pass
        p.stdin = None
        if case.interrupt_after:
            time.sleep(case.interrupt_after)
            p.send_signal(signal.SIGINT)
        try:
            stdout, stderr = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            return ["did not end within 60 s"]
        if case.stdout_to:
            out.close()
            stdout = b""
        problems = []
        if p.returncode != case.status:
            problems.append(f"status {p.returncode}, expected {case.status}")
        got_out, got_err = (stdout or b"").decode("latin-1"), stderr.decode("latin-1")
        if case.stdout_pattern:
            if not re.search(case.stdout_pattern, got_out, re.S):
                problems.append(f"stdout {got_out!r} does not match {case.stdout_pattern!r}")
        elif not case.stdout_to and got_out != case.stdout:
            problems.append(f"stdout {got_out!r}, expected {case.stdout!r}")
        if case.stderr_pattern:
            if not re.search(case.stderr_pattern, got_err, re.S):
                problems.append(f"stderr {got_err!r} does not match {case.stderr_pattern!r}")
        elif got_err != case.stderr:
            problems.append(f"stderr {got_err!r}, expected {case.stderr!r}")
        if case.check and not case.check(d):
            problems.append("the folder is not as it must be")
        return problems


def sanitized(path):
    # AddressSanitizer reserves terabytes of address space: a limit on it
    # cannot be set for such a build, so its memory cases are left out.
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("parts", nargs="*")
    a = parser.parse_args()
    tool = os.path.abspath(a.tool)
    failed = 0
    skip_memory = sanitized(tool)
    for case in CASES:
        if a.parts and not any(p in case.name for p in a.parts):
            continue
        if case.memory_mb and skip_memory:
            print(f"skipped under the sanitizer: {case.name}")
            continue
        problems = run(tool, case)
        if problems:
            failed += 1
            print(f"FAIL {case.name}")
            for problem in problems:
                print("  " + problem)
    print("all cases pass" if not failed else f"{failed} cases fail")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
