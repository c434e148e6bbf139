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
