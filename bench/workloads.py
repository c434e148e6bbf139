"""The benchmark's workloads: each kind of program, and how every tool runs it.

Every source is generated from a fixed seed (the same text on every run),
valid in Lua 5.0, 5.1 and 5.4, and at most 32,000 lines long. `scale` below
1.0 makes every generated source smaller in proportion (the smoke run and the
listing comparison use that); 1.0 is the size the table is measured at.

A workload names the peers it is timed against; a peer missing from that
list is one that refuses the input (luajit and 100k constants in one
function) or has no such mode (luajit has no listing and no many-file run).
"""

import random

import gen_ordinary
import gen_program

MAX_LINES = gen_program.MAX_LINES
WORDS = gen_program.WORDS


def scaled(count, scale, least=1):
    return max(least, int(count * scale))


# --- the sources ---

def long_strings(scale, seed=3):
    """About 20 MB of long strings and 20k short ones, in one chunk."""
    rng = random.Random(seed)
    lines = ["-- generated: long strings and short ones"]
    letters = "abcdefghijklmnopqrstuvwxyz ,.;:!?-+*/=<>()"
    # 400 long strings of 50 lines of 1,000 bytes.
    long_count = scaled(400, scale)
    for i in range(long_count):
        lines.append(f"doc_{i} = [[")
        for _ in range(50):
            line = "".join(rng.choice(letters) for _ in range(40)) * 25
            lines.append(line)
        lines.append("]]")
    # 20k short strings, 50 to a table, some with escapes.
    pieces = ["ok", "error: ", "line\\n", "tab\\t", "quote \\\"q\\\"", "back\\\\slash",
              "\\065\\066", "it is", "50 items", "x = y"]
    short_count = scaled(20000, scale, 50)
    for t in range(short_count // 50):
        items = []
        for k in range(50):
            items.append(f"\"{rng.choice(pieces)} {rng.choice(WORDS)} {t * 50 + k}\"")
        lines.append(f"short_{t} = {{")
        for k in range(0, 50, 10):
            lines.append("  " + ", ".join(items[k:k + 10]) + ",")
        lines.append("}")
    return "\n".join(lines) + "\n"


def many_long_strings(scale, seed=5):
    """2,000 long strings of 10 KB (20 MB in all) and 20 functions of 1,000 short strings."""
    rng = random.Random(seed)
    lines = ["-- generated: many long strings, and functions of short ones"]
    letters = "abcdefghijklmnopqrstuvwxyz ,.;:!?-+*/=<>()"
    # Ten lines of 1,000 bytes each: 10 KB a string.
    for i in range(scaled(2000, scale)):
        lines.append(f"text_{i} = [[")
        for _ in range(10):
            lines.append("".join(rng.choice(letters) for _ in range(40)) * 25)
        lines.append("]]")
    for f in range(scaled(20, scale)):
        lines.append(f"function strings_{f}()")
        lines.append("  local t = {}")
        count = scaled(1000, scale, 20)
        for k in range(0, count, 20):
            items = ", ".join(f"\"{rng.choice(WORDS)} {f}.{k + j}\"" for j in range(20))
            lines.append(f"  t[{k // 20 + 1}] = {{{items}}}")
        lines.append("  return t")
        lines.append("end")
    return "\n".join(lines) + "\n"


def numeric_constants(scale, seed=7):
    """100k different numerals in the main function, ten to a call."""
    rng = random.Random(seed)
    lines = ["-- generated: many numeric constants in one function",
             "local function use(a, b, c, d, e, f, g, h, i, j) return a end"]
    count = scaled(100000, scale, 10)
    values = set()
    texts = []
    while len(texts) < count:
        r = rng.random()
        if r < 0.4:
            text = str(rng.randrange(10 ** 9))
        elif r < 0.8:
            text = f"{rng.randrange(100000)}.{rng.randrange(1000):03d}"
        elif r < 0.9:
            text = f"{rng.randrange(1, 10)}.{rng.randrange(100)}e{rng.randrange(-20, 20)}"
        else:
            text = f"0.{rng.randrange(10 ** 6):06d}"
        value = float(text)
        if value in values:
            continue
        values.add(value)
        texts.append(text)
    for k in range(0, count, 10):
        lines.append("use(" + ", ".join(texts[k:k + 10]) + ")")
    return "\n".join(lines) + "\n"


def constructor_source(title, items):
    """data = { items }, as many to a line as keep the source within MAX_LINES."""
    lines = [f"-- generated: {title}", "data = {"]
    per_line = max(1, -(-len(items) // (MAX_LINES - 10)))
    for k in range(0, len(items), per_line):
        lines.append("  " + ", ".join(items[k:k + per_line]) + ",")
    lines.append("}")
    return "\n".join(lines) + "\n"


def big_constructor(scale, seed=9):
    """One constructor of 500k items: 250k list items, 30k named fields, 220k bracketed keys."""
    rng = random.Random(seed)
    list_count = scaled(250000, scale, 16)
    named_count = scaled(30000, scale, 2)
    keyed_count = scaled(220000, scale, 14)
    list_values = ["true", "false", "1", "2.5", "\"x\"", "\"item\"", "0", "10"]
    items = []
    for _ in range(list_count):
        items.append(rng.choice(list_values))
    for i in range(named_count):
        items.append(f"{rng.choice(WORDS)}_{i} = {rng.randrange(100)}")
    for i in range(keyed_count):
        # Keys repeat within a pool, so the constants stay within every compiler's limit.
        if i % 2:
            key = str(rng.randrange(60000))
        else:
            key = f"\"k{rng.randrange(60000)}\""
        items.append(f"[{key}] = {rng.choice(list_values)}")
    rng.shuffle(items)
    return constructor_source("one constructor of many items", items)


def pooled_constructor(scale, seed=23):
    """One constructor of 500k items (250k list items, 30k named fields, 220k
    bracketed keys) over 254 constants: 90 numbers, 100 strings and 63 field
    names, and the global's name; booleans too, which are no constants. Every
    key and value is one the function already holds, so it is the look-up
    that finds one, not the one that adds one, that this row times."""
    rng = random.Random(seed)
    numbers = [str(i) for i in range(60)] + [f"{i}.5" for i in range(30)]
    strings = [f"\"s{i}\"" for i in range(100)]
    names = [f"{WORDS[i % len(WORDS)]}_{i}" for i in range(63)]
    values = numbers + strings + ["true", "false"]
    items = [rng.choice(values) for _ in range(scaled(250000, scale, 16))]
    items += [f"{rng.choice(names)} = {rng.choice(values)}" for _ in range(scaled(30000, scale, 2))]
    items += [f"[{rng.choice(values)}] = {rng.choice(values)}"
              for _ in range(scaled(220000, scale, 14))]
    rng.shuffle(items)
    return constructor_source("one constructor of many items over a few hundred constants", items)


def deep_nesting(scale, seed=13, depth=150, functions=185):
    """185 functions, 150 of them nested one in the next; each does a little work."""
    rng = random.Random(seed)
    depth = scaled(depth, scale, 2)
    functions = max(depth, scaled(functions, scale, depth))
    siblings = functions - depth
    lines = ["-- generated: functions nested deep"]

    def body(level, pad):
        lines.append(f"{pad}  local v{level} = (a or 0) + {rng.randrange(100)}")
        lines.append(f"{pad}  if v{level} > {rng.randrange(50)} then")
        lines.append(f"{pad}    v{level} = v{level} * 2")
        lines.append(f"{pad}  elseif b then")
        lines.append(f"{pad}    v{level} = b .. \"{rng.choice(WORDS)}\"")
        lines.append(f"{pad}  end")
        lines.append(f"{pad}  while v{level} and a and v{level} < a do v{level} = v{level} + 1 end")

    for level in range(depth):
        pad = "  " * level
        lines.append(f"{pad}local function f{level}(a, b)")
        body(level, pad)
        if level < siblings:
            lines.append(f"{pad}  local g{level} = function(x) return x and v{level} or b end")
    for level in reversed(range(depth)):
        pad = "  " * level
        if level + 1 < depth:
            lines.append(f"{pad}  return f{level + 1}(v{level}, b) or v{level}")
        else:
            lines.append(f"{pad}  return v{level}")
        lines.append(f"{pad}end")
    return "\n".join(lines) + "\n"


def nested_blocks(depth, repeats, seed=17):
    """Blocks nested depth deep (if, elseif, while, repeat, for, break, and/or
    conditions), the nest repeated: every `end` of a nest closes a block whose
    jumps wait for the next instruction."""
    rng = random.Random(seed)
    lines = ["-- generated: blocks nested deep"]
    for r in range(repeats):
        lines.append(f"function nest_{r}(x, y)")
        closers = []
        for d in range(depth):
            pad = "  " * (d + 1)
            kind = rng.randrange(5)
            cond = rng.choice([f"x > {d}", f"x and y ~= {d}", f"not (y or x == {d})",
                               f"x < {d} or y and x > {d + 1}"])
            if kind == 0:
                lines.append(f"{pad}if {cond} then x = x + 1")
                closers.append(f"{pad}elseif y then y = nil else x = {d} end")
            elif kind == 1:
                lines.append(f"{pad}while {cond} do")
                closers.append(f"{pad}if y then break end end")
            elif kind == 2:
                lines.append(f"{pad}repeat local z = x or {d}")
                closers.append(f"{pad}until z and {cond}")
            elif kind == 3:
                lines.append(f"{pad}for i = 1, {d + 2} do local v = i and x or y")
                closers.append(f"{pad}end")
            else:
                lines.append(f"{pad}if {cond} then")
                closers.append(f"{pad}end")
        lines.extend(reversed(closers))
        lines.append("  return x")
        lines.append("end")
    return "\n".join(lines) + "\n"


def long_chains(scale, seed=19, terms=3000, functions=8):
    """Functions of one long and/or chain each (as a value, a condition, a
    loop condition), an elseif chain and a loop of as many breaks: each link
    joins a list of pending jumps that grows with the chain."""
    rng = random.Random(seed)
    terms = scaled(terms, scale, 2)
    lines = ["-- generated: long chains of and/or terms, elseifs and breaks"]

    def chain(glue):
        pieces = [rng.choice(["a", "b", "t.x", "a < b", "not c", "(b or c)", "f(a)"])
                  for _ in range(terms)]
        return glue.join(pieces)

    for i in range(functions):
        glue = " and " if i % 2 == 0 else " or "
        kind = i % 4
        lines.append(f"function chain_{i}(a, b, c, t, f)")
        if kind == 0:
            lines.append(f"  return {chain(glue)}")
        elif kind == 1:
            lines.append(f"  if {chain(glue)} then return 1 end")
        elif kind == 2:
            lines.append(f"  repeat a = f(a) until {chain(glue)}")
        else:
            lines.append(f"  local x = {chain(glue)}")
            lines.append("  return x")
        lines.append("end")
    lines.append("function branches(x)")
    lines.append("  if x == 0 then return 0")
    for k in range(1, terms):
        lines.append(f"  elseif x == {k} then return {rng.randrange(1000)}")
    lines.append("  end")
    lines.append("end")
    lines.append("function breaks(t)")
    lines.append("  for i = 1, 10 do")
    for k in range(terms):
        lines.append(f"    if t[{k}] then break end")
    lines.append("  end")
    lines.append("end")
    return "\n".join(lines) + "\n"


def small_files(scale, count=300):
    """300 programs of about 100 lines, ordinary code and generated units alternating."""
    count = scaled(count, scale, 3)
    sources = []
    for i in range(count):
        if i % 2:
            sources.append(gen_ordinary.generate(100, seed=1000 + i))
        else:
            sources.append(gen_program.generate(100, seed=1000 + i))
    return sources


# --- the workloads ---

class Workload:
    """One row of the table: its sources and each tool's command line."""

    def __init__(self, key, title, how, files, argv, peers, check):
        self.key = key
        self.title = title
        self.how = how
        self.files = files  # list of (file name, text)
        self.argv = argv    # tool -> function(paths, workdir) -> argv
        self.peers = peers  # the peers it is timed against
        self.check = check  # what the untimed run must show: "listing", "chunk" or None


def parse_only(paths, _workdir):
    return ["-p"] + paths


def make_workloads(scale=1.0):
    program_lines = scaled(31000, scale, 50)
    program = gen_program.generate(program_lines)
    ordinary = gen_ordinary.generate(scaled(28000, scale, 50))
    # 1,300 lines of generated units: about the most whose chunk fits the 64 KiB buffer.
    packaged = gen_program.generate(scaled(1300, scale, 50), seed=17)
    packaged_lines = packaged.count("\n")
    peers_all = ["luac5.1", "luac5.4", "luajit"]
    peers_luac = ["luac5.1", "luac5.4"]
    w = []
    w.append(Workload("program", f"a {program_lines // 1000}k-line generated program",
                      "`-p` (luajit: `-b FILE /dev/null`)",
                      [("program.lua", program)], {}, peers_all, None))
    w.append(Workload("ordinary", "ordinary code: modules, classes, string building, loops",
                      "`-p`", [("ordinary.lua", ordinary)], {}, peers_all, None))
    w.append(Workload("strings", "strings: 20 MB of long strings, 20k short ones", "`-p`",
                      [("strings.lua", long_strings(scale))], {}, peers_all, None))
    w.append(Workload("long_strings", "2,000 long strings of 10 KB, 20 functions of 1,000 "
                      "short strings", "`-p`",
                      [("long_strings.lua", many_long_strings(scale))], {}, peers_all, None))
    w.append(Workload("numbers", "100k numeric constants in one function",
                      "`-p` (luajit refuses)",
                      [("numbers.lua", numeric_constants(scale))], {}, peers_luac, None))
    w.append(Workload("constructor", "one constructor of 500k items (250k list items, "
                      "30k named fields, 220k bracketed keys)", "`-p`",
                      [("constructor.lua", big_constructor(scale))], {}, peers_all, None))
    w.append(Workload("constructor_pool", "one constructor of 500k items over 254 constants "
                      "(numbers, strings, booleans)", "`-p`",
                      [("constructor_pool.lua", pooled_constructor(scale))], {}, peers_all, None))
    w.append(Workload("nesting", "185 functions nested 150 deep", "`-p`",
                      [("nesting.lua", deep_nesting(scale))], {}, peers_all, None))
    w.append(Workload("chains", "long chains: 3k-term and/or chains, 3k elseifs, 3k breaks",
                      "`-p`", [("chains.lua", long_chains(scale))], {}, peers_all, None))
    w.append(Workload("files", "300 small files on one command line",
                      "`-p`, luac5.1 and luac5.4 only",
                      [(f"small_{i:03d}.lua", text) for i, text in
                       enumerate(small_files(scale))], {}, peers_luac, None))
    w.append(Workload("listing", f"listing of the {program_lines // 1000}k-line program",
                      "`-l -p`, luac5.1 and luac5.4 only", [("program.lua", program)],
                      {"drel2c": lambda p, _: ["-l", "-p"] + p,
                       "luac5.1": lambda p, _: ["-l", "-p"] + p,
                       "luac5.4": lambda p, _: ["-l", "-p"] + p},
                      peers_luac, "listing"))
    w.append(Workload("package", f"packaging a {packaged_lines / 1000:.1f}k-line program",
                      "drel2c `-o out.prc` against `luac5.1 -o`", [("packaged.lua", packaged)],
                      {"drel2c": lambda p, d: ["-o", str(d / "out.prc")] + p,
                       "luac5.1": lambda p, d: ["-o", str(d / "out.luac")] + p},
                      ["luac5.1"], "chunk"))
    return w


def command(workload, tool, executable, paths, workdir):
    """The argv of one tool on one workload."""
    if tool in workload.argv:
        return [executable] + workload.argv[tool](paths, workdir)
    if tool == "luajit":
        return [executable, "-b"] + paths + ["/dev/null"]
    return [executable] + parse_only(paths, workdir)
