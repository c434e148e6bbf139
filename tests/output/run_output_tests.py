#!/usr/bin/env python3
"""The output step of drel2c, run end to end, where it can go wrong.

One table of cases. Each case prepares a folder, runs the tool in it (with a
file size limit, with a reader of its output pipe that goes away, stopped at
its first file write and then sent a signal, or as another user), and checks
three things: the exit status (or the signal the tool died of), standard
error, and that the folder holds exactly what it held before, byte for byte.
"""
import argparse
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tool_output import without_warnings  # noqa: E402

TOOL = None        # a copy of the tool that any user may run
STOP_AT_WRITE = None
PRELOADABLE_TOOL = None  # the same, linked dynamically, for the stops at the first write
NOBODY = 65534
OLD = b"the old database"
SOURCE = b"x = 1\n"
BIG = 65536  # a resource file's largest contribution


def fatal(message):
    return ("drel2c: %s\n" % message).encode()


def cannot_create(path, reason):
    return fatal('Can not create PRC "%s": %s' % (path, reason))


def same_file(output, source):
    return fatal('Output file "%s" is the same file as the input "%s"' % (output, source))


def put(folder, files):
    for name, content in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


def old_database(folder):
    put(folder, {"DrelApp.prc": OLD, "a.lua": SOURCE})


def source_only(folder):
    put(folder, {"a.lua": SOURCE})


def pipe_output(folder):
    put(folder, {"a.lua": SOURCE, "Tbig0001.bin": b"1" * BIG, "Tbig0002.bin": b"2" * BIG})
    os.mkfifo(os.path.join(folder, "pipe"))


def linked_inputs(folder):
    put(folder, {"a.lua": SOURCE, "Tdat0001.bin": b"data"})
    os.symlink("a.lua", os.path.join(folder, "link.prc"))
    os.link(os.path.join(folder, "Tdat0001.bin"), os.path.join(folder, "hard.prc"))


def own_read_only_file(folder):
    put(folder, {"DrelApp.prc": OLD})
    os.chmod(os.path.join(folder, "DrelApp.prc"), 0o444)
    if os.geteuid() == 0:
        os.chown(os.path.join(folder, "DrelApp.prc"), NOBODY, NOBODY)
        os.chown(folder, NOBODY, NOBODY)
    os.chmod(folder, 0o755)


def others_file_in_open_folder(folder):
    put(folder, {"DrelApp.prc": OLD})
    os.chmod(os.path.join(folder, "DrelApp.prc"), 0o644)
    os.chmod(folder, 0o777)


def awkward_targets(folder):
    old_database(folder)
    os.mkdir(os.path.join(folder, "folder"))
    put(folder, {"plain": b"a file"})


def small_file_limit():
    # The tool itself must turn the signal of the limit into a failed write.
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


def drop_to_nobody():
    os.setgid(NOBODY)
    os.setuid(NOBODY)


class Case:
    def __init__(self, title, args, setup, status, stderr=b"", preexec=None, send=None,
                 named=False, read_then_close=None, as_nobody=False, needs_root=False,
                 needs_unnamed=False):
        self.title = title
        self.args = args
        self.setup = setup
        self.status = status              # negative: the signal the tool dies of
        self.stderr = stderr
        self.preexec = preexec
        self.send = send                  # a signal sent while stopped at the first write
        self.named = named  # the file system is made to refuse unnamed files
        self.read_then_close = read_then_close  # a FIFO whose reader goes away
        self.as_nobody = as_nobody
        self.needs_root = needs_root
        self.needs_unnamed = needs_unnamed


CASES = [
    Case("file size limit, replacing", ["a.lua"], old_database, 1,
         cannot_create("DrelApp.prc", "File too large"), preexec=small_file_limit),
    Case("file size limit, new file", ["a.lua"], source_only, 1,
         cannot_create("DrelApp.prc", "File too large"), preexec=small_file_limit),
    Case("pipe whose reader goes away", ["-o", "pipe", "a.lua", "Tbig0001.bin", "Tbig0002.bin"],
         pipe_output, 1, cannot_create("pipe", "Broken pipe"), read_then_close="pipe"),
    Case("output is the source", ["-o", "a.lua", "a.lua"], source_only, 1,
         same_file("a.lua", "a.lua")),
    Case("output is the source, spelled otherwise", ["-o", "./a.lua", "a.lua"], source_only, 1,
         same_file("./a.lua", "a.lua")),
    Case("output is a resource file", ["-o", "Tdat0001.bin", "a.lua", "Tdat0001.bin"],
         linked_inputs, 1, same_file("Tdat0001.bin", "Tdat0001.bin")),
    Case("output links to the source", ["-o", "link.prc", "a.lua"], linked_inputs, 1,
         same_file("link.prc", "a.lua")),
    Case("output is a hard link of a resource file", ["-o", "hard.prc", "Tdat0001.bin"],
         linked_inputs, 1, same_file("hard.prc", "Tdat0001.bin")),
    Case("output is a picture", ["-o", "pic.png", "-smallicon", "pic.png", "a.lua"],
         lambda folder: put(folder, {"a.lua": SOURCE, "pic.png": b"a picture"}), 1,
         same_file("pic.png", "pic.png")),
    Case("own file of mode 0444", ["notes.txt"], own_read_only_file, 1,
         cannot_create("DrelApp.prc", "Permission denied"), as_nobody=True),
    Case("another user's file in a world-writable folder", ["notes.txt"],
         others_file_in_open_folder, 1, cannot_create("DrelApp.prc", "Permission denied"),
         as_nobody=True, needs_root=True),
    Case("output in a missing folder", ["-o", "missing/out.prc", "notes.txt"], awkward_targets, 1,
         cannot_create("missing/out.prc", "No such file or directory")),
    Case("output is a folder", ["-o", "folder", "notes.txt"], awkward_targets, 1,
         cannot_create("folder", "Is a directory")),
    Case("output below a plain file", ["-o", "plain/out.prc", "notes.txt"], awkward_targets, 1,
         cannot_create("plain/out.prc", "Not a directory")),
    Case("output is a full device", ["-o", "/dev/full", "notes.txt"], awkward_targets, 1,
         cannot_create("/dev/full", "No space left on device")),
    Case("SIGKILL while writing a new file", ["a.lua"], source_only, -signal.SIGKILL,
         send=signal.SIGKILL, needs_unnamed=True),
    Case("SIGKILL while replacing", ["a.lua"], old_database, -signal.SIGKILL,
         send=signal.SIGKILL, needs_unnamed=True),
]
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    CASES += [
        Case("%s while replacing" % sig.name, ["a.lua"], old_database, -sig, send=sig),
        Case("%s while replacing through a named file" % sig.name, ["a.lua"], old_database,
             -sig, send=sig, named=True),
        Case("%s while writing a new named file" % sig.name, ["a.lua"], source_only, -sig,
             send=sig, named=True),
        Case("%s while writing a new file" % sig.name, ["a.lua"], source_only, -sig, send=sig),
    ]


def snapshot(folder):
    """Every entry below folder: its kind, permission bits, owner and bytes
    (a link's target); FIFOs are not opened."""
    found = {}
    for root, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(root, name)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            elif stat.S_ISLNK(st.st_mode):
                content = os.readlink(path)
            else:
                content = None
            found[os.path.relpath(path, folder)] = (stat.S_IFMT(st.st_mode),
                                                     stat.S_IMODE(st.st_mode), st.st_uid,
                                                     content)
    return found


def temporaries(folder):
    return [n for n in os.listdir(folder) if n.startswith(".drel2c-")]


def unnamed_files_work(folder):
    try:
        os.close(os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o600))
        return True
    except (AttributeError, OSError):
        return False


class Timeout(Exception):
    pass


def on_alarm(signum, frame):
    raise Timeout()


class OutputStep(unittest.TestCase):
    def run_case(self, case, folder):
        env = dict(os.environ)
        preexec = case.preexec
        if case.as_nobody and os.geteuid() == 0:
            preexec = drop_to_nobody
        if case.send is not None:
            env["LD_PRELOAD"] = STOP_AT_WRITE
            env["DREL2C_STOP_AT_WRITE"] = "1"
            if case.named:
                env["DREL2C_NO_UNNAMED"] = "1"
            # A sanitizer build wants its own runtime first; the stop needs ours.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        executable = PRELOADABLE_TOOL if case.send is not None else TOOL
        tool = subprocess.Popen(["drel2c"] + case.args, executable=executable, cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=preexec)
        if case.send is not None:
            _, status = os.waitpid(tool.pid, os.WUNTRACED)
            self.assertTrue(os.WIFSTOPPED(status), "the tool did not stop at its first write")
            # Stopped in the middle of the write: a named file stands beside
            # the target, or the file has no name yet.
            named = case.named or not unnamed_files_work(folder)
            self.assertEqual(bool(temporaries(folder)), named, os.listdir(folder))
            os.kill(tool.pid, case.send)
            os.kill(tool.pid, signal.SIGCONT)
        if case.read_then_close:
            # Take one byte, so the tool is surely writing, then go away.
            signal.signal(signal.SIGALRM, on_alarm)
            signal.alarm(60)
            try:
                reader = os.open(os.path.join(folder, case.read_then_close), os.O_RDONLY)
                os.read(reader, 1)
                os.close(reader)
            finally:
                signal.alarm(0)
        out, err = tool.communicate(timeout=120)
        return tool.returncode, out, without_warnings(err)

    def test_cases(self):
        for case in CASES:
            with self.subTest(case.title):
                if case.needs_root and os.geteuid() != 0:
                    self.skipTest("needs root to act as another user")
                folder = tempfile.mkdtemp(prefix="output_test.")
                try:
                    if case.needs_unnamed and not unnamed_files_work(folder):
                        self.skipTest("the file system of %s has no unnamed files" % folder)
                    case.setup(folder)
                    before = snapshot(folder)
                    status, out, err = self.run_case(case, folder)
                    self.assertEqual((status, out, err), (case.status, b"", case.stderr))
                    self.assertEqual(snapshot(folder), before)
                finally:
                    os.chmod(folder, 0o700)
                    shutil.rmtree(folder)


def main():
    global TOOL, PRELOADABLE_TOOL, STOP_AT_WRITE
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--preloadable-tool", required=True)
    parser.add_argument("--stop-at-write", required=True)
    options, rest = parser.parse_known_args()
    STOP_AT_WRITE = os.path.abspath(options.stop_at_write)
    # The checkout may lie where another user cannot reach; a copy can be run
    # by anyone.
    place = tempfile.mkdtemp(prefix="output_test_tool.")
    os.chmod(place, 0o755)
    TOOL = os.path.join(place, "drel2c")
    PRELOADABLE_TOOL = os.path.join(place, "drel2c_preloadable")
    for source, copy in ((options.tool, TOOL), (options.preloadable_tool, PRELOADABLE_TOOL)):
        shutil.copy(source, copy)
        os.chmod(copy, 0o755)
    try:
        run = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    finally:
        shutil.rmtree(place)
    sys.exit(0 if run.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
