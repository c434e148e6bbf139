"""Generates large Lua programs that both a Lua 5.0 and a Lua 5.1 compiler accept.

The program is a sequence of units (functions, table constructors, closures
over upvalues, loops, methods, comments), each made from a seeded random
stream, so that the same seed and size always give the same text.

Kept out on purpose, because the two languages part there: the `%` and `#`
operators, `...` used as a value, nested long strings, hexadecimal numerals
and `[=[` brackets. Every function stays far inside the limits of both
compilers (locals, upvalues, registers), and the main chunk keeps its own
locals inside `do ... end` blocks so that it never runs out of them.
"""

import random

# Our compiler's line limit is 32767 lines; a program must stay below it.
MAX_LINES = 32000

WORDS = [
    "account", "balance", "buffer", "cache", "channel", "color", "count", "cursor", "depth",
    "entry", "event", "field", "frame", "graph", "height", "index", "item", "key", "label",
    "layer", "limit", "list", "map", "menu", "node", "offset", "owner", "page", "path",
    "point", "queue", "range", "record", "score", "shape", "size", "slot", "stack", "state",
    "style", "table", "text", "timer", "total", "value", "width", "window", "zone",
]

STRING_PIECES = [
    "hello", "world", "Palm", "ready", "error: ", "ok", "line\\n", "tab\\there", "quote \\\"q\\\"",
    "back\\\\slash", "\\065\\066\\067", "bell\\a", "it's", "50 items", "x = y", "[tag]",
]


class Unit:
    """Builds the lines of one unit with its own random stream and names."""

    def __init__(self, rng, number):
        self.rng = rng
        self.number = number
        self.lines = []

    def name(self, prefix=""):
        word = self.rng.choice(WORDS)
        return f"{prefix}{word}_{self.number}_{self.rng.randrange(100)}"

    def number_text(self):
        r = self.rng.random()
        if r < 0.4:
            return str(self.rng.randrange(1000))
        if r < 0.6:
            return f"{self.rng.randrange(100)}.{self.rng.randrange(1000):03d}"
        if r < 0.7:
            return f"{self.rng.randrange(1, 10)}e{self.rng.randrange(-5, 15)}"
        if r < 0.8:
            return f".{self.rng.randrange(1, 100)}"
        return str(self.rng.randrange(10))

    def string_text(self):
        quote = self.rng.choice(['"', "'"])
        piece = self.rng.choice(STRING_PIECES)
        if quote == "'":
            piece = piece.replace("'", "\\'")
        return f"{quote}{piece} {self.rng.randrange(10000)}{quote}"

    def add(self, depth, text):
        self.lines.append("  " * depth + text)

    def operand(self, names):
        r = self.rng.random()
        if r < 0.5 and names:
            return self.rng.choice(names)
        if r < 0.8:
            return self.number_text()
        return f"{self.rng.choice(names)}.{self.rng.choice(WORDS)}" if names else "0"

    def arith(self, names, terms=3):
        ops = ["+", "-", "*", "/", "^"]
        text = self.operand(names)
        for _ in range(self.rng.randrange(1, terms + 1)):
            text += f" {self.rng.choice(ops)} {self.operand(names)}"
        return text

    def condition(self, names):
        cmp = self.rng.choice(["<", "<=", ">", ">=", "==", "~="])
        text = f"{self.rng.choice(names)} {cmp} {self.operand(names)}"
        r = self.rng.random()
        if r < 0.3:
            text += f" and {self.rng.choice(names)} ~= nil"
        elif r < 0.5:
            text = f"not ({text}) or {self.rng.choice(names)} == {self.string_text()}"
        return text

    # --- the kinds of unit ---

    def global_function(self):
        params = [self.name("p_") for _ in range(self.rng.randrange(1, 4))]
        fname = self.name("fn_")
        self.add(0, f"function {fname}({', '.join(params)})")
        local = self.name("t_")
        self.add(1, f"local {local} = {self.arith(params)}")
        names = params + [local]
        self.add(1, f"if {self.condition(names)} then")
        self.add(2, f"return {self.arith(names, 2)}")
        self.add(1, f"elseif {self.condition(names)} then")
        self.add(2, f"{local} = {local} + {self.number_text()}")
        self.add(2, f"return -{local}")
        self.add(1, "else")
        self.add(2, f"return ({self.arith(names, 1)}) * 0.5, {self.string_text()}")
        self.add(1, "end")
        self.add(0, "end")

    def table_constructor(self):
        tname = self.name("config_")
        self.add(0, f"{tname} = {{")
        for _ in range(self.rng.randrange(2, 6)):
            self.add(1, f"{self.rng.choice(WORDS)} = {self.number_text()}, "
                        f"{self.rng.choice(WORDS)}_name = {self.string_text()},")
        items = ", ".join(self.rng.choice(["true", "false", "nil", self.number_text(),
                                           self.string_text()]) for _ in range(6))
        self.add(1, f"list = {{ {items} }},")
        self.add(1, f"[{self.rng.randrange(1, 50)}] = {self.string_text()}, "
                    f"[{self.string_text()}] = {self.number_text()};")
        self.add(1, f"{self.number_text()}, {self.string_text()}, {{ x = 1, y = 2 }}")
        self.add(0, "}")

    def closure_block(self):
        counter = self.name("count_")
        bump = self.name("bump_")
        self.add(0, "do")
        self.add(1, f"local {counter} = {self.number_text()}")
        self.add(1, f"local function {bump}(n, step)")
        self.add(2, f"{counter} = {counter} + n * (step or 1)")
        self.add(2, f"return {counter}")
        self.add(1, "end")
        self.add(1, f"{self.name('counters_')} = {{")
        self.add(2, f"bump = {bump},")
        self.add(2, f"get = function() return {counter} end,")
        self.add(2, f"reset = function(v) local old = {counter}; {counter} = v or 0; return old end,")
        self.add(1, "}")
        self.add(0, "end")

    def loops(self):
        fname = self.name("sum_")
        self.add(0, f"function {fname}(list, limit)")
        self.add(1, "local s, j = 0, 0")
        self.add(1, f"for i = 1, {self.rng.randrange(2, 50)}, {self.rng.randrange(1, 4)} do")
        self.add(2, "s = s + i * 2")
        self.add(2, f"if s > {self.rng.randrange(100, 900)} then break end")
        self.add(1, "end")
        self.add(1, "for k, v in pairs(list) do")
        self.add(2, "if type(v) == \"number\" then s = s + v else s = s - 1 end")
        self.add(1, "end")
        self.add(1, f"while j < {self.rng.randrange(3, 20)} and s ~= limit do")
        self.add(2, "j = j + 1")
        self.add(1, "end")
        self.add(1, "repeat")
        self.add(2, "j = j - 1")
        self.add(1, "until j <= 0 or not s")
        self.add(1, "local a, b = s, j")
        self.add(1, "a, b = b, a")
        self.add(1, "return a and b or limit")
        self.add(0, "end")

    def methods(self):
        cls = self.name("Class_")
        field = self.rng.choice(WORDS)
        self.add(0, f"{cls} = {{ {field} = 0, name = {self.string_text()} }}")
        self.add(0, f"function {cls}:add(v)")
        self.add(1, f"self.{field} = (self.{field} or 0) + v")
        self.add(1, f"return self.name .. \": \" .. tostring(self.{field}) .. \"\\n\"")
        self.add(0, "end")
        self.add(0, f"function {cls}.new(o)")
        self.add(1, "o = o or {}")
        self.add(1, f"setmetatable(o, {{ __index = {cls} }})")
        self.add(1, f"o:add({self.number_text()})")
        self.add(1, "return o")
        self.add(0, "end")

    def comments(self):
        self.add(0, f"-- {self.rng.choice(WORDS)} {self.rng.choice(WORDS)}: "
                    f"notes on unit {self.number}")
        self.add(0, "--[[")
        for _ in range(self.rng.randrange(1, 4)):
            self.add(0, f"  {' '.join(self.rng.choice(WORDS) for _ in range(8))}")
        self.add(0, "]]")

    def long_string(self):
        self.add(0, f"{self.name('doc_')} = [[")
        for _ in range(self.rng.randrange(1, 3)):
            self.add(0, f"{' '.join(self.rng.choice(WORDS) for _ in range(6))} \"quoted\" 'too'")
        self.add(0, "]]")

    def calls(self):
        fname = self.name("run_")
        self.add(0, f"local function {fname}(obj, data)")
        self.add(1, "local out = {}")
        self.add(1, f"out.first = obj:get({self.string_text()}, {self.number_text()})")
        self.add(1, f"out[\"second\"] = data[{self.rng.randrange(1, 9)}] or print({self.string_text()})")
        self.add(1, "out.third = table.concat(data, \", \") .. table.getn(data)")
        self.add(1, f"return obj.handler(out, function(x) return x .. {self.string_text()} end)")
        self.add(0, "end")
        self.add(0, f"{self.name('handlers_')} = {{ {fname} }}")

    KINDS = [global_function, table_constructor, closure_block, loops, methods, comments,
             long_string, calls]


def generate(target_lines, seed=5):
    """A program of about target_lines lines (never fewer, never above MAX_LINES)."""
    rng = random.Random(seed)
    lines = [f"-- generated benchmark program, seed {seed}, {target_lines} lines"]
    number = 0
    while len(lines) < target_lines:
        unit = Unit(rng, number)
        rng.choice(Unit.KINDS)(unit)
        # A local function of the main chunk lives in a block of its own.
        if unit.lines[0].startswith("local function"):
            unit.lines = ["do"] + ["  " + line for line in unit.lines] + ["end"]
        lines.extend(unit.lines)
        number += 1
    return finish(lines)


def finish(lines):
    """The program's text, once it is sure to stay within MAX_LINES."""
    if len(lines) > MAX_LINES:
        raise ValueError(f"{len(lines)} lines is above the limit of {MAX_LINES}")
    return "\n".join(lines) + "\n"


def main(generate_text):
    """Writes generate_text(N) to standard output, N the first argument (default 1000)."""
    import sys

    sys.stdout.write(generate_text(int(sys.argv[1]) if len(sys.argv) > 1 else 1000))


if __name__ == "__main__":
    main(generate)
