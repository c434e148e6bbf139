#!/usr/bin/env python3
"""Deep nests of every shape compiled under a small stack limit (ulimit -s).

The sources compile on a stack the run maps for itself, so the process's
stack limit changes nothing: each run gives the same status, listing and
message as under the usual stack, and never a signal. Under the plain build
every nest up to the limit of 200 syntax levels compiles; the address
sanitizer's frames are several times larger, and its build is held only to
the first rule (--sanitized).
"""
import argparse
import re
import resource
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = None
SANITIZED = False

ADDRESS = re.compile(rb"0x[0-9a-f]+")
SYNTAX_LIMIT = re.compile(rb"^drel2c: t\.lua:1: too many syntax levels near `[^\n]*'\n$")

# Each shape, nested n times (a chain of n links).
SHAPES = {
    "parentheses": lambda n: "x = " + "(" * n + "1" + ")" * n,
    "constructors": lambda n: "x = " + "{" * n + "1" + "}" * n,
    "named_fields": lambda n: "x = " + "{a = " * n + "1" + "}" * n,
    "function_expressions": lambda n: "x = " + "function() return " * n + "1" + " end" * n,
    "function_statements": lambda n: "function f() " * n + "x = 1" + " end" * n,
    "local_functions": lambda n: "local function f() " * n + "x = 1" + " end" * n,
    "do_blocks": lambda n: "do " * n + "x = 1" + " end" * n,
    "if_blocks": lambda n: "if a then " * n + "x = 1" + " end" * n,
    "while_loops": lambda n: "while a do " * n + "x = 1" + " end" * n,
    "repeat_loops": lambda n: "repeat " * n + "x = 1" + " until a" * n,
    "calls": lambda n: "x = " + "f(" * n + "1" + ")" * n,
    "methods": lambda n: "x = " + "o:m(" * n + "1" + ")" * n,
    "indexes": lambda n: "x = " + "t[" * n + "1" + "]" * n,
    "negations": lambda n: "x = " + "- " * n + "a",
    "nots": lambda n: "x = " + "not " * n + "a",
    "fields": lambda n: "x = a" + ".b" * n,
    "concatenations": lambda n: "x = " + " .. ".join(["a"] * n),
    "powers": lambda n: "x = " + " ^ ".join(["a"] * n),
    "and_chains": lambda n: "x = " + " and ".join(["a"] * n),
    "grouped_ands": lambda n: "x = " + "(a and " * n + "1" + ")" * n,
}
DEPTHS = (40, 120, 198, 199, 400)
# These compile at 198 (200 syntax levels), and stop at 199, under each
# stack limit in KB given, and under a 16 KB one, where the process's own
# stack would not hold the first level.
HOLD_THE_LIMIT = {"parentheses": 64, "constructors": 72, "do_blocks": 64, "repeat_loops": 32,
                  "calls": 16}


def run(folder, text, stack_kb=None):
    (folder / "t.lua").write_text(text + "\n")

    def limit_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (stack_kb * 1024, stack_kb * 1024))

    # An empty environment: its strings lie at the top of the stack too, and
    # the test measures the compiler's frames, not the caller's variables.
    result = subprocess.run(["drel2c", "-l", "-p", "t.lua"], executable=TOOL, cwd=folder, env={},
                            preexec_fn=limit_stack if stack_kb else None,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return result.returncode, ADDRESS.sub(b"0x?", result.stdout), result.stderr


class SmallStack(unittest.TestCase):
    def setUp(self):
        self._folder = tempfile.TemporaryDirectory(prefix="drel2c-stack-")
        self.folder = Path(self._folder.name)

    def tearDown(self):
        self._folder.cleanup()

    def check_shape(self, shape, stack_kb):
        for depth in DEPTHS:
            with self.subTest(shape=shape, depth=depth, stack_kb=stack_kb):
                text = SHAPES[shape](depth)
                status, listing, message = run(self.folder, text, stack_kb)
                self.assertIn(status, (0, 1), f"ended by signal {-status}: {message!r}")
                self.assertEqual((status, listing, message), run(self.folder, text))

    def test_every_shape_at_64_kb(self):
        for shape in SHAPES:
            self.check_shape(shape, 64)

    def test_every_shape_at_32_kb(self):
        for shape in SHAPES:
            self.check_shape(shape, 32)

    def test_name_lookup_at_the_bottom_of_a_nest_of_functions(self):
        # A name used in the innermost of a few hundred nested functions is
        # looked up through every one of them, where the stack may be nearly
        # all used. The kernel starts the process's stack at a random place,
        # so the run is repeated: every one must stop at the syntax limit, as
        # on the usual stack.
        text = SHAPES["function_statements"](400)
        usual = run(self.folder, text)
        self.assertRegex(usual[2], SYNTAX_LIMIT)
        for attempt in range(60):
            status, _, message = run(self.folder, text, 64)
            self.assertEqual((status, message), (1, usual[2]), f"attempt {attempt}")

    def test_64_kb_holds_the_syntax_level_limit(self):
        if SANITIZED:
            self.skipTest("the sanitizer's frames are larger")
        for shape, stack_kb in HOLD_THE_LIMIT.items():
            with self.subTest(shape=shape):
                status, _, message = run(self.folder, SHAPES[shape](198), stack_kb)
                self.assertEqual((status, message), (0, b""))
                status, _, message = run(self.folder, SHAPES[shape](199), stack_kb)
                self.assertEqual(status, 1)
                self.assertRegex(message, SYNTAX_LIMIT)


def main():
    global TOOL, SANITIZED
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sanitized", action="store_true")
    args, rest = parser.parse_known_args()
    TOOL, SANITIZED = str(Path(args.tool).resolve()), args.sanitized
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
