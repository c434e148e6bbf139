#!/usr/bin/env python3
"""End-to-end runs of drel2c's packaging step.

Each case runs the built tool in a fresh folder on a command line without Lua
sources, so the chunk is the empty combined main function. Every database
written is read twice: by the parser below and by Debian's Palm::PDB (through
tests/prc/palm_dump.pl); both views must agree, and must match the expected
resource set.
"""
import argparse
import os
import re
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tool_output import (DIGITS, FOLDER, LENGTH, LETTERS, RESERVED, SUFFIX,  # noqa: E402
                         invalid_resource, without_warnings)

OPTIONS = None
ARRAYS = {}  # (type, id) -> the launcher template and default icon bytes
HEADER_SIZE = 78
ELEMENT_SIZE = 10
PALM_EPOCH_OFFSET = 2082844800
LUA_SIGNATURE = b"\x1bLua"
NO_TITLE_MARKER = b"\x01\x01\x01\x01"
ADDRESS = re.compile(rb"0x[0-9a-fA-F]+")
RESOURCE_FILE_LIMIT = 65536


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Database:
    """A resource database as its bytes lay it out."""

    def __init__(self, path):
        data = read_bytes(path)
        if len(data) < HEADER_SIZE:
            raise AssertionError("%s: shorter than the header" % path)
        self.size = len(data)
        self.name_field = data[:32]
        self.name = data[:32].split(b"\0", 1)[0]
        (self.attributes, self.version, self.ctime, self.mtime, self.baktime, self.modnum,
         self.appinfo, self.sortinfo) = struct.unpack(">HHIIIIII", data[32:60])
        self.type = data[60:64]
        self.creator = data[64:68]
        self.seed, self.next_list, self.count = struct.unpack(">IIH", data[68:78])
        elements = [struct.unpack(">4sHI", data[HEADER_SIZE + ELEMENT_SIZE * i:
                                              HEADER_SIZE + ELEMENT_SIZE * (i + 1)])
                    for i in range(self.count)]
        self.entries = []  # (type, id, offset, data)
        for i, (rtype, rid, offset) in enumerate(elements):
            end = elements[i + 1][2] if i + 1 < len(elements) else len(data)
            self.entries.append((rtype, rid, offset, data[offset:end]))

    def keys(self):
        return [(t, i) for t, i, _, _ in self.entries]

    def data_of(self, rtype, rid):
        found = [d for t, i, _, d in self.entries if (t, i) == (rtype, rid)]
        if len(found) != 1:
            raise AssertionError("%d entries %r %d" % (len(found), rtype, rid))
        return found[0]

    def offset_of(self, rtype, rid):
        return [o for t, i, o, _ in self.entries if (t, i) == (rtype, rid)][0]


def palm_pdb_view(path):
    """The database as Palm::PDB reads it."""
    done = subprocess.run(["perl", OPTIONS.reader, path], capture_output=True)
    if done.returncode != 0:
        raise AssertionError("palm_dump.pl failed: %s" % done.stderr.decode(errors="replace"))
    view = {"resources": []}
    for line in done.stdout.decode().splitlines():
        key, _, value = line.partition(" ")
        if key == "resource":
            rtype, rid, size, hexdata = (value.split(" ") + [""])[:4]
            data = bytes.fromhex(hexdata)
            assert len(data) == int(size)
            view["resources"].append((bytes.fromhex(rtype), int(rid), data))
        else:
            view[key] = value
    return view


def palm_now():
    return (int(time.time()) + PALM_EPOCH_OFFSET) % 2**32


class PackageTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="package_test.")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, files):
        for name, content in files.items():
            with open(self.path(name), "wb") as f:
                f.write(content)

    def run_tool(self, *args, preexec_fn=None, env=None):
        # The time limit turns a run that hangs into a failure.
        done = subprocess.run(["drel2c", *args], executable=OPTIONS.tool, cwd=self.dir,
                              capture_output=True, preexec_fn=preexec_fn,
                              env=dict(os.environ, **(env or {})), timeout=120)
        return done.returncode, done.stdout, done.stderr

    def build(self, *args, output="DrelApp.prc", warnings=None, env=None, date=None,
              header=(0x0009, 0, 0)):
        """A run that must succeed with exactly these warnings (without a list,
        its warnings are the command-line tests' concern); the written
        database, dated now or at date (a Palm OS date), with the header's
        (attributes, version, modification number)."""
        before = palm_now() if date is None else date
        status, out, err = self.run_tool(*args, env=env)
        after = palm_now() if date is None else date + 1
        if warnings is None:
            err, warnings = without_warnings(err), ()
        expected_err = b"".join(b"drel2c: warning: " + w + b"\n" for w in warnings)
        self.assertEqual((status, out, err), (0, b"", expected_err), args)
        db = Database(self.path(output))
        self.assert_well_formed(db, before, after, header)
        self.assert_reader_agrees(db, self.path(output))
        return db

    def fails(self, args, message, env=None):
        """A run that must fail with message, leaving the folder as it was."""
        before = sorted(os.listdir(self.dir))
        contents = {n: read_bytes(self.path(n)) for n in before
                    if os.path.isfile(self.path(n))}
        status, out, err = self.run_tool(*args, env=env)
        err = without_warnings(err)
        self.assertEqual((status, out, err), (1, b"", b"drel2c: " + message + b"\n"), args)
        self.assertEqual(sorted(os.listdir(self.dir)), before, args)
        for name, content in contents.items():
            self.assertEqual(read_bytes(self.path(name)), content, name)

    def assert_well_formed(self, db, before, after, header):
        if header is not None:
            self.assertEqual((db.attributes, db.version, db.modnum), header)
        self.assertEqual((db.baktime, db.appinfo, db.sortinfo, db.seed, db.next_list), (0,) * 5)
        self.assertEqual(db.ctime, db.mtime)
        # time() reads the kernel's coarse clock, which may lag this process's
        # reading of the fine one by a tick: allow the second before.
        self.assertTrue(before - 1 <= db.ctime <= after, (before, db.ctime, after))
        self.assertEqual(db.name_field[31], 0)
        # The data follows the list at once, each entry behind the previous one.
        offset = HEADER_SIZE + ELEMENT_SIZE * db.count
        for rtype, rid, entry_offset, data in db.entries:
            self.assertEqual(entry_offset, offset, (rtype, rid))
            self.assertGreater(len(data), 0, (rtype, rid))
            offset += len(data)
        self.assertEqual(db.size, offset)
        self.assertTrue(db.data_of(b"LuaP", 1).startswith(LUA_SIGNATURE))

    def assert_reader_agrees(self, db, path):
        view = palm_pdb_view(path)
        self.assertEqual(bytes.fromhex(view["name"]), db.name)
        self.assertEqual(int(view["attributes"], 16), db.attributes)
        self.assertEqual((int(view["version"]), int(view["modnum"])), (db.version, db.modnum))
        self.assertEqual(bytes.fromhex(view["type"]), db.type)
        self.assertEqual(bytes.fromhex(view["creator"]), db.creator)
        self.assertEqual(int(view["ctime"], 16), db.ctime)
        self.assertEqual(int(view["mtime"], 16), db.mtime)
        self.assertEqual(int(view["count"]), db.count)
        self.assertEqual(view["resources"], [(t, i, d) for t, i, _, d in db.entries])

    def assert_application(self, db, chunk, user_resources, icons=None, no_title=False,
                           version=b"1.0"):
        """The resource set of an application, in order, with its bytes."""
        expected = [(b"code", 0, ARRAYS[(b"code", 0)]), (b"code", 1, ARRAYS[(b"code", 1)]),
                    (b"data", 0, ARRAYS[(b"data", 0)]), (b"pref", 0, ARRAYS[(b"pref", 0)]),
                    (b"LuaP", 1, chunk), (b"tver", 1, version + b"\0")]
        if no_title:
            expected.append((b"ScrT", 1, NO_TITLE_MARKER))
        expected += user_resources
        if icons is None:
            icons = [1000, 1001]
        expected += [(b"tAIB", i, ARRAYS[(b"tAIB", i)]) for i in icons]
        self.assertEqual(db.type, b"appl")
        self.assertEqual([(t, i) for t, i, _ in expected], db.keys())
        self.assertEqual(expected, [(t, i, d) for t, i, _, d in db.entries])


class ApplicationAndLibrary(PackageTestCase):
    def test_default_application(self):
        db = self.build("notes.txt")
        chunk = db.data_of(b"LuaP", 1)
        self.assertEqual(db.count, 8)
        self.assert_application(db, chunk, [])
        self.assertEqual((db.name, db.creator), (b"DrelApp", b"DrAp"))
        self.assertEqual(db.entries[0][2] - HEADER_SIZE, 80, "list length")
        self.assertEqual(db.offset_of(b"code", 0), 158)
        self.assertEqual(db.offset_of(b"LuaP", 1), 1451)
        self.assertEqual(db.size, 7463 + len(chunk))
        self.assertEqual(len(ARRAYS[(b"code", 1)]), 1216)
        self.assertEqual(len(ARRAYS[(b"tAIB", 1000)]), 5176)
        self.assertEqual(len(ARRAYS[(b"tAIB", 1001)]), 832)

    def test_library(self):
        db = self.build("-lib", "notes.txt")
        chunk = db.data_of(b"LuaP", 1)
        self.assertEqual(db.type, b"LuaL")
        self.assertEqual(db.keys(), [(b"LuaP", 1), (b"tver", 1)])
        self.assertEqual(db.offset_of(b"LuaP", 1), 98)
        self.assertEqual(db.size, 102 + len(chunk))
        self.assertEqual(db.data_of(b"tver", 1), b"1.0\0")

    def test_same_chunk_in_every_kind(self):
        chunks = {self.build(*args).data_of(b"LuaP", 1)
                  for args in (["notes.txt"], ["-lib", "notes.txt"], ["-nt", "x"])}
        self.assertEqual(len(chunks), 1)

    def test_no_title_marker(self):
        self.put({"Abcd0001.bin": b"user"})
        cases = [
            (["-nt", "notes.txt"], []),
            (["-nt", "Abcd0001.bin"], [(b"Abcd", 1, b"user")]),
            (["-nt", "-nt", "notes.txt"], []),
        ]
        for args, user in cases:
            with self.subTest(args=args):
                db = self.build(*args)
                self.assertEqual(db.count, 9 + len(user))
                self.assert_application(db, db.data_of(b"LuaP", 1), user, no_title=True)
        db = self.build("-lib", "-nt", "notes.txt")
        self.assertEqual(db.keys(), [(b"LuaP", 1), (b"tver", 1)])

    def test_header_settings(self):
        long_name = b"N" * 31
        cases = [
            # (arguments, database name, creator)
            (["-name", "Hello", "-cid", "Hllo"], b"Hello", b"Hllo"),
            (["-cid", "LongCreator"], b"DrelApp", b"Long"),
            (["-cid", "ab"], b"DrelApp", b"ab  "),
            (["-cid", "x"], b"DrelApp", b"x   "),
            (["-name", long_name.decode()], long_name, b"DrAp"),
            (["-name", long_name.decode() + "TAIL"], long_name, b"DrAp"),
            (["-name", "100% %s %n"], b"100% %s %n", b"DrAp"),
        ]
        for args, name, creator in cases:
            with self.subTest(args=args):
                db = self.build(*args, "notes.txt")
                self.assertEqual((db.name, db.creator), (name, creator))
                self.assertEqual(db.name_field, name.ljust(32, b"\0"))

    def test_version_text(self):
        # The text and its zero byte are held to 65,536 bytes, as every resource.
        for text in ["abcd", "1", "2.0 beta %s", "v" * 65535]:
            with self.subTest(length=len(text)):
                db = self.build("-ver", text, "notes.txt")
                self.assertEqual(db.data_of(b"tver", 1), text.encode() + b"\0")
        self.put({"DrelApp.prc": b"the old database"})
        for length in [65536, 70000]:
            with self.subTest(length=length):
                self.fails(["-ver", "v" * length, "notes.txt"],
                           b"Version text of -ver is too long: %d bytes; a resource holds at most "
                           b"65536, the text's closing zero byte included" % length)

    def test_output_name(self):
        db = self.build("-o", "hello.prc", "notes.txt", output="hello.prc")
        self.assertEqual(db.count, 8)
        self.assertFalse(os.path.exists(self.path("DrelApp.prc")))


class ResourceFiles(PackageTestCase):
    A = bytes(range(256)) * 3
    B = b"small icon bytes"

    def test_resource_sets(self):
        a, b = self.A, self.B
        self.put({"tAIB03e8.bin": a, "tAIB03E8.bin": a, "TAIB03e8.bin": a, "tAIB03e9.bin": b,
                  "CODE0001.bin": b"C", "tver0001.bin": b"9.9\0", "Zzzz0001.bin": b"z",
                  "Aaaa0002.bin": b"y", "Idid0000.bin": b"0", "Idid0fFf.bin": b"f",
                  "Idid00Ab.bin": b"g", "Idid3039.bin": b"h", "Idid7FFF.bin": b"i",
                  "Idid8000.bin": b"j", "IdidFFFF.bin": b"k", "Empt03e9.bin": b""})
        cases = [
            # (names, user resources, default icons added)
            (["tAIB03e8.bin"], [(b"tAIB", 1000, a)], [1001]),
            (["tAIB03E8.bin"], [(b"tAIB", 1000, a)], [1001]),
            (["TAIB03e8.bin"], [(b"TAIB", 1000, a)], [1000, 1001]),
            (["tAIB03e9.bin"], [(b"tAIB", 1001, b)], [1000]),
            (["tAIB03e9.bin", "tAIB03e8.bin"], [(b"tAIB", 1001, b), (b"tAIB", 1000, a)], []),
            (["CODE0001.bin"], [(b"CODE", 1, b"C")], None),
            (["Zzzz0001.bin", "Aaaa0002.bin"], [(b"Zzzz", 1, b"z"), (b"Aaaa", 2, b"y")], None),
            (["Idid0000.bin", "Idid0fFf.bin", "Idid00Ab.bin", "Idid3039.bin", "Idid7FFF.bin",
              "Idid8000.bin", "IdidFFFF.bin"],
             [(b"Idid", 0, b"0"), (b"Idid", 4095, b"f"), (b"Idid", 171, b"g"),
              (b"Idid", 12345, b"h"), (b"Idid", 32767, b"i"), (b"Idid", 32768, b"j"),
              (b"Idid", 65535, b"k")], None),
            # Names that are no resource file at all are ignored, wherever they stand.
            (["notes.txt", "Zzzz0001.bin", "-x", "tAIB03e8.BIN", "README", "Aaaa0002.bin"],
             [(b"Zzzz", 1, b"z"), (b"Aaaa", 2, b"y")], None),
            (["--", "-v", "Zzzz0001.bin"], [(b"Zzzz", 1, b"z")], None),
        ]
        for names, user, icons in cases:
            with self.subTest(names=names):
                db = self.build(*names)
                self.assert_application(db, db.data_of(b"LuaP", 1), user, icons)

    def test_empty_file_adds_nothing(self):
        self.put({"tAIB03e9.bin": b"", "Abcd0001.bin": b""})
        db = self.build("tAIB03e9.bin", "Abcd0001.bin")
        self.assert_application(db, db.data_of(b"LuaP", 1), [])

    def test_library_takes_resource_files_and_no_icons(self):
        self.put({"tAIB03e8.bin": self.A})
        db = self.build("-lib", "tAIB03e8.bin")
        self.assertEqual([(t, i) for t, i, _, _ in db.entries],
                         [(b"LuaP", 1), (b"tver", 1), (b"tAIB", 1000)])
        self.assertEqual(db.data_of(b"tAIB", 1000), self.A)

    def test_file_of_up_to_65536_bytes(self):
        content = bytes((i * 7 + i // 256) % 256 for i in range(RESOURCE_FILE_LIMIT + 1))
        self.put({"Long0001.bin": content[:RESOURCE_FILE_LIMIT], "Long0002.bin": content,
                  "DrelApp.prc": b"the old database"})
        db = self.build("-lib", "Long0001.bin")
        self.assertEqual(db.data_of(b"Long", 1), content[:RESOURCE_FILE_LIMIT])
        self.fails(["-lib", "Long0002.bin"],
                   b'Resource file "Long0002.bin" is longer than 65536 bytes, the most a '
                   b'resource holds')

    def test_file_that_arrives_in_pieces_is_read_whole(self):
        # A named pipe whose writer pauses between pieces: one read would get
        # only the first.
        content = bytes(range(256)) * 40
        os.mkfifo(self.path("Pipe0001.bin"))

        def write_slowly():
            with open(self.path("Pipe0001.bin"), "wb", buffering=0) as pipe:
                for start in range(0, len(content), 4096):
                    pipe.write(content[start:start + 4096])
                    time.sleep(0.05)

        writer = threading.Thread(target=write_slowly)
        writer.start()
        try:
            db = self.build("-lib", "Pipe0001.bin")
        finally:
            writer.join()
        self.assertEqual(db.data_of(b"Pipe", 1), content)

    def test_resource_given_twice(self):
        self.put({"tAIB03e8.bin": self.A, "tAIB03E8.bin": self.A, "tver0001.bin": b"9.9\0",
                  "ScrT0001.bin": b"\2\2\2\2", "Zzzz0001.bin": b"z",
                  "DrelApp.prc": b"the old database"})
        cases = [
            (["tver0001.bin"],
             b'Resource "tver" 1 given twice, again by "tver0001.bin", first by -ver'),
            (["Zzzz0001.bin", "Zzzz0001.bin"],
             b'Resource "Zzzz" 1 given twice, again by "Zzzz0001.bin", first by "Zzzz0001.bin"'),
            (["tAIB03e8.bin", "tAIB03E8.bin"],
             b'Resource "tAIB" 1000 given twice, again by "tAIB03E8.bin", first by '
             b'"tAIB03e8.bin"'),
            (["-nt", "ScrT0001.bin"],
             b'Resource "ScrT" 1 given twice, again by "ScrT0001.bin", first by -nt'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.fails(args, message)
        # Without -nt a library has no marker of its own to repeat.
        db = self.build("-lib", "-nt", "ScrT0001.bin")
        self.assertEqual(db.data_of(b"ScrT", 1), b"\2\2\2\2")

    def test_invalid_names(self):
        # Each name with the rule that the second line of the message gives.
        cases = [(b"code0001.bin", RESERVED), (b"LuaP0002.bin", RESERVED),
                 (b"rloc0000.bin", RESERVED), (b"pref0001.bin", RESERVED),
                 (b"data0000.bin", RESERVED), (b"Tbm21000.bin", LETTERS),
                 (b"tAIB03g8.bin", DIGITS), (b"tAIB3e8.bin", LENGTH),
                 (b"./tAIB03e8.bin", FOLDER), (b"tAIB.bin0000", SUFFIX),
                 (b"tAIB03e8.bin ", LENGTH), (b"tAIB 3e8.bin", DIGITS),
                 (b"tAIB+3e8.bin", DIGITS), (b"tAIB0x10.bin", DIGITS),
                 (b"tAI\xe903e8.bin", LETTERS), (b"tA\xc3\xa9B3e8.bin", LETTERS),
                 (b"x.bin", LENGTH), (b"a%sb%n.bin", LENGTH), (b"tAIB03e8.bin.bin", LENGTH),
                 (b"tAIB03e8_bin.bin", LENGTH), (b"tAIB03e8.bin\n", LENGTH)]
        for name, _ in cases:
            if b"/" not in name:
                self.put({name.decode("latin-1"): b"resource"})
        self.put({"tAIB03e8.bin": b"resource", "DrelApp.prc": b"the old database"})
        for name, rule in cases:
            with self.subTest(name=name):
                shown = name.replace(b"\n", b"\\012")  # a control character as \ooo
                self.fails([name], invalid_resource(shown, rule))
        # The first invalid name ends the run, even behind valid ones.
        self.fails([b"tAIB03e8.bin", b"code0001.bin", b"missing.bin"],
                   invalid_resource(b"code0001.bin", RESERVED))

    def test_lua_source_named_like_a_resource(self):
        # Compiled as a source first, then refused as a resource-file name.
        self.put({"x.bin.lua": b"local x = 1\n", "DrelApp.prc": b"the old database"})
        self.fails(["x.bin.lua"], invalid_resource(b"x.bin.lua", LENGTH))

    def test_unreadable_files(self):
        self.put({"DrelApp.prc": b"the old database", "Okay0001.bin": b"ok"})
        os.mkdir(self.path("Fold0001.bin"))
        self.fails(["tAIB03e8.bin"], b'Can not open resource "tAIB03e8.bin": No such file or directory')
        self.fails(["Okay0001.bin", "tAIB03e8.bin"], b'Can not open resource "tAIB03e8.bin": No such file or directory')
        self.fails(["Fold0001.bin"], b'Can not read resource "Fold0001.bin": Is a directory')
        os.symlink("nowhere", self.path("Link0001.bin"))
        self.fails(["Link0001.bin"], b'Can not open resource "Link0001.bin": No such file or directory')


class EntryLimit(PackageTestCase):
    def names(self, count):
        names = ["Many%04x.bin" % i for i in range(count)]
        self.put({n: b"m" for n in names})
        return names

    def test_application_fills_to_1024_entries(self):
        db = self.build(*self.names(1016))
        self.assertEqual(db.count, 1024)
        self.assertEqual(db.keys()[-2:], [(b"tAIB", 1000), (b"tAIB", 1001)])

    def test_library_fills_to_1024_entries(self):
        db = self.build("-lib", *self.names(1022))
        self.assertEqual(db.count, 1024)

    def test_one_more_entry_stops_the_run(self):
        message = b"Too many resources: a database holds at most 1024"
        names = self.names(1023)
        # 1017 files leave no room for the small default icon; 1019 none for a file.
        self.fails(names[:1017], message)
        self.fails(names[:1019], message)
        self.fails(["-lib"] + names[:1023], message)


class OutputFile(PackageTestCase):
    # The one end-to-end case of the atomic replace; the writer's own cases are
    # in tests/prc, the failures of the output step in tests/output.
    def test_existing_file_is_replaced_and_keeps_its_mode(self):
        self.put({"DrelApp.prc": b"old" * 5000})
        os.chmod(self.path("DrelApp.prc"), 0o604)
        db = self.build("notes.txt")
        self.assertEqual(db.count, 8)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("DrelApp.prc")).st_mode), 0o604)
        self.assertEqual(sorted(os.listdir(self.dir)), ["DrelApp.prc"])



def resource_database(resources, attributes=0x0001, name=b"Resources", gap=b"",
                      record=False):
    """The bytes of a Palm database as other tools write one: header, list,
    gap (some writers leave two zero bytes), then the data in list order."""
    element = 8 if record else 10
    offset = HEADER_SIZE + element * len(resources) + len(gap)
    elements = b""
    for rtype, rid, data in resources:
        elements += (struct.pack(">IBBH", offset, 0, 0, 0) if record else
                     struct.pack(">4sHI", rtype, rid, offset))
        offset += len(data)
    header = (name.ljust(32, b"\0") + struct.pack(">HHIIIIII", attributes, 1, 0x7C25B080,
                                                  0x7C25B080, 0, 3, 0, 0) +
              b"rsrcpRES" + struct.pack(">IIH", 0, 0, len(resources)))
    return header + elements + gap + b"".join(data for _, _, data in resources)


def nested_chunk(levels):
    """A Lua 5.0 chunk (little-endian, 4-byte int and size_t) whose main
    function holds a chain of levels nested functions, each made by a CLOSURE
    in the one around it; function n is defined on line n."""
    def text(s):
        return struct.pack("<I", len(s) + 1) + s + b"\0" if s is not None else struct.pack("<I", 0)

    closure, ret = 34, 27 | 1 << 15  # CLOSURE 0 0, RETURN 0 1
    # From the innermost out: a function record holds its nested ones.
    record = b""
    for level in range(levels, -1, -1):
        code = [ret] if level == levels else [closure, ret]
        record = (text(b"=deep" if level == 0 else None) + struct.pack("<iBBBB", level, 0, 0, 0, 2) +
                  struct.pack("<iii", 0, 0, 0) + struct.pack("<i", 0) +  # lines, locals, upvalues, constants
                  struct.pack("<i", 1 if record else 0) + record +
                  struct.pack("<i", len(code)) + b"".join(struct.pack("<I", i) for i in code))
    header = b"\x1bLua\x50\x01\x04\x04\x04\x06\x08\x09\x09\x08" + struct.pack("<d", 3.14159265358979323846e7)
    return header + record


class ResourceSources(PackageTestCase):
    """-res PATH: a folder of resource files or a resource database."""
    FORM, MENU, PICTURE = b"form bytes", b"menu bytes" * 3, bytes(range(200))
    RO = [(b"tFRM", 1000, FORM), (b"MBAR", 1000, MENU), (b"Tbmp", 3000, PICTURE)]

    def folder(self, name, files):
        os.mkdir(self.path(name))
        for entry, content in files.items():
            if content is None:
                os.mkdir(self.path(os.path.join(name, entry)))
            else:
                self.put({os.path.join(name, entry): content})

    def test_entries_that_are_not_regular_files(self):
        # Each FIFO has no writer, so opening it the usual way would wait
        # forever; each is refused, whatever comes before or after it.
        self.folder("fifo", {"tSTR0000.bin": b"before", "tSTR0002.bin": b"after"})
        os.mkfifo(self.path("fifo/tSTR0001.bin"))
        os.mkfifo(self.path("pipe"))
        self.folder("linked", {})
        os.symlink("../pipe", self.path("linked/tSTR0001.bin"))
        self.folder("device", {})
        os.symlink("/dev/zero", self.path("device/tSTR0001.bin"))
        self.put({"a.lua": b"x = 1\n"})
        os.mkfifo(self.path("pipe.ro"))
        cases = [
            (["-res", "fifo", "a.lua"],
             b'Can not read resource "fifo/tSTR0001.bin": it is a pipe, not a regular file'),
            (["-res", "linked", "a.lua"],
             b'Can not read resource "linked/tSTR0001.bin": it is a pipe, not a regular file'),
            (["-res", "device", "a.lua"],
             b'Can not read resource "device/tSTR0001.bin": it is a character device, not a '
             b'regular file'),
            (["-res", "pipe.ro", "a.lua"],
             b'Can not read -res "pipe.ro": it is a pipe, not a regular file'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.fails(args, message)

    def test_sources_and_resource_files_from_pipes(self):
        # Named by the user, a pipe is read once its writer comes, as before:
        # the writer opens it only after the tool has started, and a pipe
        # read before it would read as empty.
        self.put({"a.lua": b"x = 1\n"})
        picture = subprocess.run(["pnmtopng"], input=ppm(20, 10), capture_output=True,
                                 check=True).stdout
        runs = [("pipe.lua", b"x = 'from a pipe'\n", ["-l", "-lib", "pipe.lua"]),
                ("Pipe0001.bin", b"bytes", ["-lib", "a.lua", "Pipe0001.bin"]),
                ("pipe.png", picture, ["-lib", "-bitmap", "Tbmp0001=pipe.png", "a.lua"])]
        for name, data, args in runs:
            with self.subTest(name=name):
                os.mkfifo(self.path(name))

                def write_later():
                    # Without waiting for a reader: one that never comes must
                    # not hold the test.
                    time.sleep(0.5)
                    for _ in range(100):
                        try:
                            pipe = os.open(self.path(name), os.O_WRONLY | os.O_NONBLOCK)
                        except OSError:
                            time.sleep(0.1)
                            continue
                        os.write(pipe, data)
                        os.close(pipe)
                        return

                writer = threading.Thread(target=write_later)
                writer.start()
                try:
                    status, out, err = self.run_tool(*args)
                finally:
                    writer.join()
                self.assertEqual((status, err), (0, b""))
                db = Database(self.path("DrelApp.prc"))
                if name.endswith(".lua"):
                    self.assertIn(b'\t; "from a pipe"', out)
                elif name.endswith(".bin"):
                    self.assertEqual(db.data_of(b"Pipe", 1), b"bytes")
                else:
                    self.assertEqual([(t, i) for t, i, _, _ in db.entries][-1], (b"Tbmp", 1))

    def test_the_inputs_are_real_databases(self):
        # Our own test inputs, as Palm::PDB reads them.
        for gap in (b"", b"\0\0"):
            self.put({"app.ro": resource_database(self.RO, gap=gap)})
            view = palm_pdb_view(self.path("app.ro"))
            self.assertEqual(view["resources"], self.RO)

    def test_good_sources(self):
        self.folder("res", {"tFRM03e8.bin": self.FORM, "MBAR03e8.bin": self.MENU,
                            "Tbmp0bb8.bin": self.PICTURE, "tSTR03e9.bin": b""})
        self.folder("icons", {"tAIB03e9.bin": b"small icon"})
        self.put({"app.ro": resource_database(self.RO), "gap.ro": resource_database(
                      [(b"tSTR", 1, b"s"), (b"Talt", 5, b""), (b"tAIB", 1000, b"large")],
                      gap=b"\0\0"),
                  "empty.ro": resource_database([]), "Abcd0001.bin": b"file"})
        ro = [(t, i, d) for t, i, d in self.RO]
        cases = [
            # (arguments, user resources in order, default icons added)
            (["-res", "res"], [(b"MBAR", 1000, self.MENU), (b"Tbmp", 3000, self.PICTURE),
                               (b"tFRM", 1000, self.FORM)], None),
            (["-res", "res/"], [(b"MBAR", 1000, self.MENU), (b"Tbmp", 3000, self.PICTURE),
                                (b"tFRM", 1000, self.FORM)], None),
            (["-res", "app.ro"], ro, None),
            (["-res", "gap.ro"], [(b"tSTR", 1, b"s"), (b"tAIB", 1000, b"large")], [1001]),
            (["-res", "empty.ro"], [], None),
            (["-res", "icons", "-res", "app.ro"], [(b"tAIB", 1001, b"small icon")] + ro, [1000]),
            (["-res", "app.ro", "Abcd0001.bin"], [(b"Abcd", 1, b"file")] + ro, None),
        ]
        for args, user, icons in cases:
            with self.subTest(args=args):
                db = self.build(*args, "notes.txt")
                self.assert_application(db, db.data_of(b"LuaP", 1), user, icons)
        db = self.build("-lib", "-res", "gap.ro", "x")
        self.assertEqual(db.keys(), [(b"LuaP", 1), (b"tver", 1), (b"tSTR", 1), (b"tAIB", 1000)])

    def test_entries_on_the_limits(self):
        # An empty tver 1 adds nothing, so it does not clash with the tool's
        # own; a tver of another id is the user's; an entry of exactly the
        # limit is whole; a folder named with a slash at its end gives its
        # entries' names with one slash.
        self.folder("edge", {"tver0001.bin": b"", "tver0002.bin": b"2.0",
                             "Long0001.bin": bytes(RESOURCE_FILE_LIMIT), "README": b"notes"})
        self.put({"a.lua": b"x = 1\n"})
        db = self.build("-res", "edge/", "a.lua", warnings=[
            b'"edge/README" is ignored: a -res folder\'s resources are files named TTTTHHHH.bin',
            b'"edge/tver0001.bin" is empty, so it adds no resource'])
        self.assert_application(db, db.data_of(b"LuaP", 1),
                                [(b"Long", 1, bytes(RESOURCE_FILE_LIMIT)), (b"tver", 2, b"2.0")],
                                None)
        self.assertEqual(db.data_of(b"tver", 1), b"1.0\0")
        # The same in a database.
        self.put({"edge.ro": resource_database([(b"tver", 1, b""), (b"tver", 2, b"2.0"),
                                                (b"Long", 1, bytes(RESOURCE_FILE_LIMIT))])})
        db = self.build("-res", "edge.ro", "a.lua", warnings=[
            b'Resource "tver" 1 of "edge.ro" is empty, so it adds no resource'])
        self.assert_application(db, db.data_of(b"LuaP", 1),
                                [(b"tver", 2, b"2.0"), (b"Long", 1, bytes(RESOURCE_FILE_LIMIT))],
                                None)

    def test_after_files_and_pictures(self):
        self.folder("res", {"Zzzz0001.bin": b"z"})
        with open(os.path.join(OPTIONS.pictures, "hello_icon_32x32.png"), "rb") as f:
            self.put({"i.png": f.read(), "Abcd0001.bin": b"a"})
        db = self.build("-res", "res", "-bitmap", "Tbmp0001=i.png", "Abcd0001.bin")
        self.assertEqual(db.keys()[6:], [(b"Abcd", 1), (b"Tbmp", 1), (b"Zzzz", 1),
                                         (b"tAIB", 1000), (b"tAIB", 1001)])

    def test_folder_entries_that_are_no_resources(self):
        self.folder("res", {"README": b"notes", "sub": None, "Tbmp03e8.bin": b"t",
                            "Subf0001.bin": None})
        db = self.build("-res", "res", "x", warnings=[
            b'"x" is ignored: it contains neither ".lua" (a Lua source) nor ".bin" (a resource '
            b'file); if it belongs to the value of "-res", quote the value',
            b'no Lua source is compiled, so the database\'s program does nothing: the sources are '
            b'the leading names that contain ".lua"',
            b'"res/README" is ignored: a -res folder\'s resources are files named TTTTHHHH.bin',
            b'"res/Subf0001.bin" is a folder: the folders inside a -res folder are not entered',
            b'"res/Tbmp03e8.bin" is not a bitmap family (member 0 at offset 0: too short for a '
            b'header: 1 bytes left, 16 needed): it is added as it is, but the device may fail to '
            b'draw it',
            b'"res/sub" is a folder: the folders inside a -res folder are not entered'])
        self.assert_application(db, db.data_of(b"LuaP", 1), [(b"Tbmp", 1000, b"t")])

    def test_warnings_name_the_resource_and_count_the_rest(self):
        def empty(rtype, rid, name):
            return b'Resource "%s" %d of "%s" is empty, so it adds no resource' % (rtype, rid, name)

        def not_family(prefix, fault):
            return (prefix + b' is not a bitmap family (member 0 at offset 0: ' + fault +
                    b'): it is added as it is, but the device may fail to draw it')

        short = b"too short for a header: 1 bytes left, 16 needed"
        self.put({
            "a.lua": b"x = 1\n",
            "allzero.ro": resource_database([(b"tSTR", 1, b""), (b"tSTR", 2, b"")]),
            "many.ro": resource_database([(b"Empt", i, b"") for i in range(10)] +
                                         [(b"Tbmp", i, b"t") for i in range(5)]),
            "all.ro": resource_database([(b"Empt", i, b"") for i in range(65535)]),
        })
        self.folder("res", {"a.txt": b"", "b.txt": b"", "c.txt": b"", "d.txt": b"",
                            "Tbmp0001.bin": b"t", "sub": None})
        runs = [
            (["-res", "allzero.ro"], [empty(b"tSTR", 1, b"allzero.ro"),
                                      empty(b"tSTR", 2, b"allzero.ro")]),
            (["-res", "many.ro"],
             [empty(b"Empt", i, b"many.ro") for i in range(3)] +
             [not_family(b'Resource "Tbmp" %d of "many.ro"' % i, short) for i in range(3)] +
             [b"7 more resources are empty, so they add nothing",
              b'2 more resources of type "tAIB" or "Tbmp" are not bitmap families']),
            # A fourth of a kind is shown itself, at the end.
            (["-res", "res"],
             [not_family(b'"res/Tbmp0001.bin"', short)] +
             [b'"res/%s.txt" is ignored: a -res folder\'s resources are files named '
              b'TTTTHHHH.bin' % name for name in (b"a", b"b", b"c")] +
             [b'"res/sub" is a folder: the folders inside a -res folder are not entered',
              b'"res/d.txt" is ignored: a -res folder\'s resources are files named TTTTHHHH.bin']),
            # One count for the kind over every source.
            (["-res", "allzero.ro", "-res", "all.ro"],
             [empty(b"tSTR", 1, b"allzero.ro"), empty(b"tSTR", 2, b"allzero.ro"),
              empty(b"Empt", 0, b"all.ro"), b"65534 more resources are empty, so they add nothing"]),
        ]
        for args, warnings in runs:
            with self.subTest(args=args):
                self.build("-lib", *args, "a.lua", warnings=warnings)

    def test_refused_sources(self):
        big = bytes(RESOURCE_FILE_LIMIT + 1)
        good = resource_database(self.RO)
        list_end = HEADER_SIZE + 30
        self.put({
            "DrelApp.prc": b"the old database", "Abcd0001.bin": b"a",
            "short.ro": good[:60],
            "list.ro": good[:HEADER_SIZE + 25],
            "outside.ro": good[:HEADER_SIZE + 16] + struct.pack(">I", 90000) + good[HEADER_SIZE + 20:],
            "inside.ro": good[:HEADER_SIZE + 6] + struct.pack(">I", 40) + good[HEADER_SIZE + 10:],
            "overlap.ro": good[:HEADER_SIZE + 26] + struct.pack(">I", list_end) + good[HEADER_SIZE + 30:],
            "chained.ro": good[:72] + b"\0\0\0\1" + good[76:],
            "noname.ro": b"n" * 32 + good[32:],
            "records.ro": resource_database([(b"", 0, b"r")], attributes=0, record=True),
            "code.ro": resource_database([(b"tSTR", 1, b"s"), (b"code", 1, b"c")]),
            "tver.ro": resource_database([(b"tver", 1, b"2.0\0")]),
            "big.ro": resource_database([(b"Tbmp", 1, big)]),
            "twice.ro": resource_database([(b"Abcd", 1, b"again")]),
        })
        self.folder("bad", {"code0001.bin": b"c"})
        self.folder("short", {"x.bin": b"x"})
        self.folder("hex", {"tAIB03g8.bin": b"x"})
        self.folder("vers", {"tver0001.bin": b"3.0\0"})
        self.folder("long", {"Long0001.bin": big})
        self.folder("twice", {"Abcd0001.bin": b"again"})
        cases = [
            (["-res", "missing"], b'Can not read -res "missing": No such file or directory'),
            (["-res", "short.ro"], b'-res "short.ro" is not a Palm database: the file ends at '
                                   b'offset 60, inside the 78-byte header'),
            (["-res", "list.ro"], b'-res "list.ro" is not a Palm database: the entry list of 3 '
                                  b'resources ends at offset 108, past the end of the file at '
                                  b'offset 103'),
            (["-res", "outside.ro"], b'-res "outside.ro" is not a Palm database: the data of '
                                     b'resource 1 at offset 90000 lies outside the file, which '
                                     b'ends at offset %d' % len(good)),
            (["-res", "inside.ro"], b'-res "inside.ro" is not a Palm database: the data of '
                                    b'resource 0 at offset 40 lies inside the header or the '
                                    b'entry list (which end at offset 108)'),
            (["-res", "overlap.ro"], b'-res "overlap.ro" is not a Palm database: the data of '
                                     b'resource 2 at offset 108 overlaps the data of resource 1, '
                                     b'which starts at offset 118'),
            (["-res", "chained.ro"], b'-res "chained.ro" is not a Palm database: the header at '
                                     b'offset 72 chains a second entry list, which a database '
                                     b'file never has'),
            (["-res", "noname.ro"], b'-res "noname.ro" is not a Palm database: the name field '
                                    b'at offset 0 has no closing zero byte'),
            (["-res", "records.ro"], b'-res "records.ro" is a record database: -res takes a '
                                     b'resource database or a folder'),
            (["-res", "code.ro"], b'Resource "code" 1 from "code.ro" has a reserved type'),
            (["-res", "tver.ro"], b'Resource "tver" 1 from "tver.ro" clashes with the tool\'s '
                                  b'own: the version comes from -ver'),
            (["-res", "big.ro"], b'Resource "Tbmp" 1 from "big.ro" is 65537 bytes long, more '
                                 b'than the 65536 a resource holds'),
            (["-res", "bad"], b'Invalid resource "bad/code0001.bin"\ndrel2c: the types code, '
                              b'LuaP, rloc, pref and data are reserved for the launcher and '
                              b'the runtime'),
            (["-res", "short"], b'Invalid resource "short/x.bin"\ndrel2c: a resource file\'s '
                                b'name has the form TTTTHHHH.bin, exactly 12 characters'),
            (["-res", "hex"], b'Invalid resource "hex/tAIB03g8.bin"\ndrel2c: the id, '
                              b'characters 5 to 8 of a resource file\'s name, is four '
                              b'hexadecimal digits (0 to 9, A to F, a to f)'),
            (["-res", "vers"], b'Resource "tver" 1 from "vers/tver0001.bin" clashes with the '
                               b'tool\'s own: the version comes from -ver'),
            (["-res", "long"], b'Resource file "long/Long0001.bin" is longer than 65536 '
                               b'bytes, the most a resource holds'),
            (["-res", "twice.ro", "Abcd0001.bin"],
             b'Resource "Abcd" 1 given twice, again by "twice.ro", first by "Abcd0001.bin"'),
            (["-res", "twice", "-res", "twice.ro"],
             b'Resource "Abcd" 1 given twice, again by "twice.ro", first by '
             b'"twice/Abcd0001.bin"'),
            (["-o", "twice.ro", "-res", "twice.ro"],
             b'Output file "twice.ro" is the same file as the input "twice.ro"'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.fails(args + ["x"], message)

    def test_order_list(self):
        # The list -extract writes: the names it gives first, in its order,
        # then the others in byte order; names it lists that are gone, twice
        # or no resource file are passed over, and the list is no resource.
        self.put({"a.lua": b"x = 1\n"})
        self.folder("res", {"Aaaa0001.bin": b"a", "Bbbb0001.bin": b"b", "Cccc0001.bin": b"c",
                            "Dddd0001.bin": b"d",
                            "resource-order.txt": b"Cccc0001.bin\nGone0001.bin\nAaaa0001.bin\n"
                                                  b"Cccc0001.bin\n\nresource-order.txt\n"
                                                  b"Dddd0001.bin"})
        db = self.build("-lib", "-res", "res", "a.lua", warnings=[])
        self.assertEqual(db.keys()[2:], [(b"Cccc", 1), (b"Aaaa", 1), (b"Dddd", 1), (b"Bbbb", 1)])
        self.folder("bad", {"Aaaa0001.bin": b"a", "resource-order.txt": None})
        self.fails(["-res", "bad", "a.lua"],
                   b'Can not read "bad/resource-order.txt": Is a directory')
        # The list is an input like the files: the output may not replace it.
        self.fails(["-o", "res/resource-order.txt", "-res", "res", "a.lua"],
                   b'Output file "res/resource-order.txt" is the same file as the input '
                   b'"res/resource-order.txt"')
        # Only a listed name may spell a type of other bytes than letters,
        # and only as -extract spells it; a reserved type stays refused.
        cases = [
            ({"ICN#0001.bin": b"i"}, invalid_resource(b"odd/ICN#0001.bin", LETTERS)),
            ({"ICN#0001.bin": b"i", "resource-order.txt": b"Aaaa0001.bin\n"},
             invalid_resource(b"odd/ICN#0001.bin", LETTERS)),
            ({"ok%!0001.bin": b"p", "resource-order.txt": b"ok%!0001.bin\n"},
             invalid_resource(b"odd/ok%!0001.bin", LETTERS)),
            ({"ICN#00AB.bin": b"i", "resource-order.txt": b"ICN#00AB.bin\n"},
             invalid_resource(b"odd/ICN#00AB.bin", LETTERS)),
            ({"code0001.bin": b"c", "resource-order.txt": b"code0001.bin\n"},
             invalid_resource(b"odd/code0001.bin", RESERVED)),
        ]
        for number, (files, message) in enumerate(cases):
            with self.subTest(files=files):
                shutil.rmtree(self.path("odd"), ignore_errors=True)
                self.folder("odd", files)
                self.fails(["-res", "odd", "a.lua"], message)

    def test_entry_limit_names_the_source(self):
        many = [(b"Many", i, b"m") for i in range(1019)]
        self.put({"many.ro": resource_database(many), "DrelApp.prc": b"the old database"})
        db = self.build("-lib", "-res", "many.ro", "x")
        self.assertEqual(db.count, 1021)
        self.put({"more.ro": resource_database([(b"More", i, b"m") for i in range(4)])})
        self.fails(["-lib", "-res", "many.ro", "-res", "more.ro", "x"],
                   b'Too many resources: a database holds at most 1024, and "more.ro" goes '
                   b'past it')
        # An application's default icons come last: a source that leaves no
        # room for them is the one named.
        self.put({"fill.ro": resource_database([(b"Fill", i, b"f") for i in range(1016)]),
                  "over.ro": resource_database([(b"Fill", i, b"f") for i in range(1017)])})
        self.assertEqual(self.build("-res", "fill.ro", "x").count, 1024)
        self.fails(["-res", "over.ro", "x"],
                   b'Too many resources: a database holds at most 1024, and "over.ro" goes '
                   b'past it')


class HeaderSettings(PackageTestCase):
    """-attr, -dbver and -modnum, in applications and libraries."""
    ALL = ("read-only,app-info-dirty,ok-to-install-newer,reset-after-install,copy-prevention,"
           "hidden,launchable-data,recyclable,bundle")

    def test_attributes_version_and_modification_number(self):
        cases = [
            # (arguments, attributes, version, modification number)
            ([], 0x0009, 0, 0),
            (["-attr", "copy-prevention,bundle,-backup"], 0x0841, 0, 0),
            (["-attr", self.ALL], 0x0F7F, 0, 0),
            (["-attr", "-backup"], 0x0001, 0, 0),
            (["-attr", "backup"], 0x0009, 0, 0),
            (["-attr", "hidden,-hidden"], 0x0009, 0, 0),
            (["-attr", "-hidden,hidden"], 0x0109, 0, 0),
            (["-attr", "hidden", "-attr", "-backup,recyclable"], 0x0501, 0, 0),
            (["-attr", "-read-only"], 0x0009, 0, 0),
            (["-dbver", "1"], 0x0009, 1, 0),
            (["-dbver", "65535", "-modnum", "4294967295"], 0x0009, 65535, 4294967295),
            (["-dbver", "007", "-modnum", "12"], 0x0009, 7, 12),
            (["-dbver", "3", "-dbver", "0"], 0x0009, 0, 0),
        ]
        for args, attributes, version, modnum in cases:
            for kind in ([], ["-lib"]):
                with self.subTest(args=kind + args):
                    self.build(*kind, *args, "notes.txt", header=(attributes, version, modnum))

    def test_names_are_the_ones_info_prints(self):
        # Every name -info prints for a bit the user may set, its blanks as
        # hyphens, is one -attr takes, and sets that bit alone.
        self.build("-attr", self.ALL, "notes.txt", header=(0x0F7F, 0, 0))
        status, out, _ = self.run_tool("-info", "DrelApp.prc")
        self.assertEqual(status, 0)
        line = [l for l in out.decode().splitlines() if l.startswith("attributes: ")][0]
        names = line[line.index("(") + 1:-1].split(", ")
        self.assertEqual(len(names), 11)
        for name in names:
            if name in ("resource", "backup"):
                continue
            with self.subTest(name=name):
                db = self.build("-attr", "-backup," + name.replace(" ", "-"), "notes.txt",
                                header=None)
                self.assertEqual(bin(db.attributes).count("1"), 2, name)

    def test_refused_values(self):
        self.put({"DrelApp.prc": b"the old database"})
        refused = b'Attribute "%s" of -attr cannot be set or cleared: '
        owned = b"the tool sets it itself: every database it writes is a resource database"
        cases = [
            (["-attr", "resource"], refused % b"resource" + owned),
            (["-attr", "-resource"], refused % b"resource" + owned),
            (["-attr", "bundle,stream"], refused % b"stream" +
             b"a resource database cannot be a file stream"),
            (["-attr", "open"], refused % b"open" + b"Palm OS sets it while the database is open"),
        ]
        cases += [(["-attr", word], refused % bit + b"Palm OS reserves it")
                  for word, bit in [("0x1000", b"0x1000"), ("-0x2000", b"0x2000"),
                                    ("hidden,0x4000", b"0x4000")]]
        cases += [(["-dbver", value], b'Invalid -dbver value "%s": the version is a whole number '
                                      b'from 0 to 65535' % value.encode())
                  for value in ["65536", "-1", "0x10", "1.5", " 5", "5 ", "+5", "1e3",
                                "99999999999999999999"]]
        cases += [(["-modnum", value], b'Invalid -modnum value "%s": the modification number is '
                                       b'a whole number from 0 to 4294967295' % value.encode())
                  for value in ["4294967296", "abc", "-0"]]
        for args, message in cases:
            with self.subTest(args=args):
                self.fails(args + ["notes.txt"], message)


class LauncherCategory(PackageTestCase):
    """-category: taic 1000, the name and its zero byte."""

    def test_category_resource(self):
        self.put({"Abcd0001.bin": b"user"})
        cases = [
            # (arguments, category name, resource files)
            (["-category", "Games"], b"Games", []),
            (["-category", "C" * 15], b"C" * 15, []),
            (["-category", "Utilities 2", "-category", "Main"], b"Main", []),
            ([b"-category", b"Sp\xc3\xa4\xc3\x9fe"], b"Sp\xc3\xa4\xc3\x9fe", []),
            (["-category", "Games", "Abcd0001.bin"], b"Games", [(b"Abcd", 1, b"user")]),
        ]
        for args, name, user in cases:
            with self.subTest(args=args):
                db = self.build(*args, "notes.txt")
                self.assert_application(db, db.data_of(b"LuaP", 1),
                                        [(b"taic", 1000, name + b"\0")] + user)
        db = self.build("-nt", "-category", "Games", "notes.txt")
        self.assert_application(db, db.data_of(b"LuaP", 1), [(b"taic", 1000, b"Games\0")],
                                no_title=True)

    def test_left_out_of_a_library(self):
        self.put({"a.lua": b"x = 1\n"})
        db = self.build("-lib", "-category", "Games", "a.lua", warnings=[
            b"-category is left out of a library (-lib): the launcher shows only applications, "
            b"so only they have a launcher category"])
        self.assertEqual(db.keys(), [(b"LuaP", 1), (b"tver", 1)])

    def test_refused(self):
        self.put({"DrelApp.prc": b"the old database", "taic03e8.bin": b"Other\0",
                  "cat.ro": resource_database([(b"taic", 1000, b"Other\0")])})
        os.mkdir(self.path("res"))
        self.put({"res/taic03e8.bin": b"Other\0"})
        cases = [
            (["-category", "C" * 16], b'Category name "%s" of -category is too long: 16 bytes; '
                                      b'Palm OS holds at most 15 in a category name' % (b"C" * 16)),
            # 15 characters, 16 bytes in UTF-8.
            ([b"-category", b"Spiele f\xc3\xbcr zwei"],
             b'Category name "Spiele f\xc3\xbcr zwei" of -category is too long: 16 bytes; Palm '
             b'OS holds at most 15 in a category name'),
            (["-category", "Games", "taic03e8.bin"],
             b'Resource "taic" 1000 given twice, again by "taic03e8.bin", first by -category'),
            (["-category", "Games", "-res", "res"],
             b'Resource "taic" 1000 given twice, again by "res/taic03e8.bin", first by '
             b'-category'),
            (["-category", "Games", "-res", "cat.ro"],
             b'Resource "taic" 1000 given twice, again by "cat.ro", first by -category'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.fails(args + ["notes.txt"], message)
        # Without -category the file gives the category.
        db = self.build("taic03e8.bin")
        self.assert_application(db, db.data_of(b"LuaP", 1), [(b"taic", 1000, b"Other\0")])


def tree(folder):
    """Every file and folder below folder (names as bytes): a file with its
    bytes, a folder or link as what it is."""
    found = {}
    for root, dirs, files in os.walk(os.fsencode(folder)):
        for name in dirs + files:
            path = os.path.join(root, name)
            key = os.path.relpath(path, os.fsencode(folder))
            if os.path.islink(path):
                found[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[key] = "folder"
            else:
                found[key] = read_bytes(path)
    return found


class Extract(PackageTestCase):
    """-extract DIR: a database's entries out as files, and back in with -res."""
    # What a build writes itself: left out of a folder before it goes back in.
    TOOLS_OWN = [b"code0000.bin", b"code0001.bin", b"data0000.bin", b"pref0000.bin",
                 b"LuaP0001.bin", b"tver0001.bin", b"ScrT0001.bin", b"taic03e8.bin"]

    def extract(self, folder, database, warnings=()):
        """A run that must succeed with exactly these warnings (None: any)."""
        status, out, err = self.run_tool("-extract", folder, database)
        if warnings is None:
            err, warnings = without_warnings(err), ()
        expected_err = b"".join(b"drel2c: warning: " + w + b"\n" for w in warnings)
        self.assertEqual((status, out, err), (0, b"", expected_err))
        return {k: v for k, v in tree(self.path(folder)).items()}

    def refused(self, args, message):
        before = tree(self.dir)
        status, out, err = self.run_tool(*args)
        self.assertEqual((status, out, err), (1, b"", b"drel2c: " + message + b"\n"), args)
        self.assertEqual(tree(self.dir), before, args)

    def test_every_resource_is_a_file(self):
        self.put({"a.lua": b"print('x')\n", "Zzzz0001.bin": b"z", "Aaaa0002.bin": b"a",
                  "app.ro": resource_database([(b"tSTR", 0xABCD, b"text\0")])})
        self.build("-nt", "-category", "Games", "-res", "app.ro", "a.lua", "Zzzz0001.bin",
                   "Aaaa0002.bin")
        files = self.extract("out", "DrelApp.prc")
        view = palm_pdb_view(self.path("DrelApp.prc"))
        names = [b"%s%04x.bin" % (t, i) for t, i, _ in view["resources"]]
        expected = {name: data for name, (_, _, data) in zip(names, view["resources"])}
        expected[b"resource-order.txt"] = b"".join(name + b"\n" for name in names)
        self.assertEqual(files, expected)
        self.assertIn(b"tSTRabcd.bin", files)
        self.assertEqual(len(names), 13)

    def test_round_trip(self):
        with open(os.path.join(OPTIONS.pictures, "hello_icon_32x32.png"), "rb") as f:
            self.put({"i.png": f.read()})
        self.put({"a.lua": b"print('x')\n", "Zzzz0001.bin": b"z", "Aaaa0002.bin": b"a",
                  "app.ro": resource_database([(b"tFRM", 1000, b"form"), (b"MBAR", 1000, b"m"),
                                               (b"Talt", 5, b"alert")])})
        ours = [
            # (header options, the options that add the user's resources)
            (["-nt", "-category", "Games", "-ver", "2.0"],
             ["-bitmap", "Tbmp0001=i.png", "-res", "app.ro", "a.lua", "Zzzz0001.bin",
              "Aaaa0002.bin"]),
            (["-lib"], ["-res", "app.ro", "a.lua", "Zzzz0001.bin", "tAIB03e8.bin"]),
            ([], ["a.lua"]),
        ]
        self.put({"tAIB03e8.bin": b"not an icon at all"})
        for number, (header, user) in enumerate(ours):
            with self.subTest(args=header + user):
                first, folder = "first%d.prc" % number, "out%d" % number
                self.build("-o", first, *header, *user, output=first)
                self.extract(folder, first)
                for name in self.TOOLS_OWN:
                    if os.path.exists(self.path(os.path.join(folder, name.decode()))):
                        os.remove(self.path(os.path.join(folder, name.decode())))
                again = "again%d.prc" % number
                self.build("-o", again, *header, "-res", folder, "a.lua", output=again)
                self.assertEqual(palm_pdb_view(self.path(again))["resources"],
                                 palm_pdb_view(self.path(first))["resources"])

    def test_round_trip_of_other_writers_databases(self):
        made = [
            [(b"tFRM", 1000, b"form"), (b"MBAR", 1000, b"menu"), (b"Tbmp", 3000, bytes(200)),
             (b"tAIB", 1001, b"small"), (b"Talt", 5, b"alert"), (b"ABCD", 0, b"0"),
             (b"abcd", 65535, b"f")],
            [(b"Zzzz", 2, b"z"), (b"Zzzz", 1, b"y"), (b"Aaaa", 1, b"x")],
            # Types that are no four letters: their files go back by the list.
            [(b"ICN#", 1, b"i"), (b"a/b\0", 2, b"s"), (b"Tbm2", 3, b"t"),
             (b"\xe9t\xe9s", 4, b"e"), (b"ok%!", 5, b"p"), (b"%2fb", 6, b"q"),
             (b"\x01\x7f  ", 7, b"c")],
            [],
        ]
        self.put({"a.lua": b"print('x')\n"})
        for number, resources in enumerate(made):
            with self.subTest(resources=[(t, i) for t, i, _ in resources]):
                name, folder = "made%d.ro" % number, "made%d" % number
                self.put({name: resource_database(resources, gap=b"\0\0" if number else b"",
                                                  attributes=0x0049)})
                self.extract(folder, name, warnings=None)
                again = "again%d.prc" % number
                db = self.build("-lib", "-o", again, "-res", folder, "a.lua", output=again)
                self.assertEqual(palm_pdb_view(self.path(again))["resources"][2:], resources)
                self.assertEqual(db.count, 2 + len(resources))

    def test_types_that_cannot_be_file_names(self):
        self.put({"odd.prc": resource_database([
            (b"a/b\0", 1, b"x"), (b"\x01\x7f%c", 0x10, b"y"), (b"ok%!", 2, b"z"),
            (b"\xe9t\xe9s", 3, b"w"), (b"%2fb", 1, b"v")])})
        warning = (b'"odd.prc": resource %d has a type that a file name cannot hold as it is, so '
                   b'its file is "%s" (each such byte as %%HH)')
        files = self.extract("out", "odd.prc", warnings=[warning % (0, b"a%2fb%000001.bin"),
                                                         warning % (1, b"%01%7f%25c0010.bin")])
        names = [b"a%2fb%000001.bin", b"%01%7f%25c0010.bin", b"ok%25!0002.bin",
                 b"\xe9t\xe9s0003.bin", b"%252fb0001.bin"]
        expected = dict(zip(names, [b"x", b"y", b"z", b"w", b"v"]))
        expected[b"resource-order.txt"] = b"".join(n + b"\n" for n in names)
        self.assertEqual(files, expected)

    def test_records_and_empty_entries(self):
        self.put({"r.pdb": resource_database([(b"", 0, b"first"), (b"", 0, b""),
                                              (b"", 0, b"third")], attributes=0x0008,
                                             record=True),
                  "e.prc": resource_database([(b"Talt", 5, b""), (b"tSTR", 1, b"s")])})
        self.assertEqual(self.extract("records", "r.pdb"),
                         {b"record-0000.bin": b"first", b"record-0001.bin": b"",
                          b"record-0002.bin": b"third"})
        files = self.extract("empty", "e.prc", warnings=[
            b'"e.prc": resource 0 is empty, so "Talt0005.bin" is an empty file, which -res adds '
            b'no resource for'])
        self.assertEqual(files, {b"Talt0005.bin": b"", b"tSTR0001.bin": b"s",
                                 b"resource-order.txt": b"Talt0005.bin\ntSTR0001.bin\n"})
        # With -Werror the warning ends the run before any file is made.
        before = tree(self.dir)
        status, out, err = self.run_tool("-Werror", "-extract", "strict", "e.prc")
        self.assertEqual((status, out), (1, b""))
        self.assertTrue(err.endswith(b"drel2c: the warning above is treated as an error "
                                     b"(-Werror)\n"), err)
        self.assertEqual(tree(self.dir), before)

    def test_folders_made_and_kept(self):
        self.put({"one.prc": resource_database([(b"Abcd", 1, b"a")]),
                  "two.prc": resource_database([(b"Efgh", 2, b"e")], record=False)})
        for folder in ["deep/er/out/", "up/../and/../down"]:
            with self.subTest(folder=folder):
                self.assertEqual(set(self.extract(folder, "one.prc")),
                                 {b"Abcd0001.bin", b"resource-order.txt"})
        self.assertEqual(sorted(os.listdir(self.path("up"))), [])
        os.mkdir(self.path("mine"))
        self.put({"mine/notes.txt": b"kept"})
        files = self.extract("mine", "two.prc")
        self.assertEqual(files, {b"notes.txt": b"kept", b"Efgh0002.bin": b"e",
                                 b"resource-order.txt": b"Efgh0002.bin\n"})

    def test_refusals_leave_everything_as_it_was(self):
        self.build("-lib", "notes.txt")
        good = read_bytes(self.path("DrelApp.prc"))
        self.put({"short.prc": good[:50], "list.prc": good[:80],
                  "twice.prc": resource_database([(b"Abcd", 1, b"a"), (b"tSTR", 1, b"s"),
                                                  (b"Abcd", 1, b"again")]),
                  "notes.txt": b"a file"})
        os.mkdir(self.path("taken"))
        self.put({"taken/tver0001.bin": b"mine", "taken/notes": b"n"})
        os.mkdir(self.path("listed"))
        self.put({"listed/resource-order.txt": b"mine"})
        os.mkdir(self.path("linked"))
        os.symlink("nowhere", self.path("linked/LuaP0001.bin"))
        cases = [
            (["missing.prc"], b'Can not read database "missing.prc": No such file or directory'),
            (["short.prc"], b'"short.prc" is not a Palm database: the file ends at offset 50, '
                            b'inside the 78-byte header'),
            (["list.prc"], b'"list.prc" is not a Palm database: the entry list of 2 resources '
                           b'ends at offset 98, past the end of the file at offset 80'),
            (["twice.prc"], b'"twice.prc" holds resource 0 and resource 2 of the same type and '
                            b'id, and one file, "Abcd0001.bin", cannot hold both'),
            (["-extract", "taken", "DrelApp.prc"],
             b'"taken/tver0001.bin" exists already: -extract does not replace a file'),
            (["-extract", "listed", "DrelApp.prc"],
             b'"listed/resource-order.txt" exists already: -extract does not replace a file'),
            (["-extract", "linked", "DrelApp.prc"],
             b'"linked/LuaP0001.bin" exists already: -extract does not replace a file'),
            (["-extract", "notes.txt", "DrelApp.prc"],
             b'Can not create folder "notes.txt": Not a directory'),
            (["-extract", "notes.txt/sub", "DrelApp.prc"],
             b'Can not create folder "notes.txt/sub": Not a directory'),
        ]
        for args, message in cases:
            if args[0] != "-extract":
                args = ["-extract", "out"] + args
            with self.subTest(args=args):
                self.refused(args, message)

    def test_failed_write_removes_what_it_made(self):
        # A file size limit stops the write of code 1 (1216 bytes), after
        # code 0 (24 bytes) and the folders were made.
        import resource
        self.build("notes.txt")
        before = tree(self.dir)

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        status, out, err = self.run_tool("-extract", "new/out", "DrelApp.prc", preexec_fn=limit)
        self.assertEqual((status, out, err),
                         (1, b"", b'drel2c: Can not write "new/out/code0001.bin": File too '
                                  b'large\n'))
        self.assertEqual(tree(self.dir), before)


class SourceDateEpoch(PackageTestCase):
    def test_two_runs_give_the_same_bytes(self):
        env = {"SOURCE_DATE_EPOCH": "1700000000"}
        self.put({"a.lua": b"print('same')\n"})
        self.build("-o", "one.prc", "a.lua", output="one.prc", env=env,
                   date=1700000000 + PALM_EPOCH_OFFSET)
        time.sleep(1.1)
        self.build("-o", "two.prc", "a.lua", output="two.prc", env=env,
                   date=1700000000 + PALM_EPOCH_OFFSET)
        self.assertEqual(read_bytes(self.path("one.prc")), read_bytes(self.path("two.prc")))

    def test_values(self):
        cases = [("0", 0x7C25B080), ("0012", 0x7C25B080 + 12), ("2212122495", 0xFFFFFFFF),
                 ("-0", 0x7C25B080), ("-000", 0x7C25B080)]  # zero with a sign is zero
        for value, date in cases:
            with self.subTest(value=value):
                self.build("x", env={"SOURCE_DATE_EPOCH": value}, date=date)

    def test_bad_values(self):
        self.put({"DrelApp.prc": b"the old database"})
        not_a_number = ["", "abc", "12a", " 5", "5 ", "+5", "1.5", "1e9", "0x10", "--1", "-",
                        "-0x1", "- 0"]
        cases = [(v, b"is not a whole decimal number of seconds") for v in not_a_number]
        cases += [(v, b"is negative: it counts the seconds since 1970-01-01 00:00:00 UTC")
                  for v in ["-1", "-01", "-2212122495"]]
        cases += [(v, b"is after 2040-02-06 06:28:15 UTC, the last date a Palm OS database "
                      b"holds") for v in ["2212122496", "99999999999999999999999999"]]
        for value, reason in cases:
            with self.subTest(value=value):
                self.fails(["x"], b'SOURCE_DATE_EPOCH "' + value.encode() + b'" ' + reason,
                           env={"SOURCE_DATE_EPOCH": value})


    def test_bad_values_warned_where_nothing_is_written(self):
        """-p, a listing, -v, -info and -extract write no database, so a bad
        value ends nothing there; it gets one warning, and a good one none."""
        self.build("-o", "old.prc", "x", output="old.prc")
        self.put({"a.lua": b"x = 1\n"})
        runs = [["-p", "a.lua"], ["-l", "-p", "a.lua"], ["-l"], ["-v"], ["-v", "-p"],
                ["-info", "old.prc"]]
        values = [("abc", b"is not a whole decimal number of seconds"),
                  ("-1", b"is negative: it counts the seconds since 1970-01-01 00:00:00 UTC"),
                  ("2212122496", b"is after 2040-02-06 06:28:15 UTC, the last date a Palm OS "
                                 b"database holds")]
        for args in runs:
            for value, reason in values + [("12", None), ("-0", None)]:
                with self.subTest(args=args, value=value):
                    before = sorted(os.listdir(self.dir))
                    status, _, err = self.run_tool(*args, env={"SOURCE_DATE_EPOCH": value})
                    warning = b"" if reason is None else (
                        b'drel2c: warning: SOURCE_DATE_EPOCH "' + value.encode() + b'" ' +
                        reason + b"; no database is written now, but a run that writes one "
                        b"stops on it\n")
                    self.assertEqual((status, err), (0, warning))
                    self.assertEqual(sorted(os.listdir(self.dir)), before)
        # -extract writes no database either; its folder is new each time.
        for number, (value, reason) in enumerate(values + [("12", None)]):
            with self.subTest(args="-extract", value=value):
                status, _, err = self.run_tool("-extract", "out%d" % number, "old.prc",
                                               env={"SOURCE_DATE_EPOCH": value})
                warning = b"" if reason is None else (
                    b'drel2c: warning: SOURCE_DATE_EPOCH "' + value.encode() + b'" ' + reason +
                    b"; no database is written now, but a run that writes one stops on it\n")
                self.assertEqual((status, err), (0, warning))


def iso_date(palm_date):
    if palm_date == 0:
        return "never"
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(palm_date - PALM_EPOCH_OFFSET))


def parse_info(text):
    """-info's output: the header fields, then (line, lines below it) for
    each resource or record."""
    header, entries = {}, []
    for line in text.decode().splitlines():
        if line.startswith("  "):
            entries[-1][1].append(line[2:])
        elif line.startswith(("resource ", "record ")):
            entries.append((line, []))
        else:
            key, _, value = line.partition(": ")
            header[key] = value
    return header, entries


def palmtopnm_renditions(family):
    """Each rendition of a bitmap family as netpbm's palmtopnm reads it:
    (version, width, height, bits, density, transparent index, "#rrggbb"
    of a transparent colour or None, compression)."""
    renditions = []
    with tempfile.NamedTemporaryFile(suffix=".palm") as f:
        f.write(family)
        f.flush()
        for rendition in range(1, 10):
            done = subprocess.run(["palmtopnm", "-verbose", "-rendition", str(rendition), f.name],
                                  capture_output=True)
            if done.returncode != 0:
                break
            info = done.stderr.decode()
            field = lambda pattern: re.search(pattern, info).group(1)
            index = re.search(r"Transparent index: (\d+)", info)
            colour = re.search(r"Transparent value: (#[0-9a-f]{6})", info)
            transparent = int(index.group(1)) if index else colour.group(1) if colour else None
            density = re.search(r"Density: (\d+)", info)
            renditions.append((int(field(r"Version (\d+)")), int(field(r"Dimensions: (\d+) col")),
                               int(field(r"x (\d+) rows")), int(field(r"(\d+) bits per pixel")),
                               int(density.group(1)) if density else 72,
                               transparent,
                               field(r"Compression type: (\S+)")))
    return renditions


MEMBER = re.compile(r"member (\d+): version (\d+), (\d+)x(\d+), (\d+) bits?, density (\d+), "
                    r"(no transparency|transparent index (\d+)|transparent colour 0x([0-9a-f]{4})), "
                    r"(not compressed|compressed \((scan line|RLE|PackBits)\))$")


def rgb565_as_palmtopnm(text):
    """A transparent RGB565 value as palmtopnm shows it, each channel widened
    by its integer scaling."""
    value = int(text, 16)
    red, green, blue = value >> 11, (value >> 5) & 0x3F, value & 0x1F
    return "#%02x%02x%02x" % (red * 255 // 31, green * 255 // 63, blue * 255 // 31)
PALMTOPNM_COMPRESSION = {None: "none", "scan line": "scanline", "RLE": "rle",
                         "PackBits": "packbits"}


def ppm(width, height):
    body = bytes(v for y in range(height) for x in range(width)
                 for v in ((x * 37) % 256, (y * 53) % 256, ((x + y) * 19) % 256))
    return b"P6 %d %d 255\n" % (width, height) + body


class DatabaseInfo(PackageTestCase):
    """-info on our own databases, checked against Palm::PDB and palmtopnm,
    and on damaged and foreign ones."""
    EPOCH = {"SOURCE_DATE_EPOCH": "1700000000"}

    def info(self, *args):
        status, out, err = self.run_tool("-info", *args)
        self.assertEqual((status, err), (0, b""), args)
        return out

    def png(self, name, width, height):
        done = subprocess.run(["pnmtopng"], input=ppm(width, height), capture_output=True,
                              check=True)
        self.put({name: done.stdout})

    def assert_matches_readers(self, name):
        header, entries = parse_info(self.info(name))
        view = palm_pdb_view(self.path(name))
        db = Database(self.path(name))
        self.assertEqual(header["file"], '"%s", %d bytes' % (name, db.size))
        self.assertEqual(header["name"], '"%s"' % bytes.fromhex(view["name"]).decode())
        self.assertEqual(header["type"], bytes.fromhex(view["type"]).decode())
        self.assertEqual(header["creator"], bytes.fromhex(view["creator"]).decode())
        self.assertEqual(header["attributes"], "0x%s (resource, backup)" % view["attributes"])
        self.assertEqual(header["version"], view["version"])
        self.assertEqual(header["modification number"], view["modnum"])
        self.assertEqual(header["created"], iso_date(int(view["ctime"], 16)))
        self.assertEqual(header["modified"], iso_date(int(view["mtime"], 16)))
        self.assertEqual(header["backed up"], iso_date(int(view["baktime"], 16)))
        self.assertEqual(header["resources"], view["count"])
        self.assertEqual(len(entries), len(view["resources"]))
        families = 0
        for i, ((line, below), (rtype, rid, data)) in enumerate(zip(entries, view["resources"])):
            offset = db.entries[i][2]
            self.assertEqual(line, "resource %d: %s %d, %d bytes at offset %d"
                             % (i, rtype.decode(), rid, len(data), offset))
            if rtype in (b"tver", b"taic"):
                self.assertEqual(below, ['text: "%s"' % data[:-1].decode()])
            if rtype in (b"tAIB", b"Tbmp"):
                families += 1
                members = [m for m in below if not m.endswith(": separator")]
                expected = palmtopnm_renditions(data)
                self.assertEqual(len(members), len(expected), below)
                for member, rendition in zip(members, expected):
                    m = MEMBER.match(member)
                    self.assertTrue(m, member)
                    seen = (int(m[2]), int(m[3]), int(m[4]), int(m[5]), int(m[6]),
                            int(m[8]) if m[8] else rgb565_as_palmtopnm(m[9]) if m[9] else None,
                            PALMTOPNM_COMPRESSION[m[11]])
                    self.assertEqual(seen, rendition, member)
        return header, entries, families

    def test_our_databases(self):
        self.put({"a.lua": b"local t = {1, 2}\nfunction f(x) return x + t[1] end\nprint(f(2))\n",
                  "app.ro": resource_database([(b"tSTR", 1000, b"hello\0"),
                                               (b"MBAR", 1000, b"menu")])})
        self.png("icon.png", 32, 32)
        self.png("icon@2x.png", 64, 64)
        self.png("small@2x.png", 30, 18)
        self.png("logo.png", 20, 10)
        runs = [
            (["-o", "app.prc", "-nt", "-ver", "2.1", "-category", "Games", "a.lua"], 2),
            (["-o", "icons.prc", "-icon", "icon.png", "-icon", "icon@2x.png", "-smallicon",
              "small@2x.png", "-bitmap", "Tbmp0001=logo.png", "a.lua"], 3),
            (["-o", "lib.prc", "-lib", "-res", "app.ro", "a.lua"], 0),
        ]
        for args, families in runs:
            with self.subTest(args=args):
                self.build(*args, output=args[1], env=self.EPOCH,
                           date=1700000000 + PALM_EPOCH_OFFSET)
                header, entries, seen = self.assert_matches_readers(args[1])
                self.assertEqual(seen, families)
                self.assertEqual(header["created"], "2023-11-14T22:13:20Z")

    def test_chunk_line_and_listing(self):
        self.put({"a.lua": b"local t = {1, 2}\nfunction f(x) return x + t[1] end\nprint(f(2))\n",
                  "b.lua": b"g = 1\n"})
        for sources in (["a.lua"], ["a.lua", "b.lua"]):
            with self.subTest(sources=sources):
                self.build(*sources)
                status, listing, err = self.run_tool("-l", "-p", *sources)
                self.assertEqual((status, err), (0, b""))
                out = self.info("-l", "DrelApp.prc")
                description, _, listed = out.partition(b"\nmain <")
                self.assertEqual(ADDRESS.sub(b"ADDR", b"\nmain <" + listed),
                                 ADDRESS.sub(b"ADDR", listing))
                functions = len(re.findall(rb"^(main|function) <", listing, re.M))
                instructions = len(re.findall(rb"^\t\d+\t\[", listing, re.M))
                _, entries = parse_info(description)
                chunk = [below for line, below in entries if " LuaP 1," in line][0]
                self.assertEqual(chunk, [
                    "chunk: format 5.0, little-endian, int 4, size_t 4, Instruction 4 (op 6, "
                    "A 8, B 9, C 9 bits), number 8 bytes; %d functions, %d instructions"
                    % (functions, instructions)])

    def test_deep_chunk_listed_under_a_small_stack(self):
        # As deep as the loader accepts: listing it took a frame per level,
        # and 64 KB held some 350 of them.
        self.put({"deep.prc": resource_database([(b"LuaP", 1, nested_chunk(2000))])})

        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (64 * 1024, 64 * 1024))

        status, out, err = self.run_tool("-info", "-l", "deep.prc", preexec_fn=small_stack)
        self.assertEqual((status, err), (0, b""))
        listing = out[out.index(b"\nmain <"):]
        headers = re.findall(rb"^(main|function) <deep:(\d+)>", listing, re.M)
        self.assertEqual(headers, [(b"main", b"0")] +
                         [(b"function", b"%d" % level) for level in range(1, 2001)])
        self.assertEqual(listing.count(b"\tCLOSURE  \t0 0\t; 0x"), 2000)

    def test_record_database(self):
        records = [(0x42, 0x123456, b"first record"), (0x10, 7, b""), (0x80, 8, b"gone"),
                   (0x2B, 9, b"x")]
        data = resource_database([(b"", 0, d) for _, _, d in records], attributes=0x0008,
                                 name=b"Records", record=True)
        data = bytearray(data)
        for i, (attributes, unique_id, _) in enumerate(records):
            data[HEADER_SIZE + 8 * i + 4:HEADER_SIZE + 8 * i + 8] = (
                bytes([attributes]) + unique_id.to_bytes(3, "big"))
        self.put({"r.pdb": bytes(data)})
        header, entries = parse_info(self.info("r.pdb"))
        self.assertEqual((header["attributes"], header["records"]), ("0x0008 (backup)", "4"))
        # Palm::PDB: unique id, flags (it names each twice; the capitalised
        # names are the Palm OS ones), size.
        script = ("use Palm::PDB; use Palm::Raw; my $p = Palm::PDB->new; $p->Load($ARGV[0]);"
                  "for (@{$p->{records}}) { my %a = %{$_->{attributes}};"
                  "print join(' ', $_->{id}, lc join(',', sort grep /^[A-Z]/, keys %a),"
                  "length $_->{data}), qq(\\n) }")
        done = subprocess.run(["perl", "-e", script, self.path("r.pdb")], capture_output=True,
                              check=True)
        self.assertEqual(done.stdout.decode().splitlines(),
                         ["1193046 dirty 12", "7 secret 0", "8 delete 4", "9 busy 1"])
        self.assertEqual([line for line, _ in entries], [
            "record 0: attributes 0x42 (dirty, category 2), unique id 1193046, 12 bytes at "
            "offset 110",
            "record 1: attributes 0x10 (secret, category 0), unique id 7, 0 bytes at offset 122",
            "record 2: attributes 0x80 (delete, category 0), unique id 8, 4 bytes at offset 122",
            # A category takes the low four bits: 8 and above too.
            "record 3: attributes 0x2b (busy, category 11), unique id 9, 1 bytes at offset 126"])

    def test_member_numbers_agree(self):
        # The default large icon whole, and cut inside its last member: the
        # fault names that member by the number its line had.
        icon = ARRAYS[(b"tAIB", 1000)]
        self.put({"icons.prc": resource_database([(b"tAIB", 1, icon),
                                                  (b"tAIB", 2, icon[:1060])])})
        _, entries = parse_info(self.info("icons.prc"))
        whole, cut = entries[0][1], entries[1][1]
        self.assertEqual([line.split(":")[0] for line in whole],
                         ["member 0", "member 1", "member 2"])
        self.assertEqual(whole[1], "member 1: separator")
        self.assertEqual(cut, ["not a bitmap family: member 2 at offset 1056: too short for a "
                               "header: 4 bytes left, 16 needed"])

    def test_foreign_database(self):
        not_a_family = b"\xff" * 20
        data = bytearray(resource_database(
            [(b"tver", 1, b"v\x01\"2"), (b"Tbmp", 1, not_a_family), (b"LuaP", 1, b"\x1bLua")],
            name=b"Odd\tna\x7fme", gap=b"\0\0"))
        data[32:34] = struct.pack(">H", 0x8103)  # open, hidden, read-only, resource
        data[44:48] = struct.pack(">I", 0x7C25B080 + 86400)
        self.put({"odd.prc": bytes(data)})
        header, entries = parse_info(self.info("odd.prc"))
        self.assertEqual(header["name"], '"Odd\\011na\\177me"')
        self.assertEqual(header["attributes"], "0x8103 (resource, read-only, hidden, open)")
        self.assertEqual(header["backed up"], "1970-01-02T00:00:00Z")
        self.assertEqual(header["created"], "1970-01-01T00:00:00Z")
        self.assertEqual(entries[0], ("resource 0: tver 1, 4 bytes at offset 110",
                                      ['text: "v\\001"2"']))
        self.assertEqual(entries[1][1][0][:21], "not a bitmap family: ")
        self.assertEqual(entries[2][1][0][:22], "chunk: does not load: ")

    def test_names_are_databases_only(self):
        # Names that a build would compile, refuse or warn about.
        self.build("-lib", "x")
        for name in ["tAIB03e8.bin", "x.lua", "-v"]:
            shutil.copy(self.path("DrelApp.prc"), self.path(name))
        out = self.info("--", "tAIB03e8.bin", "x.lua", "-v")
        self.assertEqual(out.count(b"\nfile: "), 2)
        self.assertEqual(sorted(os.listdir(self.dir)), ["-v", "DrelApp.prc", "tAIB03e8.bin",
                                                        "x.lua"])

    def test_damaged_files(self):
        self.build("-lib", "x")
        good = read_bytes(self.path("DrelApp.prc"))
        self.put({"short.prc": good[:50], "list.prc": good[:80],
                  "outside.prc": good[:84] + b"\xff\xff\xff\xff" + good[88:],
                  "folder.prc": b""})
        os.remove(self.path("folder.prc"))
        os.mkdir(self.path("folder.prc"))
        os.mkfifo(self.path("fifo.prc"))  # with no writer: opening it would wait for one
        cases = [
            (["missing.prc"], b'Can not read database "missing.prc": No such file or directory'),
            (["folder.prc"], b'Can not read database "folder.prc": Is a directory'),
            (["fifo.prc"], b'Can not read database "fifo.prc": it is a pipe, not a regular file'),
            (["/dev/null"], b'Can not read database "/dev/null": it is a character device, not '
                            b'a regular file'),
            (["short.prc"], b'"short.prc" is not a Palm database: the file ends at offset 50, '
                            b'inside the 78-byte header'),
            (["list.prc"], b'"list.prc" is not a Palm database: the entry list of 2 resources '
                           b'ends at offset 98, past the end of the file at offset 80'),
            (["outside.prc"], b'"outside.prc" is not a Palm database: the data of resource 0 '
                              b'at offset 4294967295 lies outside the file, which ends at '
                              b'offset %d' % len(good)),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = self.run_tool("-info", *args)
                self.assertEqual((status, out, err), (1, b"", b"drel2c: " + message + b"\n"))
        status, out, err = self.run_tool("-info", "DrelApp.prc", "short.prc")
        self.assertEqual((status, out.count(b"file: "), err[:19]), (1, 1, b'drel2c: "short.prc"'))
        status, out, err = self.run_tool("-info")
        self.assertEqual((status, out, err.split(b"\n")[0]),
                         (1, b"", b"drel2c: no input files given"))

def load_arrays():
    done = subprocess.run([OPTIONS.arrays], capture_output=True, check=True)
    for line in done.stdout.decode().splitlines():
        rtype, rid, hexdata = line.split(" ")
        ARRAYS[(rtype.encode(), int(rid))] = bytes.fromhex(hexdata)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--arrays", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--pictures", required=True)
    OPTIONS, rest = parser.parse_known_args()
    for name in ("tool", "arrays", "reader", "pictures"):
        setattr(OPTIONS, name, os.path.abspath(getattr(OPTIONS, name)))
    if shutil.which("perl") is None:
        sys.exit("perl is missing: install the packages in tests/package/packages.txt")
    load_arrays()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
