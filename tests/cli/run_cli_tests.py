#!/usr/bin/env python3
"""The command line of drel2c, run end to end.

One table of cases: the arguments (and the name the tool is invoked by), the
exit status, standard output and standard error, and which files the run
leaves in its folder. No case needs a Lua source: a run without one packages
the empty combined main function. Every failing case runs a second time over
existing output files, which must stay as they were.
"""
import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

TOOL = None

USAGE = (
    "usage: %s [options] filenames.  Available options are:\n"
    "  -l       list\n"
    "  -o name  output to file `name' (default is \"DrelApp.prc\")\n"
    "  -p       parse only\n"
    "  -s       strip debug information\n"
    "  -v       show version information\n"
    "  -lib     compiles a library instead of a full application\n"
    "  -nt      application will not have a title frame\n"
    "  -name    application name in launcher\n"
    "  -cid     application creator ID as a four letter string\n"
    "  -ver     application version string\n"
    "  --       stop handling options\n"
    "  -res     add the resources of a folder or of a resource database\n"
    "  -info    describe the databases named instead of compiling\n"
)

# The first version line is the tool's own; the second names the Lua library.
VERSION = rb"[^\n]*2\.0[^\n]*\nLua 5\.0\.3  [^\n]+\n"
# The listing of the empty combined main function, addresses replaced.
LISTING = (b"\nmain <(drel2c):0> (1 instruction, 4 bytes at ADDR)\n"
           b"0 params, 1 stack, 0 upvalues, 0 locals, 0 constants, 0 functions\n"
           b"\t1\t[-]\tRETURN   \t0 1 0\n")
ADDRESS = re.compile(rb"0x[0-9a-fA-F]+")
DEFAULT_OUT = "DrelApp.prc"
LONG = 100000  # one command-line word, well below the kernel's 128 KiB limit


def usage_error(message, tool="drel2c"):
    return ("%s: %s\n" % (tool, message) + USAGE % tool).encode("utf-8", "surrogateescape")


def fatal(message, tool="drel2c"):
    return ("%s: %s\n" % (tool, message)).encode("utf-8", "surrogateescape")


class Case:
    def __init__(self, title, args, status, stdout=b"", stderr=b"", files=(), argv0="drel2c",
                 stdout_pattern=None, setup=None, as_other_user=False):
        self.title = title
        self.args = args
        self.status = status
        self.stdout = stdout
        self.stdout_pattern = stdout_pattern
        self.stderr = stderr
        self.files = set(files)  # files a successful run leaves
        self.argv0 = argv0
        self.setup = setup
        self.as_other_user = as_other_user


def readonly_folder(folder):
    os.mkdir(os.path.join(folder, "ro"))
    with open(os.path.join(folder, "ro", DEFAULT_OUT), "wb") as f:
        f.write(b"kept")
    os.chmod(os.path.join(folder, "ro"), 0o555)
    os.chmod(folder, 0o755)


CASES = [
    Case("no arguments", [], 1, stderr=usage_error("no input files given")),
    Case("-v alone", ["-v"], 0, stdout_pattern=VERSION),
    Case("-v twice", ["-v", "-v"], 1, stdout_pattern=VERSION * 2,
         stderr=usage_error("no input files given")),
    Case("-v before a name", ["-v", "notes.txt"], 0, stdout_pattern=VERSION,
         files=[DEFAULT_OUT]),
    Case("-v before a bad option", ["-v", "-x"], 1, stdout_pattern=VERSION,
         stderr=usage_error("unrecognized option `-x'")),
    Case("-v as a name", ["notes.txt", "-v"], 0, files=[DEFAULT_OUT]),
    Case("-l alone", ["-l"], 0, stdout=LISTING),
    Case("-l after --", ["-l", "--"], 0, stdout=LISTING),
    Case("-l and -p", ["-p", "-l"], 0, stdout=LISTING),
    Case("-l with a name writes too", ["-l", "notes.txt"], 0, stdout=LISTING,
         files=[DEFAULT_OUT]),
    Case("-l listing stays when packaging fails", ["-l", "Miss0001.bin"], 1, stdout=LISTING,
         stderr=fatal('Can not open resource "Miss0001.bin": No such file or directory')),
    Case("-p alone", ["-p"], 0),
    Case("-p does not look at resource files", ["-p", "Miss0001.bin", "bad.bin"], 0),
    Case("-p does not look at pictures", ["-p", "-icon", "missing.png", "-bitmap",
                                          "Tbmp0001=missing.png", "notes.txt"], 0),
    Case("-p does not read -res", ["-p", "-res", "missing", "-res", "bad.bin", "notes.txt"], 0),
    Case("-s alone", ["-s"], 1, stderr=usage_error("no input files given")),
    Case("-lib -nt alone", ["-lib", "-nt"], 1, stderr=usage_error("no input files given")),
    Case("-- alone", ["--"], 1, stderr=usage_error("no input files given")),
    Case("a plain build", ["notes.txt"], 0, files=[DEFAULT_OUT]),
    Case("every flag", ["-s", "-lib", "-nt", "-name", "N", "-cid", "Cdef", "-ver", "2",
                        "notes.txt"], 0, files=[DEFAULT_OUT]),
    Case("an empty word is a name", [""], 0, files=[DEFAULT_OUT]),
    Case("-- makes -v a name", ["--", "-v"], 0, files=[DEFAULT_OUT]),
    Case("-- makes -- a name", ["--", "--"], 0, files=[DEFAULT_OUT]),
    Case("options after a name are names", ["notes.txt", "-s", "-x", "-o"], 0,
         files=[DEFAULT_OUT]),
    Case("a lone dash", ["-"], 1, stderr=usage_error("unrecognized option `-'")),
    Case("-x", ["-x", "notes.txt"], 1, stderr=usage_error("unrecognized option `-x'")),
    Case("-lib2", ["-lib2", "notes.txt"], 1, stderr=usage_error("unrecognized option `-lib2'")),
    Case("--x", ["--x"], 1, stderr=usage_error("unrecognized option `--x'")),
    Case("-L", ["-L"], 1, stderr=usage_error("unrecognized option `-L'")),
    Case("-o with a suffix", ["-onotes.txt"], 1,
         stderr=usage_error("unrecognized option `-onotes.txt'")),
    Case("-o -s names the output", ["-o", "-s", "notes.txt"], 0, files=["-s"]),
    Case("the last -o counts", ["-o", "x.prc", "-o", "y.prc", "notes.txt"], 0, files=["y.prc"]),
    Case("-o takes -- as its value", ["-o", "--", "notes.txt"], 0, files=["--"]),
    Case("--x after a name", ["notes.txt", "--x"], 0, files=[DEFAULT_OUT]),
]

for option in ["-o", "-name", "-cid", "-ver", "-icon", "-smallicon", "-bitmap", "-res"]:
    message = "`%s' needs argument" % option
    CASES += [
        Case(option + " last", [option], 1, stderr=usage_error(message)),
        Case(option + " last after a flag", ["-s", option], 1, stderr=usage_error(message)),
        Case(option + " empty", [option, "", "notes.txt"], 1, stderr=usage_error(message)),
    ]

CASES += [
    Case("invoked through a path", ["-x"], 1, argv0="./bin/drel2c",
         stderr=usage_error("unrecognized option `-x'", tool="./bin/drel2c")),
    Case("invoked through a path, fatal", ["Miss0001.bin"], 1, argv0="/opt/tools/drel2c",
         stderr=fatal('Can not open resource "Miss0001.bin": No such file or directory', tool="/opt/tools/drel2c")),
    Case("invoked by an empty name", [], 1, argv0="",
         stderr=usage_error("no input files given")),
    Case("invoked by a name with %", [], 1, argv0="dr%s%nel",
         stderr=usage_error("no input files given", tool="dr%s%nel")),
    Case("a % in an unknown option", ["-%s%n%d"], 1,
         stderr=usage_error("unrecognized option `-%s%n%d'")),
    Case("a very long unknown option", ["-" + "x" * LONG], 1,
         stderr=usage_error("unrecognized option `-%s'" % ("x" * LONG))),
    Case("a very long ignored name", ["n" * LONG], 0, files=[DEFAULT_OUT]),
    Case("a very long resource name", ["r" * LONG + ".bin"], 1,
         stderr=fatal('Invalid resource "%s.bin"' % ("r" * LONG))),
    Case("an output name with blanks", ["-o", "my app.prc", "my notes.txt"], 0,
         files=["my app.prc"]),
    Case("an output name with a newline", ["-o", "two\nlines.prc", "notes.txt"], 0,
         files=["two\nlines.prc"]),
    Case("an output name with %", ["-o", "100%s%n.prc", "notes.txt"], 0, files=["100%s%n.prc"]),
    Case("an output name of 255 bytes", ["-o", "o" * 251 + ".prc", "notes.txt"], 0,
         files=["o" * 251 + ".prc"]),
    Case("an output name too long", ["-o", "o" * 252 + ".prc", "notes.txt"], 1,
         stderr=fatal('Can not create PRC "%s.prc": File name too long' % ("o" * 252))),
    Case("an output folder that is missing", ["-o", "no/such/dir/x.prc", "notes.txt"], 1,
         stderr=fatal('Can not create PRC "no/such/dir/x.prc": No such file or directory')),
    Case("an output folder that is a file", ["-o", "notes.txt/x.prc", "notes.txt"], 1,
         stderr=fatal('Can not create PRC "notes.txt/x.prc": Not a directory'),
         setup=lambda d: open(os.path.join(d, "notes.txt"), "w").close()),
    Case("an unwritable output folder", ["-o", "ro/" + DEFAULT_OUT, "notes.txt"], 1,
         stderr=fatal('Can not create PRC "ro/DrelApp.prc": Permission denied'),
         setup=readonly_folder, as_other_user=True),
    # Control characters of a name show as \ooo; other bytes as typed.
    Case("a resource name with a newline", ["tAIB03e8.bin\n"], 1,
         stderr=fatal('Invalid resource "tAIB03e8.bin\\012"')),
    Case("a resource name with terminal controls", ["\x1b[2J\x7f\x01\xe9\\.bin"], 1,
         stderr=fatal('Invalid resource "\\033[2J\\177\\001\xe9\\.bin"')),
    Case("an option with a tab", ["-\tx"], 1, stderr=usage_error("unrecognized option `-\\011x'")),
    Case("a source name with controls, in the Lua library's message", ["gone\r\x1b.lua"], 1,
         stderr=fatal("cannot read gone\\015\\033.lua: No such file or directory")),
    Case("invoked by a name with a control character", [], 1, argv0="dr\x07el",
         stderr=usage_error("no input files given", tool="dr\\007el")),
]


def snapshot(folder):
    """Every file below folder with its bytes; folders as None."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), folder)] = None
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


NOBODY = 65534
TOOL_COPY = "drel2c"  # the tool's copy inside a case's folder, for the other user


def drop_to_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def blocked_for_others(folder):
    """The first folder from / down to folder that others cannot enter, or None."""
    path = os.path.abspath(folder)
    chain = [path]
    while os.path.dirname(path) != path:
        path = os.path.dirname(path)
        chain.append(path)
    for path in reversed(chain):
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return path
    return None


class CommandLine(unittest.TestCase):
    def prepare(self, case, folder):
        """Lays out the case's folder. A case run as another user gets its own copy of
        the tool there, since the build folder may lie where that user cannot go (a
        checkout in /root, mode 700)."""
        if case.setup:
            case.setup(folder)
        if case.as_other_user and os.geteuid() == 0:
            blocked = blocked_for_others(folder)
            if blocked:
                self.skipTest("uid %d cannot enter %s, so it cannot reach the case's folder"
                              % (NOBODY, blocked))
            shutil.copy2(TOOL, os.path.join(folder, TOOL_COPY))
            os.chmod(os.path.join(folder, TOOL_COPY), 0o755)

    def run_case(self, case, folder):
        tool, preexec = TOOL, None
        if case.as_other_user and os.geteuid() == 0:
            tool, preexec = os.path.join(folder, TOOL_COPY), drop_to_nobody
        done = subprocess.run([case.argv0] + case.args, executable=tool, cwd=folder,
                              capture_output=True, preexec_fn=preexec)
        return done.returncode, done.stdout, done.stderr

    def check_streams(self, case, status, out, err):
        self.assertEqual(status, case.status)
        self.assertEqual(err, case.stderr)
        if case.stdout_pattern is not None:
            self.assertRegex(out, b"\\A" + case.stdout_pattern + b"\\Z")
        else:
            self.assertEqual(ADDRESS.sub(b"ADDR", out), case.stdout)

    def test_cases(self):
        for case in CASES:
            with self.subTest(case.title):
                folder = tempfile.mkdtemp(prefix="cli_test.")
                try:
                    self.prepare(case, folder)
                    before = snapshot(folder)
                    status, out, err = self.run_case(case, folder)
                    self.check_streams(case, status, out, err)
                    after = snapshot(folder)
                    self.assertEqual(set(after) - set(before), case.files)
                    for name in case.files:
                        self.assertEqual(after[name][60:64], b"appl" if "-lib" not in case.args
                                         else b"LuaL")
                    self.assertEqual({k: after[k] for k in before}, before)
                finally:
                    make_removable(folder)
                    shutil.rmtree(folder)

    def test_failed_runs_keep_existing_files(self):
        for case in CASES:
            if case.status == 0:
                continue
            with self.subTest(case.title):
                folder = tempfile.mkdtemp(prefix="cli_test.")
                try:
                    self.prepare(case, folder)
                    for name in output_names(case):
                        path = os.path.join(folder, name)
                        if os.path.isdir(os.path.dirname(path)) and not os.path.exists(path):
                            with open(path, "wb") as f:
                                f.write(b"an existing database")
                    before = snapshot(folder)
                    status, out, err = self.run_case(case, folder)
                    self.check_streams(case, status, out, err)
                    self.assertEqual(snapshot(folder), before)
                finally:
                    make_removable(folder)
                    shutil.rmtree(folder)


def output_names(case):
    """The default output and every -o value the case names."""
    names = [DEFAULT_OUT]
    for i, word in enumerate(case.args[:-1]):
        if word == "-o" and case.args[i + 1] and len(case.args[i + 1]) < 256:
            names.append(case.args[i + 1])
    return names


def make_removable(folder):
    for root, dirs, _ in os.walk(folder):
        for name in dirs:
            os.chmod(os.path.join(root, name), stat.S_IRWXU)


def main():
    global TOOL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    options, rest = parser.parse_known_args()
    TOOL = os.path.abspath(options.tool)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
