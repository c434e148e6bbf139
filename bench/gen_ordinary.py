"""Generates ordinary Lua code: modules, classes, string building and loops.

The program is a sequence of modules, each a `do ... end` block with its own
locals, a class or two with methods over a metatable, functions that build
strings piece by piece, and loops of every kind. Names, numbers and texts come
from a seeded random stream, so the same seed and size give the same text.

Like gen_program.py it keeps to what Lua 5.0, 5.1 and 5.4 all accept: no `%`
or `#` operator, no `...` as a value, no nested long strings, no `[=[`, no
hexadecimal numerals, and no `goto`-like names.
"""

import random

from gen_program import MAX_LINES, finish, main

NOUNS = [
    "account", "order", "invoice", "customer", "product", "shipment", "ticket", "report",
    "session", "message", "contact", "address", "payment", "schedule", "document", "user",
    "widget", "sensor", "reading", "task", "project", "event", "note", "record", "device",
]
VERBS = ["load", "save", "update", "check", "format", "parse", "render", "merge", "find",
         "count", "build", "apply", "reset", "scan", "sort"]
FIELDS = ["name", "title", "amount", "price", "count", "kind", "status", "owner", "code",
          "width", "height", "level", "score", "limit", "label", "total", "size", "id"]
WORDS = ["alpha", "beta", "ready", "done", "waiting", "failed", "open", "closed", "new",
         "old", "red", "green", "blue", "north", "south", "first", "last", "none"]


class Module:
    def __init__(self, rng, number):
        self.rng = rng
        self.number = number
        self.noun = rng.choice(NOUNS)
        self.name = f"{self.noun}_{number}"
        self.cls = self.noun.capitalize() + str(number)
        self.fields = rng.sample(FIELDS, 4)
        self.lines = []

    def add(self, depth, text):
        self.lines.append("  " * depth + text)

    def num(self):
        r = self.rng.random()
        if r < 0.5:
            return str(self.rng.randrange(100))
        if r < 0.8:
            return f"{self.rng.randrange(1000)}.{self.rng.randrange(100):02d}"
        return str(self.rng.randrange(100000))

    def text(self):
        return '"' + " ".join(self.rng.sample(WORDS, self.rng.randrange(1, 4))) + '"'

    # --- the parts of a module ---

    def header(self):
        self.add(0, f"-- module {self.name}: {self.rng.choice(VERBS)} and "
                    f"{self.rng.choice(VERBS)} {self.noun}s")
        self.add(0, "do")
        self.add(1, "local M = {}")
        self.add(1, "local format, concat, insert = string.format, table.concat, table.insert")
        self.add(1, "local sub, upper, rep = string.sub, string.upper, string.rep")

    def klass(self):
        c, f = self.cls, self.fields
        self.add(1, f"local {c} = {{}}")
        self.add(1, f"{c}.__index = {c}")
        self.add(1, f"function {c}.new({f[0]}, {f[1]}, {f[2]})")
        self.add(2, f"local self = setmetatable({{}}, {c})")
        self.add(2, f"self.{f[0]} = {f[0]} or {self.text()}")
        self.add(2, f"self.{f[1]} = {f[1]} or {self.num()}")
        self.add(2, f"self.{f[2]} = {f[2]} or {self.num()}")
        self.add(2, f"self.{f[3]} = {{}}")
        self.add(2, "return self")
        self.add(1, "end")
        self.add(1, f"function {c}:{self.rng.choice(VERBS)}(value, weight)")
        self.add(2, f"weight = weight or {self.num()}")
        self.add(2, f"if value == nil then return self.{f[1]} end")
        self.add(2, f"self.{f[1]} = self.{f[1]} + value * weight")
        self.add(2, f"insert(self.{f[3]}, value)")
        self.add(2, f"return self.{f[1]}")
        self.add(1, "end")
        self.add(1, f"function {c}:describe()")
        self.add(2, f"return format(\"%s: %d (%s)\", tostring(self.{f[0]}), "
                    f"self.{f[1]}, tostring(self.{f[2]}))")
        self.add(1, "end")
        self.add(1, f"function {c}:each(fn)")
        self.add(2, f"for i, v in ipairs(self.{f[3]}) do")
        self.add(3, "if fn(v, i) == false then return i end")
        self.add(2, "end")
        self.add(2, "return nil")
        self.add(1, "end")
        self.add(1, f"M.{c} = {c}")

    def builder(self):
        f = self.fields
        self.add(1, f"function M.render(items, title)")
        self.add(2, "local out = {}")
        self.add(2, f"out[1] = \"<h1>\" .. (title or {self.text()}) .. \"</h1>\"")
        self.add(2, "for i, item in ipairs(items) do")
        self.add(3, f"local line = \"<li class=\\\"\" .. item.{f[0]} .. \"\\\">\"")
        self.add(3, f"line = line .. format(\"%-10s %8.2f\", item.{f[0]}, item.{f[1]})")
        self.add(3, f"if item.{f[2]} and item.{f[2]} > {self.num()} then")
        self.add(4, f"line = line .. \" <b>\" .. upper({self.text()}) .. \"</b>\"")
        self.add(3, "else")
        self.add(4, "line = line .. rep(\" \", 4) .. sub(tostring(item), 1, 8)")
        self.add(3, "end")
        self.add(3, "out[i + 1] = line .. \"</li>\"")
        self.add(2, "end")
        self.add(2, "return concat(out, \"\\n\")")
        self.add(1, "end")
        self.add(1, "function M.escape(s)")
        self.add(2, "local parts, n = {}, 0")
        self.add(2, "for i = 1, string.len(s) do")
        self.add(3, "local c = sub(s, i, i)")
        self.add(3, "if c == \"<\" then c = \"&lt;\" elseif c == \">\" then c = \"&gt;\"")
        self.add(3, "elseif c == \"&\" then c = \"&amp;\" elseif c == \"\\\"\" then c = \"&quot;\" end")
        self.add(3, "n = n + 1")
        self.add(3, "parts[n] = c")
        self.add(2, "end")
        self.add(2, "return concat(parts)")
        self.add(1, "end")

    def loops(self):
        self.add(1, f"function M.{self.rng.choice(VERBS)}_{self.noun}s(list, limit)")
        self.add(2, "local total, seen, i = 0, {}, 1")
        self.add(2, f"for k = 1, limit or {self.rng.randrange(5, 90)} do")
        self.add(3, f"total = total + k * {self.num()}")
        self.add(3, f"if total > {self.rng.randrange(1000, 90000)} then break end")
        self.add(2, "end")
        self.add(2, "for key, value in pairs(list) do")
        self.add(3, "if type(value) == \"number\" then")
        self.add(4, "total = total + value")
        self.add(3, "elseif type(value) == \"string\" then")
        self.add(4, "seen[value] = (seen[value] or 0) + 1")
        self.add(3, "else")
        self.add(4, "seen[key] = true")
        self.add(3, "end")
        self.add(2, "end")
        self.add(2, "while list[i] ~= nil and i < 100 do")
        self.add(3, "i = i + 1")
        self.add(2, "end")
        self.add(2, "repeat")
        self.add(3, "i = i - 2")
        self.add(2, f"until i <= {self.rng.randrange(10)}")
        self.add(2, "return total, seen, i")
        self.add(1, "end")

    def dispatch(self):
        self.add(1, "local handlers = {")
        for word in self.rng.sample(WORDS, 4):
            self.add(2, f"{word} = function(x) return x .. \"{word}\" end,")
        self.add(2, f"[\"{self.rng.choice(VERBS)}\"] = function(x, y) return (y or 1) * {self.num()} end,")
        self.add(1, "}")
        self.add(1, "function M.handle(kind, x, y)")
        self.add(2, "local fn = handlers[kind]")
        self.add(2, "if not fn then")
        self.add(3, f"error(\"{self.name}: no handler for \" .. tostring(kind))")
        self.add(2, "end")
        self.add(2, "return fn(x, y)")
        self.add(1, "end")

    def parse(self):
        self.add(1, "function M.parse(line)")
        self.add(2, "local fields, start = {}, 1")
        self.add(2, "while true do")
        self.add(3, "local comma = string.find(line, \",\", start, true)")
        self.add(3, "if not comma then")
        self.add(4, "insert(fields, sub(line, start))")
        self.add(4, "break")
        self.add(3, "end")
        self.add(3, "insert(fields, sub(line, start, comma - 1))")
        self.add(3, "start = comma + 1")
        self.add(2, "end")
        self.add(2, f"return {self.cls} and {self.cls}.new(fields[1], tonumber(fields[2]), "
                    f"fields[3]) or fields")
        self.add(1, "end")

    def footer(self):
        self.add(1, f"modules = modules or {{}}")
        self.add(1, f"modules.{self.name} = M")
        self.add(0, "end")

    def build(self):
        self.header()
        self.klass()
        parts = [self.builder, self.loops, self.dispatch, self.parse]
        self.rng.shuffle(parts)
        for part in parts[:self.rng.randrange(2, 5)]:
            part()
        self.footer()
        return self.lines


def generate(target_lines, seed=11):
    """Ordinary code of about target_lines lines (never fewer, never above MAX_LINES)."""
    rng = random.Random(seed)
    lines = [f"-- generated ordinary code, seed {seed}, {target_lines} lines"]
    number = 0
    while len(lines) < target_lines:
        lines.extend(Module(rng, number).build())
        number += 1
    return finish(lines)


if __name__ == "__main__":
    main(generate)
