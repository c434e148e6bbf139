#!/usr/bin/env python3
"""The output step of drel2c, run end to end, where it can go wrong.

One table of cases. Each case prepares a folder, runs the tool in it (with a
file size limit, with a reader of its output pipe that goes away, stopped at
its first file write and then sent a signal, as another user, short of
memory, or with its output or standard output somewhere other than a regular
file), and checks four things: the exit status (or the signal the tool died
of), standard error, the exact bytes that reached the place the output went
to (none, unless the case says so), and that the folder holds exactly what it
held before, byte for byte.
"""
import argparse
import errno
import os
import re
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tool_output import read_to_end, resource_database, without_warnings  # noqa: E402

TOOL = None        # a copy of the tool that any user may run
STOP_AT_WRITE = None
FAIL_ALLOCATIONS = None
PRELOADABLE_TOOL = None  # the same, linked dynamically, for the preloaded libraries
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


def empty_resource_database(folder):
    put(folder, {"empty.prc": b"Empty".ljust(32, b"\0") + struct.pack(">H", 1) + bytes(44)})


def three_resources(folder):
    """A resource database of three resources, to extract."""
    resources = [(b"tFRM", 1000, b"form" * 100), (b"MBAR", 1000, b"menu"), (b"Talt", 5, b"alert")]
    offset = 78 + 10 * len(resources)
    elements = b""
    for rtype, rid, data in resources:
        elements += struct.pack(">4sHI", rtype, rid, offset)
        offset += len(data)
    header = b"Three".ljust(32, b"\0") + struct.pack(">H", 1) + bytes(26) + b"rsrcpRES" + \
        bytes(8) + struct.pack(">H", len(resources))
    put(folder, {"three.ro": header + elements + b"".join(d for _, _, d in resources)})


def source_only(folder):
    put(folder, {"a.lua": SOURCE})


def pipe_output(folder):
    put(folder, {"a.lua": SOURCE, "Tbig0001.bin": b"1" * BIG, "Tbig0002.bin": b"2" * BIG})
    os.mkfifo(os.path.join(folder, "pipe"))


def linked_inputs(folder):
    put(folder, {"a.lua": SOURCE, "Tdat0001.bin": b"data"})
    os.symlink("a.lua", os.path.join(folder, "link.prc"))
    os.link(os.path.join(folder, "Tdat0001.bin"), os.path.join(folder, "hard.prc"))


def resource_folder(folder):
    """A -res folder of two resource files: one the output links to, one that
    links to the output."""
    put(folder, {"a.lua": SOURCE, "out.prc": OLD})
    os.mkdir(os.path.join(folder, "res"))
    put(folder, {"res/tSTR0001.bin": b"string\0"})
    os.symlink("res/tSTR0001.bin", os.path.join(folder, "sl.prc"))
    os.symlink("../out.prc", os.path.join(folder, "res", "tSTR0002.bin"))
    os.link(os.path.join(folder, "res", "tSTR0001.bin"), os.path.join(folder, "hard.prc"))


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


def png_file(width, height):
    """An RGBA picture of 8 bits a sample, written by hand."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((x * y) % 256 for x in range(4 * width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def pictures(folder):
    """A picture whose pixels take 160,000 bytes, and one of the same name's
    length that needs next to nothing, and an old database."""
    old_database(folder)
    put(folder, {"b200@2x.png": png_file(200, 200), "tiny@2x.png": png_file(2, 2)})


def big_picture_args(name="b200@2x.png"):
    return ["-bitmap", "Tbmp0001=" + name, "a.lua"]


def make_fifo(folder):
    source_only(folder)
    os.mkfifo(os.path.join(folder, "fifo"))


def small_file_limit():
    # The tool itself must turn the signal of the limit into a failed write.
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


def drop_to_nobody():
    os.setgid(NOBODY)
    os.setuid(NOBODY)


# An address-space limit just large enough for a run with the tiny picture,
# found once; the same run with the big picture must then run out of memory
# in decoding it, since everything before is the same.
ADDRESS_SPACE = []


def run_limited(folder, args, limit):
    def limit_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return subprocess.run(["drel2c"] + args, executable=TOOL, cwd=folder, capture_output=True,
                          preexec_fn=limit_address_space).returncode


def address_space_for_tiny_picture():
    if not ADDRESS_SPACE:
        folder = tempfile.mkdtemp(prefix="output_test_limit.")
        try:
            pictures(folder)
            low, high = 1 << 18, 1 << 28  # fails, works
            if run_limited(folder, big_picture_args("tiny@2x.png"), high) != 0:
                raise AssertionError("the tool fails even with %d bytes of address space" % high)
            while high - low > 4096:
                middle = (low + high) // 2
                if run_limited(folder, big_picture_args("tiny@2x.png"), middle) == 0:
                    high = middle
                else:
                    low = middle
            ADDRESS_SPACE.append(high)
        finally:
            shutil.rmtree(folder)
    return ADDRESS_SPACE[0]


def address_space_limit():
    limit = address_space_for_tiny_picture()
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def sanitized(path):
    """Whether the tool is built with AddressSanitizer."""
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


# What reached the place the output went to: the parts in order, DATABASE
# standing for the database the run writes and VERSION for the version lines.
DATABASE = "database"
VERSION = "version lines"
HEADER = b"header\n"
LOG = b"an older log line\n"


class Case:
    def __init__(self, title, args, setup, status, stderr=b"", preexec=None, send=None,
                 named=False, read_then_close=None, as_nobody=False, needs_root=False,
                 needs_unnamed=False, fail_allocations=None, stdout_to="pipe", lands=(),
                 fifo=None, unsanitized=False, extracts=False):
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
        self.fail_allocations = fail_allocations  # the preload's settings
        # Standard output: "pipe" (read by the test), "file" (holding HEADER,
        # as after "echo header" in "{ ...; } > file"), "append" (holding LOG,
        # opened with >>), "deleted" (as "file", then removed), "terminal"
        # (a pty in raw mode), "read-only", "full" (/dev/full) or "closed".
        self.stdout_to = stdout_to
        self.lands = list(lands)  # what must reach standard output, or the FIFO
        self.fifo = fifo  # a FIFO of the folder that the test reads to its end
        # Only the tool without AddressSanitizer can run it: the sanitizer's
        # allocator takes no preloaded malloc, and it needs more address
        # space than a limit leaves.
        self.unsanitized = unsanitized
        # -extract: several new files, none of them beside a target.
        self.extracts = extracts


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
    Case("output is a file of a -res folder", ["-o", "res/tSTR0001.bin", "-res", "res", "a.lua"],
         resource_folder, 1, same_file("res/tSTR0001.bin", "res/tSTR0001.bin")),
    Case("output links into a -res folder", ["-o", "sl.prc", "-res", "res/", "a.lua"],
         resource_folder, 1, same_file("sl.prc", "res/tSTR0001.bin")),
    Case("output is a hard link of a -res folder's file", ["-o", "hard.prc", "-res", "res", "a.lua"],
         resource_folder, 1, same_file("hard.prc", "res/tSTR0001.bin")),
    Case("a -res folder's file links to the output", ["-o", "out.prc", "-res", "res", "a.lua"],
         resource_folder, 1, same_file("out.prc", "res/tSTR0002.bin")),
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

# Outputs that are not regular files are written directly, without a
# temporary file or a rename; the process's own descriptors are written from
# where they stand.
CASES += [
    Case("/dev/stdout, a pipe", ["-o", "/dev/stdout", "a.lua"], source_only, 0,
         lands=[DATABASE]),
    Case("/dev/stdout, a file opened with >", ["-o", "/dev/stdout", "a.lua"], source_only, 0,
         stdout_to="file", lands=[HEADER, DATABASE]),
    Case("/dev/stdout, a file opened with >>", ["-o", "/dev/stdout", "a.lua"], source_only, 0,
         stdout_to="append", lands=[LOG, DATABASE]),
    Case("/dev/stdout, a deleted file", ["-o", "/dev/stdout", "a.lua"], source_only, 0,
         stdout_to="deleted", lands=[HEADER, DATABASE]),
    Case("/dev/fd/1, a file opened with >", ["-o", "/dev/fd/1", "a.lua"], source_only, 0,
         stdout_to="file", lands=[HEADER, DATABASE]),
    Case("/proc/self/fd/1, a file opened with >>", ["-o", "/proc/self/fd/1", "a.lua"],
         source_only, 0, stdout_to="append", lands=[LOG, DATABASE]),
    Case("/dev/stdout, a terminal", ["-o", "/dev/stdout", "a.lua"], source_only, 0,
         stdout_to="terminal", lands=[DATABASE]),
    Case("a FIFO", ["-o", "fifo", "a.lua"], make_fifo, 0, fifo="fifo", lands=[DATABASE]),
    Case("/dev/stdout behind the version lines", ["-v", "-o", "/dev/stdout", "a.lua"],
         source_only, 0, stdout_to="file", lands=[HEADER, VERSION, DATABASE]),
    Case("/dev/stdout, a run that fails before the write",
         ["-o", "/dev/stdout", "a.lua", "Miss0001.bin"], source_only, 1,
         fatal('Can not open resource "Miss0001.bin": No such file or directory'),
         stdout_to="file", lands=[HEADER]),
    Case("/dev/stdout, open for reading only", ["-o", "/dev/stdout", "a.lua"], source_only, 1,
         cannot_create("/dev/stdout", "Bad file descriptor"), stdout_to="read-only",
         lands=[HEADER]),
    Case("/dev/fd/N, not open", ["-o", "/dev/fd/9", "a.lua"], source_only, 1,
         cannot_create("/dev/fd/9", "Bad file descriptor")),
    Case("/dev/stdout, closed", ["-o", "/dev/stdout", "a.lua"], source_only, 1,
         cannot_create("/dev/stdout", "Bad file descriptor"), stdout_to="closed"),
    Case("standard output closed, with nothing to print", ["-o", "/dev/null", "a.lua"],
         source_only, 0, stdout_to="closed"),
]

# Standard output that cannot be written: the listing's failure is found
# before packaging, so no database follows it.
CASES += [
    Case("-l -p, standard output full", ["-l", "-p", "a.lua"], source_only, 1,
         fatal("Can not write the listing: No space left on device"), stdout_to="full"),
    Case("-l and a database, standard output full", ["-l", "a.lua"], old_database, 1,
         fatal("Can not write the listing: No space left on device"), stdout_to="full"),
    Case("-v and a database, standard output full", ["-v", "a.lua"], old_database, 1,
         fatal("Can not write the version lines: No space left on device"), stdout_to="full"),
    Case("-info, standard output full", ["-info", "empty.prc"], empty_resource_database, 1,
         fatal("Can not write the description: No space left on device"), stdout_to="full"),
    Case("-v alone, standard output full", ["-v"], old_database, 1,
         fatal("Can not write the version lines: No space left on device"), stdout_to="full"),
]

# Memory that runs out outside the Lua library.
NOT_ENOUGH_MEMORY = fatal("not enough memory")
CASES += [
    Case("the picture's pixels, no memory", big_picture_args(), pictures, 1, NOT_ENOUGH_MEMORY,
         fail_allocations={"DREL2C_FAIL_ALLOCATIONS_FROM": "150000"}, unsanitized=True),
    # 7160 bytes: zlib's inflate state, taken through libpng's allocator.
    Case("libpng's memory, none", big_picture_args(), pictures, 1, NOT_ENOUGH_MEMORY,
         fail_allocations={"DREL2C_FAIL_ALLOCATIONS_OF": "7160"}, unsanitized=True),
    Case("a picture under an address-space limit", big_picture_args(), pictures, 1,
         NOT_ENOUGH_MEMORY, preexec=address_space_limit, unsanitized=True),
]

for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    CASES += [
        Case("%s while replacing" % sig.name, ["a.lua"], old_database, -sig, send=sig),
        Case("%s while replacing through a named file" % sig.name, ["a.lua"], old_database,
             -sig, send=sig, named=True),
        Case("%s while writing a new named file" % sig.name, ["a.lua"], source_only, -sig,
             send=sig, named=True),
        Case("%s while writing a new file" % sig.name, ["a.lua"], source_only, -sig, send=sig),
        # Stopped at its first file, -extract writes no more and removes what it made.
        Case("%s while extracting" % sig.name, ["-extract", "out/res", "three.ro"],
             three_resources, -sig, send=sig, extracts=True),
    ]

CASES += [
    Case("file size limit while extracting", ["-extract", "out", "three.ro"], three_resources, 1,
         fatal('Can not write "out/tFRM03e8.bin": File too large'),
         preexec=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))),
]


# Standard output and standard error where their writes fail: files under the
# size limit, a pipe without a reader, a full device. The run ends with status
# 1 and the reason the system gave, never killed by SIGXFSZ; what fits in a
# file under the limit is the start of what the run prints without it.
LIMIT = 4096
FULL = "full"
NO_READER = "pipe without a reader"
SLOW_READER = "non-blocking pipe, slow reader"


def long_source(folder):
    """A source whose listing is far longer than the limit and than the
    listing's own buffer, and which has no function but main (so one address);
    resources that make a database larger than a pipe holds; and a
    program that prints more than that."""
    put(folder, {"big.lua": b"".join(b"x%d = %d\n" % (i, i) for i in range(4000)),
                 "bad.lua": b"x = = 1\n", "Tbig0001.bin": bytes(range(256)) * 256,
                 "Tbig0002.bin": bytes(range(255, -1, -1)) * 256, "small.lua": SOURCE,
                 "print.lua": b"for i = 1, 20000 do print(i, string.rep('-', 20)) end\n"})


def many_resources(folder):
    """A database of 300 resources: its description is longer than the limit."""
    entries = [(b"Data", i, b"d") for i in range(300)]
    put(folder, {"many.prc": resource_database(entries, b"Many")})


def file_size_limit():
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


def sigpipe_ignored():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


class StreamCase:
    def __init__(self, title, args, stdout, status, message=b"", stderr_fill=None,
                 preexec=file_size_limit, setup=long_source):
        self.title = title
        self.args = args
        self.setup = setup
        # Standard output: a file already holding this many bytes, FULL,
        # NO_READER, SLOW_READER (a pipe left non-blocking, as a parent may
        # leave it, whose reader starts late and takes little at a time), or
        # None for /dev/null.
        self.stdout = stdout
        self.status = status  # negative: the signal the tool dies of
        self.message = message  # the line on standard error
        # Standard error: a pipe, or a file already holding this many bytes.
        self.stderr_fill = stderr_fill
        self.preexec = preexec


def cannot_write(what, reason):
    return fatal("Can not write %s: %s" % (what, reason))


STREAM_CASES = [
    StreamCase("-l -p, standard output a file at its size limit", ["-l", "-p", "big.lua"],
               LIMIT - 300, 1, cannot_write("the listing", "File too large")),
    StreamCase("-l and a database, standard output at its limit", ["-l", "-o", "x.prc", "big.lua"],
               LIMIT - 300, 1, cannot_write("the listing", "File too large")),
    StreamCase("-info, standard output at its limit", ["-info", "many.prc"], LIMIT - 300, 1,
               cannot_write("the description", "File too large"), setup=many_resources),
    StreamCase("-v alone, standard output at its limit", ["-v"], LIMIT - 20, 1,
               cannot_write("the version lines", "File too large")),
    StreamCase("-v -p, standard output at its limit", ["-v", "-p"], LIMIT - 20, 1,
               cannot_write("the version lines", "File too large")),
    StreamCase("the error line, standard error full to its limit", ["-l", "-p", "big.lua"],
               LIMIT - 300, 1, cannot_write("the listing", "File too large"), stderr_fill=LIMIT),
    StreamCase("the error line, cut at the limit of standard error", ["-l", "-p", "big.lua"],
               LIMIT - 300, 1, cannot_write("the listing", "File too large"),
               stderr_fill=LIMIT - 10),
    StreamCase("Lua's message, standard error full to its limit", ["-p", "bad.lua"], None, 1,
               fatal("bad.lua:1: unexpected symbol near `='"), stderr_fill=LIMIT),
    StreamCase("-l -p, a long listing to a full device", ["-l", "-p", "big.lua"], FULL, 1,
               cannot_write("the listing", "No space left on device"), preexec=None),
    StreamCase("-l -p, a pipe without a reader, SIGPIPE ignored", ["-l", "-p", "big.lua"],
               NO_READER, 1, cannot_write("the listing", "Broken pipe"), preexec=sigpipe_ignored),
    StreamCase("-info, a pipe without a reader, SIGPIPE ignored", ["-info", "many.prc"],
               NO_READER, 1, cannot_write("the description", "Broken pipe"),
               preexec=sigpipe_ignored, setup=many_resources),
    StreamCase("-l -p, a pipe without a reader", ["-l", "-p", "big.lua"], NO_READER,
               -signal.SIGPIPE, preexec=None),
    StreamCase("-l -p, a non-blocking pipe read slowly", ["-l", "-p", "big.lua"], SLOW_READER, 0,
               preexec=None),
    StreamCase("-run, a non-blocking pipe read slowly", ["-run", "print.lua"], SLOW_READER, 0,
               preexec=None),
    StreamCase("a database on /dev/stdout, a non-blocking pipe read slowly",
               ["-o", "/dev/stdout", "small.lua", "Tbig0001.bin", "Tbig0002.bin"], SLOW_READER, 0, preexec=None),
]

# Runs whose database is compared byte for byte with another run's.
FIXED_DATES = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")


def read_slowly(reader, into):
    """Reads the pipe to its end, late and a little at a time, so that the
    writer finds it full again and again."""
    time.sleep(0.3)
    while True:
        select.select([reader], [], [])
        data = os.read(reader, 4096)
        if not data:
            return
        into.append(data)
        time.sleep(0.002)


def without_addresses(data):
    return re.sub(rb"0x[0-9a-f]+", b"ADDR", data)


def filled_file(folder, name, fill):
    """A file outside the case's folder holding fill bytes, open for appending."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(b"." * fill)
    return path, os.open(path, os.O_WRONLY | os.O_APPEND)


class StandardStreams(unittest.TestCase):
    def test_cases(self):
        for case in STREAM_CASES:
            with self.subTest(case.title):
                folder = tempfile.mkdtemp(prefix="output_test.")
                streams = tempfile.mkdtemp(prefix="output_test_streams.")
                try:
                    case.setup(folder)
                    # What the run prints when nothing stands in its way.
                    unlimited = subprocess.run(["drel2c"] + case.args, executable=TOOL, cwd=folder,
                                               capture_output=True, env=FIXED_DATES)
                    for name in os.listdir(folder):
                        if name.endswith(".prc") and name != "many.prc":
                            os.remove(os.path.join(folder, name))
                    before = snapshot(folder)
                    self.run_case(case, folder, streams, unlimited.stdout)
                    self.assertEqual(snapshot(folder), before)
                finally:
                    shutil.rmtree(folder)
                    shutil.rmtree(streams)

    def run_case(self, case, folder, streams, unlimited_stdout):
        if case.stdout == FULL:
            stdout = os.open("/dev/full", os.O_WRONLY)
        elif case.stdout == NO_READER:
            reader, stdout = os.pipe()
            os.close(reader)
        elif case.stdout == SLOW_READER:
            reader, stdout = os.pipe()
            os.set_blocking(stdout, False)
            landed_parts = []
            slow_reader = threading.Thread(target=read_slowly, args=(reader, landed_parts))
            slow_reader.start()
        elif case.stdout is None:
            stdout = os.open(os.devnull, os.O_WRONLY)
        else:
            stdout_path, stdout = filled_file(streams, "stdout", case.stdout)
        stderr = subprocess.PIPE
        if case.stderr_fill is not None:
            stderr_path, stderr = filled_file(streams, "stderr", case.stderr_fill)
        try:
            done = subprocess.run(["drel2c"] + case.args, executable=TOOL, cwd=folder,
                                  stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                  preexec_fn=case.preexec, env=FIXED_DATES)
        finally:
            os.close(stdout)
            if case.stderr_fill is not None:
                os.close(stderr)
            if case.stdout == SLOW_READER:
                slow_reader.join()
                os.close(reader)
        self.assertEqual(done.returncode, case.status)
        if case.stderr_fill is None:
            self.assertEqual(without_warnings(done.stderr), case.message)
        else:
            with open(stderr_path, "rb") as f:
                self.assertEqual(f.read(), b"." * case.stderr_fill +
                                 case.message[:LIMIT - case.stderr_fill])
        if isinstance(case.stdout, int):
            with open(stdout_path, "rb") as f:
                landed = f.read()
            # The cut lies past the listing's one address.
            fits = LIMIT - case.stdout
            self.assertEqual(len(landed), LIMIT)
            self.assertGreater(len(unlimited_stdout), fits)
            landed = without_addresses(landed[case.stdout:])
            self.assertEqual(landed, without_addresses(unlimited_stdout)[:len(landed)])
        if case.stdout == SLOW_READER:
            # All of it, though the pipe was full again and again.
            self.assertGreater(len(unlimited_stdout), 2 * 65536)
            self.assertEqual(without_addresses(b"".join(landed_parts)),
                             without_addresses(unlimited_stdout))


def least_address_space(folder, args):
    """The smallest address-space limit (to 4 KiB) under which the run ends
    with status 0."""
    low, high = 1 << 18, 1 << 28  # fails, works
    if run_limited(folder, args, high) != 0:
        raise AssertionError("%s fails even with %d bytes of address space" % (args, high))
    while high - low > 4096:
        middle = (low + high) // 2
        if run_limited(folder, args, middle) == 0:
            high = middle
        else:
            low = middle
    return high


class MemoryRunsOut(unittest.TestCase):
    def test_every_address_space_limit_ends_with_a_message(self):
        """From the least limit under which the tool starts at all (below it
        the C library's start-up fails) to the least one that compiles and
        writes, every run ends with status 0, or status 1 and the message:
        never silently and never by a signal, wherever the memory runs out
        (the compile, its message, the main function, the database)."""
        if sanitized(TOOL):
            self.skipTest("AddressSanitizer needs more address space than a limit leaves")
        folder = tempfile.mkdtemp(prefix="output_test_memory.")
        try:
            put(folder, {"a.lua": b"".join(b"s%d = 'string %d'\n" % (i, i) for i in range(1500)),
                         "b.lua": SOURCE})
            args = ["-s", "-o", "x.prc", "a.lua", "b.lua"]
            low = least_address_space(folder, ["-v"])
            high = least_address_space(folder, args)
            self.assertGreater(high, low)
            os.remove(os.path.join(folder, "x.prc"))
            step = max(4096, (high - low) // 60 // 4096 * 4096)
            # A little above the start-up's least: its needs vary by a page or two.
            for limit in range(low + 16384, high, step):
                with self.subTest(limit=limit):
                    def limit_address_space():
                        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
                    done = subprocess.run(["drel2c"] + args, executable=TOOL, cwd=folder,
                                          capture_output=True, preexec_fn=limit_address_space)
                    if done.returncode == 0:
                        self.assertEqual(done.stderr, b"")
                    else:
                        self.assertEqual((done.returncode, done.stderr), (1, NOT_ENOUGH_MEMORY))
                        self.assertFalse(os.path.exists(os.path.join(folder, "x.prc")))
                if done.returncode == 0:
                    os.remove(os.path.join(folder, "x.prc"))
        finally:
            shutil.rmtree(folder)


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


class StandardOutput:
    """Where a case's standard output goes, and what reached it."""

    def __init__(self, kind, folder):
        self.kind = kind
        self.fd = None
        self.file = None
        self.reader = None
        self.received = []
        if kind == "pipe":
            self.fd = subprocess.PIPE
        elif kind == "closed":
            self.fd = None  # inherited, then closed by preexec
        elif kind == "full":
            self.fd = os.open("/dev/full", os.O_WRONLY)
        elif kind == "terminal":
            master, self.fd = os.openpty()
            tty.setraw(self.fd)  # no newline translation: the bytes as written
            self.reader = threading.Thread(target=read_to_end, args=(master, self.received))
            self.reader.start()
        else:
            # Outside the folder, except the deleted file, which must leave no name.
            place = folder if kind == "deleted" else tempfile.mkdtemp(prefix="output_test_stdout.")
            self.file = os.path.join(place, "gone.out" if kind == "deleted" else "stdout")
            if kind in ("append", "read-only"):
                with open(self.file, "wb") as f:
                    f.write(LOG if kind == "append" else HEADER)
                self.fd = os.open(self.file, os.O_WRONLY | os.O_APPEND if kind == "append"
                                  else os.O_RDONLY)
            else:
                # As the shell opens it, and "echo header" writes to it; the
                # deleted file is read back through the same descriptor.
                access = os.O_RDWR if kind == "deleted" else os.O_WRONLY
                self.fd = os.open(self.file, access | os.O_CREAT | os.O_TRUNC, 0o644)
                os.write(self.fd, HEADER)
            if kind == "deleted":
                os.unlink(self.file)
                self.file = None

    def started(self):
        """The tool holds its own copy now."""
        if self.kind not in ("pipe", "deleted") and isinstance(self.fd, int):
            os.close(self.fd)
            self.fd = None

    def landed(self, captured):
        if self.kind == "pipe":
            return captured
        if self.kind == "terminal":
            self.reader.join(60)
            return b"".join(self.received)
        if self.kind in ("full", "closed"):
            return b""
        if self.kind == "deleted":
            data = os.pread(self.fd, 1 << 20, 0)
            os.close(self.fd)
            return data
        with open(self.file, "rb") as f:
            data = f.read()
        shutil.rmtree(os.path.dirname(self.file))
        return data


class FifoReader:
    """Reads a FIFO of the folder to its end while the tool runs.

    The read end is opened before the tool starts, without waiting for a
    writer, and held until the end is seen: so the tool's open never waits,
    and the test can always tell a reader that is still there from one that
    is done. (Opened in the thread instead, the FIFO could have no reader at
    the moment the test looked, just before the thread opened it or just
    after it closed it.)"""

    def __init__(self, path):
        self.path = path
        self.received = []
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.thread = threading.Thread(target=self.read)
        self.thread.daemon = True
        self.thread.start()

    def read(self):
        # With no writer yet, a read would see an end at once: wait until a
        # writer has written or gone.
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        while True:
            poller.poll()
            data = os.read(self.fd, 65536)
            if not data:
                break
            self.received.append(data)
        os.close(self.fd)

    def landed(self):
        if self.thread.is_alive():
            # The tool may never have opened it: let the reader see an end.
            # No reader any more means it has just seen one.
            try:
                os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError as error:
                if error.errno != errno.ENXIO:
                    raise
        self.thread.join(60)
        return b"".join(self.received)


REFERENCE = {}


def reference_parts():
    """The database of "a.lua" and the version lines, made once."""
    if not REFERENCE:
        folder = tempfile.mkdtemp(prefix="output_test_reference.")
        try:
            source_only(folder)
            subprocess.run(["drel2c", "-o", "ref.prc", "a.lua"], executable=TOOL, cwd=folder,
                           check=True)
            with open(os.path.join(folder, "ref.prc"), "rb") as f:
                REFERENCE[DATABASE] = f.read()
            REFERENCE[VERSION] = subprocess.run(["drel2c", "-v"], executable=TOOL,
                                                capture_output=True, check=True).stdout
        finally:
            shutil.rmtree(folder)
    return REFERENCE


DATES = slice(36, 44)  # the creation and modification dates: the clock's, not the tool's


def expected_and_landed(lands, landed):
    """The parts joined, and what landed with its database dates taken from
    the parts' own places, so that a second's tick does not matter."""
    expected = bytearray()
    landed = bytearray(landed)
    for part in lands:
        if part == DATABASE:
            at = len(expected)
            expected += reference_parts()[DATABASE]
            if len(landed) >= at + DATES.stop:
                landed[at + DATES.start:at + DATES.stop] = expected[at + DATES.start:at + DATES.stop]
        elif part == VERSION:
            expected += reference_parts()[VERSION]
        else:
            expected += part
    return bytes(expected), bytes(landed)


class OutputStep(unittest.TestCase):
    def run_case(self, case, folder, stdout):
        env = dict(os.environ)
        preexec = case.preexec
        if case.as_nobody and os.geteuid() == 0:
            preexec = drop_to_nobody
        if case.stdout_to == "closed":
            preexec = lambda: os.close(1)
        preloaded = case.send is not None or case.fail_allocations
        if case.send is not None:
            env["LD_PRELOAD"] = STOP_AT_WRITE
            env["DREL2C_STOP_AT_WRITE"] = "1"
            if case.named:
                env["DREL2C_NO_UNNAMED"] = "1"
        if case.fail_allocations:
            env["LD_PRELOAD"] = FAIL_ALLOCATIONS
            env.update(case.fail_allocations)
        if preloaded:
            # A sanitizer build wants its own runtime first; the preload needs ours.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        executable = PRELOADABLE_TOOL if preloaded else TOOL
        fifo = FifoReader(os.path.join(folder, case.fifo)) if case.fifo else None
        tool = subprocess.Popen(["drel2c"] + case.args, executable=executable, cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, stdout=stdout.fd,
                                stderr=subprocess.PIPE, preexec_fn=preexec)
        stdout.started()
        if case.send is not None:
            _, status = os.waitpid(tool.pid, os.WUNTRACED)
            self.assertTrue(os.WIFSTOPPED(status), "the tool did not stop at its first write")
            # Stopped in the middle of the write: a named file stands beside
            # the target, or the file has no name yet.
            named = (case.named or not unnamed_files_work(folder)) and not case.extracts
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
        landed = fifo.landed() if fifo else stdout.landed(out)
        if fifo:
            self.assertEqual(stdout.landed(out), b"")
        return tool.returncode, landed, without_warnings(err)

    def test_cases(self):
        for case in CASES:
            with self.subTest(case.title):
                if case.needs_root and os.geteuid() != 0:
                    self.skipTest("needs root to act as another user")
                if case.unsanitized and sanitized(TOOL):
                    self.skipTest("AddressSanitizer brings its own allocator")
                folder = tempfile.mkdtemp(prefix="output_test.")
                try:
                    if case.needs_unnamed and not unnamed_files_work(folder):
                        self.skipTest("the file system of %s has no unnamed files" % folder)
                    case.setup(folder)
                    stdout = StandardOutput(case.stdout_to, folder)
                    before = snapshot(folder)
                    status, landed, err = self.run_case(case, folder, stdout)
                    expected, landed = expected_and_landed(case.lands, landed)
                    self.assertEqual((status, err), (case.status, case.stderr))
                    self.assertEqual(landed, expected)
                    self.assertEqual(snapshot(folder), before)
                finally:
                    os.chmod(folder, 0o700)
                    shutil.rmtree(folder)


def many_strings(folder):
    """A source of 50,000 distinct short strings and a few long ones: the string
    table grows seven times, and long strings take blocks of their own."""
    items = [b'"s%d"' % i for i in range(50000)]
    items[::10000] = [b'"%s"' % (b"L%d" % i * 4000) for i in range(5)]
    lines = [b", ".join(items[i:i + 10]) for i in range(0, len(items), 10)]
    put(folder, {"strs.lua": b"local t = {\n" + b",\n".join(lines) + b"\n}\n"})


# Where a failed allocation may end a compile: the message that says so (for
# the Lua state, or any other memory), or the Lua library's own "cannot read"
# when the file's stream cannot be made.
MEMORY_ENDINGS = (b"drel2c: not enough memory\n",
                  b"drel2c: cannot create the Lua state: not enough memory\n",
                  b"drel2c: cannot read strs.lua: Cannot allocate memory\n")


def small_project(folder):
    """A build of every kind of input over an older database: a source, a
    resource file, a picture and a -res folder."""
    pictures(folder)
    put(folder, {"a.lua": b'local s = {"a", "b"}\nfunction f(x) return s[x] end\n',
                 "Tdat0001.bin": b"data", "out.prc": OLD})
    os.mkdir(os.path.join(folder, "res"))
    put(folder, {"res/tSTR0001.bin": b"string\0"})


ADDRESSES = re.compile(rb"0x[0-9a-f]+")


class EveryAllocation(unittest.TestCase):
    """Each allocation of a run fails in turn, the others succeed: the run
    succeeds (an allocation that only trims a block, or the stack's bounds)
    or ends with status 1, a message and nothing changed; never by a signal,
    with a damaged table or with a file left behind."""

    def run_tool(self, folder, args, settings):
        env = dict(os.environ, LD_PRELOAD=FAIL_ALLOCATIONS, **settings)
        return subprocess.run(["drel2c"] + args, executable=PRELOADABLE_TOOL, cwd=folder,
                              env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)

    def fail_each(self, setup, args, check_failure):
        if sanitized(TOOL):
            self.skipTest("AddressSanitizer brings its own allocator")
        folder = tempfile.mkdtemp(prefix="output_test_allocations.")
        counts = tempfile.mkdtemp(prefix="output_test_counts.")
        try:
            setup(folder)
            before = snapshot(folder)
            count_file = os.path.join(counts, "count")
            counted = self.run_tool(folder, args, {"DREL2C_COUNT_ALLOCATIONS_INTO": count_file})
            self.assertEqual((counted.returncode, counted.stderr), (0, b""))
            printed = ADDRESSES.sub(b"0x?", counted.stdout)
            succeeded = snapshot(folder)
            with open(count_file) as f:
                count = int(f.read())
            for number in range(1, count + 1):
                shutil.rmtree(folder)
                os.mkdir(folder)
                setup(folder)
                run = self.run_tool(folder, args, {"DREL2C_FAIL_ALLOCATION_NUMBER": str(number)})
                outcome = (run.returncode, without_warnings(run.stderr))
                with self.subTest(allocation=number):
                    if run.returncode == 0:
                        self.assertEqual(outcome, (0, b""))
                        self.assertEqual(ADDRESSES.sub(b"0x?", run.stdout), printed)
                        self.assertEqual(snapshot(folder).keys(), succeeded.keys())
                    else:
                        self.assertEqual(run.returncode, 1, outcome)
                        check_failure(outcome[1])
                        self.assertEqual(snapshot(folder), before)
        finally:
            shutil.rmtree(folder)
            shutil.rmtree(counts)

    def test_compile_of_many_distinct_strings(self):
        self.fail_each(many_strings, ["-p", "strs.lua"],
                       lambda stderr: self.assertIn(stderr, MEMORY_ENDINGS))

    def one_line_on_memory(self, stderr):
        self.assertEqual(stderr.count(b"\n"), 1, stderr)
        self.assertTrue(stderr.startswith(b"drel2c: "), stderr)
        self.assertIn(b"memory", stderr.lower(), stderr)

    def test_build_of_every_kind_of_input(self):
        self.fail_each(small_project, ["-o", "out.prc", "-bitmap", "Tbmp0001=tiny@2x.png", "-res",
                                       "res", "a.lua", "Tdat0001.bin"], self.one_line_on_memory)

    def test_description_and_listing(self):
        # Memory that runs out is no fault of the chunk: the description must
        # not call it damaged, nor the listing be missing from a run that
        # succeeds.
        def database(folder):
            small_project(folder)
            subprocess.run(["drel2c", "-o", "app.prc", "-bitmap", "Tbmp0001=tiny@2x.png",
                            "a.lua", "Tdat0001.bin"], executable=TOOL, cwd=folder, check=True,
                           env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))

        self.fail_each(database, ["-info", "-l", "app.prc"], self.one_line_on_memory)


def main():
    global TOOL, PRELOADABLE_TOOL, STOP_AT_WRITE, FAIL_ALLOCATIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--preloadable-tool", required=True)
    parser.add_argument("--stop-at-write", required=True)
    parser.add_argument("--fail-allocations", required=True)
    options, rest = parser.parse_known_args()
    STOP_AT_WRITE = os.path.abspath(options.stop_at_write)
    FAIL_ALLOCATIONS = os.path.abspath(options.fail_allocations)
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
