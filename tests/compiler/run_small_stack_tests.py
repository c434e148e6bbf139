#!/usr/bin/env python3
"""Deep nests of every shape compiled under a small stack limit (ulimit -s).

Each run either compiles, with the same listing as under the usual stack, or
ends with status 1 and one message line: the message of the usual stack, or
"chunk has too many syntax levels" where the small stack ran out first. Never
a signal. Under the plain build a 64 KB stack holds every nest up to the limit
of 200 syntax levels for parentheses and blocks, 72 KB for constructors; the address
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
OUT_OF_STACK = re.compile(rb"drel2c: t\.lua:\d+: chunk has too many syntax levels near `[^\n]*'\n")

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
# Under the plain build these compile at 198 (200 syntax levels) with the
# stack in KB given. The kernel starts the stack up to 8 KB below the top of
# its mapping, at random, and the environment's strings lie above it too: a
# constructor's level, the largest of the four, then sometimes runs out at 64
# KB (3 runs in 100 did here), so it is held to the limit at 72.
HOLD_THE_LIMIT = {"parentheses": 64, "constructors": 72, "do_blocks": 64, "repeat_loops": 64}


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
                usual = run(self.folder, text)
                if status == 0:
                    self.assertEqual((listing, message), (usual[1], usual[2]))
                elif message != usual[2]:
                    self.assertRegex(message, OUT_OF_STACK)
                    self.assertEqual(listing, b"")

    def test_every_shape_at_64_kb(self):
        for shape in SHAPES:
            self.check_shape(shape, 64)

    def test_every_shape_at_32_kb(self):
        for shape in SHAPES:
            self.check_shape(shape, 32)

    def test_name_lookup_at_the_bottom_of_a_nest_of_functions(self):
        # A name used in the innermost of a few hundred nested functions is
        # looked up through every one of them, where the stack may be nearly
        # all used: where the nest ends depends on the kernel's random start
        # of the stack, so the run is repeated (a lookup taking a frame per
        # function ended by signal in 3 runs in 100).
        text = SHAPES["function_statements"](400)
        for attempt in range(60):
            status, _, message = run(self.folder, text, 64)
            self.assertEqual(status, 1, f"attempt {attempt}: {message!r}")
            self.assertRegex(message, OUT_OF_STACK)

    def test_64_kb_holds_the_syntax_level_limit(self):
        if SANITIZED:
            self.skipTest("the sanitizer's frames are larger")
        for shape, stack_kb in HOLD_THE_LIMIT.items():
            with self.subTest(shape=shape):
                status, _, message = run(self.folder, SHAPES[shape](198), stack_kb)
                self.assertEqual((status, message), (0, b""))
                status, _, message = run(self.folder, SHAPES[shape](199), stack_kb)
                self.assertEqual(status, 1)
                self.assertRegex(message, rb"^drel2c: t\.lua:1: too many syntax levels near `[^\n]*'\n$")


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
