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

    def run_tool(self, *args, preexec_fn=None):
        done = subprocess.run(["drel2c", *args], executable=OPTIONS.tool, cwd=self.dir,
                              capture_output=True, preexec_fn=preexec_fn)
        return done.returncode, done.stdout, without_warnings(done.stderr)

    def build(self, *args, output="DrelApp.prc"):
        """A run that must succeed silently; the written database."""
        before = palm_now()
        status, out, err = self.run_tool(*args)
        after = palm_now()
        self.assertEqual((status, out, err), (0, b"", b""), args)
        db = Database(self.path(output))
        self.assert_well_formed(db, before, after)
        self.assert_reader_agrees(db, self.path(output))
        return db

    def fails(self, args, message):
        """A run that must fail with message, leaving the folder as it was."""
        before = sorted(os.listdir(self.dir))
        contents = {n: read_bytes(self.path(n)) for n in before
                    if os.path.isfile(self.path(n))}
        status, out, err = self.run_tool(*args)
        self.assertEqual((status, out, err), (1, b"", b"drel2c: " + message + b"\n"), args)
        self.assertEqual(sorted(os.listdir(self.dir)), before, args)
        for name, content in contents.items():
            self.assertEqual(read_bytes(self.path(name)), content, name)

    def assert_well_formed(self, db, before, after):
        self.assertEqual(db.attributes, 0x0009)
        self.assertEqual((db.version, db.baktime, db.modnum, db.appinfo, db.sortinfo, db.seed,
                          db.next_list), (0,) * 7)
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
            (["tver0001.bin"], b'Resource "tver" 1 given twice, again by "tver0001.bin"'),
            (["Zzzz0001.bin", "Zzzz0001.bin"],
             b'Resource "Zzzz" 1 given twice, again by "Zzzz0001.bin"'),
            (["tAIB03e8.bin", "tAIB03E8.bin"],
             b'Resource "tAIB" 1000 given twice, again by "tAIB03E8.bin"'),
            (["-nt", "ScrT0001.bin"], b'Resource "ScrT" 1 given twice, again by "ScrT0001.bin"'),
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
    OPTIONS, rest = parser.parse_known_args()
    for name in ("tool", "arrays", "reader"):
        setattr(OPTIONS, name, os.path.abspath(getattr(OPTIONS, name)))
    if shutil.which("perl") is None:
        sys.exit("perl is missing: install the packages in tests/package/packages.txt")
    load_arrays()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
