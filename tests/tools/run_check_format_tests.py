#!/usr/bin/env python3
"""tests/check_format.sh on a small tree of its own: a copy of the script and
of the repository's .clang-format beside C++ files laid out well and badly.
For each case, the status, the files it lists, and what --fix leaves."""
import os
import shutil
import subprocess
import tempfile
import unittest

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(REPO, "tests", "check_format.sh")

TIDY = "int twice(int x) { return 2 * x; }\n"
UNTIDY = "int   twice( int x ){return 2*x;}\n"
MESSAGE = ("tests/check_format.sh: these files differ from clang-format's layout; "
           "tests/check_format.sh --fix formats them\n")
STAND_IN_15 = "#!/bin/sh\necho 'Debian clang-format version 15.0.6'\n"

# (title, files of the tree, arguments, CLANG_FORMAT stand-in or None,
#  status, standard output, standard error or None for "not checked",
#  files expected afterwards (None: as before))
CASES = [
    ("a tidy tree", {"lua/a.cpp": TIDY, "prc/b.h": "#pragma once\n" + TIDY}, [], None,
     0, "", "", None),
    ("one untidy file among tidy ones", {"lua/a.cpp": TIDY, "prc/b.cpp": UNTIDY}, [], None,
     1, "prc/b.cpp\n", MESSAGE, None),
    ("every untidy file, in order", {"tests/z.h": UNTIDY, "driver/a.cpp": UNTIDY}, [], None,
     1, "driver/a.cpp\ntests/z.h\n", MESSAGE, None),
    ("generated files are left as written",
     {"package/default_icons.cpp": UNTIDY, "package/launcher_template.cpp": UNTIDY}, [], None,
     0, "", "", None),
    ("files outside the code's folders are left alone", {"docs/x.cpp": UNTIDY}, [], None,
     0, "", "", None),
    ("--fix formats what differs",
     {"lua/a.cpp": UNTIDY, "lua/b.cpp": TIDY, "package/default_icons.cpp": UNTIDY}, ["--fix"],
     None, 0, "formatted lua/a.cpp\n", "",
     {"lua/a.cpp": TIDY, "lua/b.cpp": TIDY, "package/default_icons.cpp": UNTIDY}),
    ("another clang-format version is refused", {"lua/a.cpp": TIDY}, [], STAND_IN_15,
     1, "", None, None),
    ("an unknown argument", {"lua/a.cpp": TIDY}, ["--check"], None,
     1, "", "usage: tests/check_format.sh [--fix]\n", None),
]


class CheckFormat(unittest.TestCase):
    def test_cases(self):
        for title, files, args, stand_in, status, out, err, after in CASES:
            with self.subTest(title):
                root = tempfile.mkdtemp(prefix="check_format_test.")
                self.addCleanup(shutil.rmtree, root)
                os.mkdir(os.path.join(root, "tests"))
                shutil.copy(SCRIPT, os.path.join(root, "tests"))
                shutil.copy(os.path.join(REPO, ".clang-format"), root)
                for name, text in files.items():
                    os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                    with open(os.path.join(root, name), "w") as f:
                        f.write(text)
                env = dict(os.environ)
                env.pop("CLANG_FORMAT", None)
                if stand_in:
                    path = os.path.join(root, "stand-in")
                    with open(path, "w") as f:
                        f.write(stand_in)
                    os.chmod(path, 0o755)
                    env["CLANG_FORMAT"] = path
                done = subprocess.run(["sh", os.path.join(root, "tests", "check_format.sh")] + args,
                                      cwd="/", env=env, capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stdout), (status, out), done.stderr)
                if err is not None:
                    self.assertEqual(done.stderr, err)
                else:
                    self.assertIn("needs clang-format 14", done.stderr)
                for name, text in (after or files).items():
                    with open(os.path.join(root, name)) as f:
                        self.assertEqual(f.read(), text, name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
