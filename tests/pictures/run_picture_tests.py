#!/usr/bin/env python3
"""Pictures made into bitmap families, run end to end.

Every picture is written here as a PNG file with pypng (Debian's python3-png),
in one of PNG's colour types and bit depths. The tool packs it; Debian's
Palm::PDB (tests/prc/palm_dump.pl) reads the database, and netpbm's palmtopnm
decodes every member of the family. Each member must match, pixel for pixel,
what the PNG itself gives when reduced as the tool documents:

- alpha below 128 (of 255) is transparent; 16-bit samples round to 8 bits;
- a double-density picture alone is halved: each 2x2 block's alpha is the
  mean, its colour the alpha-weighted mean, both rounded to nearest;
- the 8-bit members take the nearest entry of the system palette
  (/usr/share/netpbm/palmcolor8.map), ties to the lower index, and a
  transparent index that no opaque pixel uses;
- the 16-bit members each channel rounded to nearest in 5, 6 and 5 bits,
  which palmtopnm expands as c * 255 / 31 (or / 63); transparent pixels take
  the transparent colour, 0xFFFF or the highest value below it that no opaque
  pixel of the member has;
- the 2- and 4-bit members the nearest grey to 299 R + 587 G + 114 B (ties to
  the lighter), the 1-bit member black where that luminance lies in the lower
  half of the opaque pixels' range; transparent pixels are white in them.

The walk of each family checks the order of its members, their versions,
links and compressed-size fields, and which compressions each may use. The
members a family held before it had 16-bit ones and compression must stay
byte for byte as they were: earlier_members.txt holds their digests, as
main's code wrote them (--write-earlier FILE, run with that tool, makes it).

With --write-docs the pictures of the example's icons in docs/pictures/ are
rewritten; otherwise they must still show what the tool makes of them.
"""
import argparse
import hashlib
import os
import pathlib
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tool_output import without_warnings  # noqa: E402

try:
    import png
except ImportError:
    sys.exit("pypng is missing: install the packages in tests/pictures/packages.txt")

OPTIONS = None
EARLIER = {}  # family -> digests of its members, from earlier_members.txt
PALETTE_MAP = "/usr/share/netpbm/palmcolor8.map"
PALETTE = []
OPAQUE = 128
WHITE = 255000


# ---- writing the test pictures -------------------------------------------

def disc(width, height, x, y):
    """An icon-like shape: a disc with a soft edge and a hole, 0..1 coverage."""
    cx, cy, r = (width - 1) / 2, (height - 1) / 2, min(width, height) * 0.45
    d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
    hole = ((x - cx * 1.3) ** 2 + (y - cy * 0.7) ** 2) ** 0.5 < r * 0.25
    return 0.0 if hole else max(0.0, min(1.0, r - d + 0.5))


def write_png(path, width, height, kind, bitdepth=8, interlace=False, trns=False, seed=1):
    """A picture of the given PNG colour type; the bytes vary with x, y and seed."""
    rnd = random.Random(seed)
    top = (1 << bitdepth) - 1
    extra = {}
    rows = []
    if kind == "palette":
        count = 1 << bitdepth
        palette = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(count)]
        if trns:
            palette = [p + (0 if i % 3 == 0 else 255 if i % 3 == 1 else rnd.randrange(256),)
                       for i, p in enumerate(palette)]
        extra["palette"] = palette
        for y in range(height):
            rows.append([(x * 3 + y * 5 + rnd.randrange(2)) % count for x in range(width)])
    elif kind == "bands":
        # Blocks of 13 x 7 pixels of one colour, some clear: runs in each row,
        # and rows the same as the one above.
        colours = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256), rnd.choice((0, 255, 255)))
                   for _ in range(64)]
        for y in range(height):
            rows.append([c for x in range(width) for c in colours[(x // 13 + 5 * (y // 7)) % 64]])
        extra.update(greyscale=False, alpha=True)
    elif kind == "bands_and_noise":
        # The upper half as "bands", the lower half opaque noise: rows that
        # neither repeat nor run, as PackBits stores best. The noise keeps to
        # a few palette colours, so that the transparent index is one that
        # palmtopnm decodes.
        colours = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256), rnd.choice((0, 255, 255)))
                   for _ in range(64)]
        for y in range(height):
            if y < height // 2:
                rows.append([c for x in range(width) for c in colours[(x // 13 + 5 * (y // 7)) % 64]])
            else:
                rows.append([rnd.randrange(100, 160) if i % 4 != 3 else 255 for i in range(4 * width)])
        extra.update(greyscale=False, alpha=True)
    elif kind == "noise":
        # Every sample at random: nothing to compress.
        rows = [[rnd.randrange(256) for _ in range(3 * width)] for _ in range(height)]
        extra.update(greyscale=False, alpha=False)
    else:
        grey = kind in ("grey", "grey_alpha")
        alpha = kind in ("grey_alpha", "rgba")
        for y in range(height):
            row = []
            for x in range(width):
                cover = disc(width, height, x, y)
                if grey:
                    row.append(int(top * (x + y) / max(1, width + height - 2)) ^ rnd.randrange(2))
                else:
                    row += [int(top * x / max(1, width - 1)), int(top * y / max(1, height - 1)),
                            rnd.randrange(top + 1)]
                if alpha:
                    row.append(int(top * cover))
            rows.append(row)
        if trns:
            extra["transparent"] = rows[0][0] if grey else tuple(rows[0][0:3])
        extra["greyscale"] = grey
        extra["alpha"] = alpha
    with open(path, "wb") as out:
        png.Writer(width, height, bitdepth=bitdepth, interlace=interlace, **extra).write(out, rows)


def write_png_past_the_rows(path, source):
    """The picture of source (8-bit RGBA) with every row in a first IDAT chunk;
    a second one carries a megabyte of surplus compressed zeros and a wrong
    checksum, so the file is refused if read beyond its rows."""
    width, height, rows, info = png.Reader(filename=source).asRGBA8()
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    stream = zlib.compressobj()
    rows_part = stream.compress(raw) + stream.flush(zlib.Z_SYNC_FLUSH)
    surplus = stream.compress(bytes(1 << 20)) + stream.flush()

    def chunk(kind, data, damaged=False):
        crc = zlib.crc32(kind + data) ^ (1 if damaged else 0)
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                  + chunk(b"IDAT", rows_part) + chunk(b"IDAT", surplus, damaged=True)
                  + chunk(b"IEND", b""))


# ---- what the PNG gives, reduced as documented ---------------------------

def read_rgba(path):
    """The PNG's pixels as rows of (r, g, b, a), 8 bits each, from its raw samples."""
    width, height, rows, info = png.Reader(filename=path).read()
    top = (1 << info["bitdepth"]) - 1

    def to8(v):
        return (v * 255 + top // 2) // top

    picture = []
    for row in rows:
        row = list(row)
        out = []
        if "palette" in info:
            for index in row:
                entry = tuple(info["palette"][index])
                out.append(entry[:3] + ((entry[3],) if len(entry) == 4 else (255,)))
        else:
            planes = info["planes"]
            for x in range(width):
                samples = row[x * planes:(x + 1) * planes]
                colour = samples[:1] * 3 if info["greyscale"] else samples[:3]
                if info["alpha"]:
                    a = to8(samples[-1])
                else:
                    key = info.get("transparent")  # a tuple, one sample a channel
                    raw = tuple(samples[:1] if info["greyscale"] else samples[:3])
                    a = 0 if key is not None and raw == tuple(key) else 255
                out.append(tuple(to8(c) for c in colour) + (a,))
        picture.append(out)
    return picture


def halve(picture):
    half = []
    for y in range(len(picture) // 2):
        row = []
        for x in range(len(picture[0]) // 2):
            block = [picture[2 * y + dy][2 * x + dx] for dy in (0, 1) for dx in (0, 1)]
            alpha = sum(p[3] for p in block)
            colour = [(sum(p[c] * p[3] for p in block) + alpha // 2) // alpha if alpha else 0
                      for c in range(3)]
            row.append(tuple(colour) + ((alpha + 2) // 4,))
        half.append(row)
    return half


def luminance(p):
    return 299 * p[0] + 587 * p[1] + 114 * p[2]


def nearest(p):
    return min(range(256), key=lambda i: (sum((p[c] - PALETTE[i][c]) ** 2 for c in range(3)), i))


def rgb565(p):
    return ((p[0] * 31 + 127) // 255) << 11 | ((p[1] * 63 + 127) // 255) << 5 | (p[2] * 31 + 127) // 255


def colour_of_565(v):
    """The colour palmtopnm gives a 16-bit pixel."""
    return ((v >> 11) * 255 // 31, (v >> 5 & 63) * 255 // 63, (v & 31) * 255 // 31)


def expected_member(picture, bits):
    """Per pixel: for 1/2/4 bits the value palmtopnm writes (PBM or PGM), for
    8 bits the palette index, for 16 bits the RGB565 value, or None where the
    pixel is transparent."""
    opaque = [p for row in picture for p in row if p[3] >= OPAQUE]
    lums = [luminance(p) for p in opaque] or [0]
    low, high = min(lums), max(lums)
    out = []
    for row in picture:
        values = []
        for p in row:
            if p[3] < OPAQUE:
                values.append(None if bits >= 8 else 0 if bits == 1 else (1 << bits) - 1)
            elif bits == 1:
                values.append(1 if 2 * luminance(p) <= low + high else 0)
            elif bits == 8:
                values.append(nearest(p))
            elif bits == 16:
                values.append(rgb565(p))
            else:
                levels = (1 << bits) - 1
                step = WHITE // levels
                index = (WHITE - luminance(p) + step // 2 - 1) // step
                values.append(levels - index)  # palmtopnm writes grey, white highest
        out.append(values)
    return out


# ---- reading what the tool wrote -----------------------------------------

class Failure(AssertionError):
    pass


def run(command, **kw):
    done = subprocess.run(command, capture_output=True, **kw)
    if done.returncode != 0:
        raise Failure("%s failed: %s" % (" ".join(map(str, command)),
                                         done.stderr.decode(errors="replace")))
    return done


def pdb_resources(path):
    """[(type, id, data)] as Palm::PDB reads the database."""
    out = run(["perl", OPTIONS.reader, path]).stdout.decode()
    resources = []
    for line in out.splitlines():
        key, _, value = line.partition(" ")
        if key == "resource":
            rtype, rid, _, hexdata = (value.split(" ") + [""])[:4]
            resources.append((bytes.fromhex(rtype).decode("latin-1"), int(rid),
                              bytes.fromhex(hexdata)))
    return resources


def parse_pnm(data):
    match = re.match(rb"(P[456])\s+(\d+)\s+(\d+)\s+(?:(\d+)\s)?", data)
    if not match:
        raise Failure("palmtopnm wrote no PNM: %r" % data[:20])
    kind, width, height = match.group(1), int(match.group(2)), int(match.group(3))
    body = data[match.end():]
    if kind == b"P4":
        stride = (width + 7) // 8
        return width, height, [[(body[y * stride + x // 8] >> (7 - x % 8)) & 1 for x in range(width)]
                               for y in range(height)]
    if kind == b"P5":
        return width, height, [list(body[y * width:(y + 1) * width]) for y in range(height)]
    return width, height, [[tuple(body[(y * width + x) * 3:(y * width + x) * 3 + 3])
                            for x in range(width)] for y in range(height)]


def u16(data, at):
    return data[at] << 8 | data[at + 1]


def u32(data, at):
    return u16(data, at) << 16 | u16(data, at + 2)


# The compressions a reader of each version and depth understands, as the
# family may use them: (version, bits) -> compressionType values.
ALLOWED_COMPRESSIONS = {(1, 1): {0}, (1, 2): {0}, (1, 4): {0}, (2, 8): {0, 1}, (2, 16): set(),
                        (3, 8): {0, 1, 2}, (3, 16): {2}}


def walk(test, family):
    """The members of a family in chain order, each a dict of its fields and
    its bytes; checks the links, the separator, the compressed-size fields and
    that the last member ends the family."""
    members, at, separated = [], 0, False
    while True:
        test.assertLessEqual(at + 16, len(family), "a member starts past the end")
        test.assertEqual(at % 4, 0, "a member is not on a 4-byte boundary")
        header = family[at:at + 16]
        if header[8] == 0xFF:
            test.assertFalse(separated, "two separators")
            test.assertEqual(header, bytes(8) + b"\xff\x01" + bytes(6))
            test.assertTrue(members and members[-1]["version"] < 3, "separator out of place")
            separated = True
            at += 16
            continue
        m = {"offset": at, "width": u16(family, at), "height": u16(family, at + 2),
             "row_bytes": u16(family, at + 4), "flags": u16(family, at + 6),
             "bits": family[at + 8], "version": family[at + 9]}
        test.assertEqual(m["version"] == 3, separated, "version 3 on the wrong side of the separator")
        if m["version"] == 3:
            test.assertEqual(family[at + 10], 24)
            m["pixel_format"] = family[at + 11]
            m["compression"] = family[at + 13]
            m["density"] = u16(family, at + 14)
            m["transparent"] = u32(family, at + 16)
            link, link_at, data = u32(family, at + 20), (20, 24), at + 24
        else:
            m["compression"] = family[at + 13] if m["version"] == 2 else 0
            link, link_at = u16(family, at + 10) * 4, (10, 12)
            data = at + 16 + (8 if m["bits"] == 16 else 0)
            if m["bits"] == 16:
                test.assertEqual(family[at + 16:at + 20], b"\x05\x06\x05\x00")
        rows = m["row_bytes"] * m["height"]
        m["compressed"] = bool(m["flags"] & 0x8000)
        if m["compressed"]:
            field = 4 if m["version"] == 3 else 2
            size = u32(family, data) if field == 4 else u16(family, data)
            # The size counts its own field and the compressed rows, which end
            # the member: the next one starts at the next 4-byte boundary.
            test.assertGreater(size, field)
            test.assertLess(size, rows, "compressed, yet no smaller")
            end = data + size
            test.assertIn(m["compression"], ALLOWED_COMPRESSIONS[(m["version"], m["bits"])])
        else:
            test.assertIn(m["compression"], (0,), "a compression type on an uncompressed member")
            end = data + rows
        m["end"] = end
        # The bytes that do not depend on where the member stands: its header
        # without the link, and its pixel data.
        m["record"] = (family[at:at + link_at[0]] + bytes(link_at[1] - link_at[0]) +
                       family[at + link_at[1]:data] + family[data:end])
        members.append(m)
        padded = (end - at + 3) // 4 * 4
        if link == 0:
            test.assertEqual(at + padded, len(family), "the last member does not end the family")
            return members
        test.assertEqual(link, padded, "a link does not lead to the next member")
        at += link


def decode(family_path, rendition):
    done = run(["palmtopnm", "-verbose", "-rendition", str(rendition), family_path])
    facts = done.stderr.decode(errors="replace")
    width, height, pixels = parse_pnm(done.stdout)
    def fact(pattern):
        match = re.search(r"palmtopnm: +" + pattern, facts)
        return match.group(1) if match else None

    return {"width": width, "height": height, "pixels": pixels,
            "version": fact(r"Version (\d+)") and int(fact(r"Version (\d+)")),
            "transparency": fact(r"Transparency: (\S+)"),
            "transparent": fact(r"Transparent index: (\d+)"),
            "transparent_colour": fact(r"Transparent value: #([0-9a-f]{6})"),
            "density": fact(r"Density: (\d+)"), "facts": facts}


# ---- the tests -----------------------------------------------------------

class PictureTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="picture_test.")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_tool(self, *args):
        done = subprocess.run(["drel2c", *args], executable=OPTIONS.tool, cwd=self.dir,
                              capture_output=True)
        return done.returncode, done.stdout, done.stderr

    def build(self, *args):
        """A run that must succeed; the warnings about its names are the
        command-line tests' concern."""
        status, out, err = self.run_tool(*args)
        self.assertEqual((status, out, without_warnings(err)), (0, b"", b""), args)
        return pdb_resources(self.path("DrelApp.prc"))

    def check_family(self, family, standard_file, dense_file, key=None, direct_colour=True,
                     compressed=False):
        """Walks the family and decodes every member, comparing it with the
        PNG files' pixels. direct_colour: whether the 16-bit members are in
        it; compressed: whether some members are compressed (else none is).
        key names the family in earlier_members.txt."""
        family_path = self.path("family.bin")
        with open(family_path, "wb") as f:
            f.write(family)
        self.assertLessEqual(len(family), 65536)
        dense = read_rgba(self.path(dense_file)) if dense_file else None
        standard = read_rgba(self.path(standard_file)) if standard_file else halve(dense)
        depths = (8, 16) if direct_colour else (8,)
        members = ([(standard, bits) for bits in (1, 2, 4) + depths] +
                   ([(dense, bits) for bits in depths] if dense else []))
        walked = walk(self, family)
        if OPTIONS.write_earlier:
            self.check_earlier_members(key, walked)
            return
        self.assertEqual([(m["bits"], m["version"]) for m in walked],
                         [(bits, 3 if picture is dense else 2 if bits >= 8 else 1)
                          for picture, bits in members])
        self.assertEqual(any(m["compressed"] for m in walked), compressed)
        self.check_earlier_members(key, walked)
        for rendition, ((picture, bits), member) in enumerate(zip(members, walked), 1):
            with self.subTest(rendition=rendition, bits=bits):
                got = decode(family_path, rendition)
                self.assertEqual((got["width"], got["height"]), (len(picture[0]), len(picture)))
                dense_member = picture is dense
                self.assertEqual(got["version"], member["version"])
                self.assertEqual(got["density"], "144" if dense_member else None)
                self.assertEqual(got["transparency"], "YES" if bits >= 8 else "NO")
                self.assertIn("%d bits per pixel" % bits, got["facts"])
                self.assertEqual("Direct Color: YES" in got["facts"], bits == 16)
                if dense_member:
                    self.assertEqual(member["pixel_format"], 1 if bits == 16 else 0)
                expected = expected_member(picture, bits)
                if bits == 8:
                    transparent = int(got["transparent"])
                    opaque = {i for row in expected for i in row if i is not None}
                    self.assertNotIn(transparent, opaque)
                    shown = {tuple(PALETTE[i]) for i in opaque}
                    if len(shown) < len(set(PALETTE)):  # else no colour is left to take
                        self.assertNotIn(tuple(PALETTE[transparent]), shown)
                    expected = [[tuple(PALETTE[transparent if i is None else i]) for i in row]
                                for row in expected]
                if bits == 16:
                    opaque = {v for row in expected for v in row if v is not None}
                    transparent = max(v for v in range(0xFFFF, -1, -1) if v not in opaque)
                    self.assertEqual(got["transparent_colour"], "%02x%02x%02x" % colour_of_565(transparent))
                    if dense_member:
                        self.assertEqual(member["transparent"], transparent)
                    expected = [[colour_of_565(transparent if v is None else v) for v in row]
                                for row in expected]
                for y, (want, have) in enumerate(zip(expected, got["pixels"])):
                    self.assertEqual(want, have, "row %d" % y)
        # Nothing after the last member.
        extra = subprocess.run(["palmtopnm", "-rendition", str(len(members) + 1), family_path],
                               capture_output=True)
        self.assertNotEqual(extra.returncode, 0)

    def check_earlier_members(self, key, walked):
        """The members other than the 16-bit ones are those main's code wrote."""
        if key is None:
            return
        digests = [hashlib.sha256(m["record"]).hexdigest() for m in walked if m["bits"] != 16]
        if OPTIONS.write_earlier:
            EARLIER[key] = digests
            return
        self.assertIn(key, EARLIER, "earlier_members.txt does not know the family")
        self.assertEqual(digests, EARLIER[key], "a member differs from what main's code wrote")


# (title, option, resource, files as (name, width, height, kind, bitdepth, interlace, tRNS))
PICTURES = [
    ("large icon, RGBA, standard only", "-icon", ("tAIB", 1000),
     [("large.png", 32, 32, "rgba", 8, False, False)]),
    ("large icon, RGBA 16-bit interlaced, double only", "-icon", ("tAIB", 1000),
     [("large@2x.png", 64, 64, "rgba", 16, True, False)]),
    ("large icon, 4-bit palette with tRNS and grey+alpha", "-icon", ("tAIB", 1000),
     [("p.png", 24, 22, "palette", 4, False, True), ("p@2x.png", 48, 44, "grey_alpha", 8, False, False)]),
    ("small icon, 1-bit grey and RGB with tRNS", "-smallicon", ("tAIB", 1001),
     [("s.png", 15, 9, "grey", 1, False, False), ("s@2x.png", 30, 18, "rgb", 8, False, True)]),
    ("small icon, odd size, 2-bit grey with tRNS", "-smallicon", ("tAIB", 1001),
     [("s.png", 13, 7, "grey", 2, True, True)]),
    ("bitmap, odd size, RGB 16-bit interlaced with tRNS", "-bitmap", ("Tbmp", 3000),
     [("wide.png", 37, 5, "rgb", 16, True, True)]),
    ("bitmap, 8-bit palette, double only", "-bitmap", ("Tbmp", 3001),
     [("logo@2x.png", 100, 60, "palette", 8, False, True)]),
    ("bitmap, 16-bit grey+alpha and 16-bit interlaced grey", "-bitmap", ("Tbmp", 1),
     [("g.png", 20, 11, "grey_alpha", 16, False, False), ("g@2x.png", 40, 22, "grey", 16, True, False)]),
    ("bitmap, 2-bit palette, 1x1", "-bitmap", ("abcd", 65535),
     [("one.png", 1, 1, "palette", 2, False, False)]),
]


class Pictures(PictureTestCase):
    def test_families_decode_to_the_pictures(self):
        for seed, (title, option, (rtype, rid), files) in enumerate(PICTURES):
            with self.subTest(title):
                args = []
                for name, width, height, kind, depth, interlace, trns in files:
                    write_png(self.path(name), width, height, kind, depth, interlace, trns, seed)
                    args += [option, name if option != "-bitmap" else "%s%04x=%s" % (rtype, rid, name)]
                resources = self.build(*args, "notes.txt")
                families = [d for t, i, d in resources if (t, i) == (rtype, rid)]
                self.assertEqual(len(families), 1)
                standard = [f[0] for f in files if not f[0].endswith("@2x.png")]
                dense = [f[0] for f in files if f[0].endswith("@2x.png")]
                self.check_family(families[0], standard[0] if standard else None,
                                  dense[0] if dense else None, key=title)

    def test_reading_stops_after_the_rows(self):
        write_png(self.path("clean.png"), 32, 32, "rgba", 8)
        write_png_past_the_rows(self.path("past.png"), self.path("clean.png"))
        families = [d for t, i, d in self.build("-icon", "past.png", "x") if (t, i) == ("tAIB", 1000)]
        self.check_family(families[0], "clean.png", None)

    def test_resource_set(self):
        write_png(self.path("i.png"), 32, 32, "rgba")
        write_png(self.path("s@2x.png"), 30, 18, "rgba")
        write_png(self.path("b.png"), 5, 5, "rgb")
        with open(self.path("Abcd0001.bin"), "wb") as f:
            f.write(b"user")
        launcher = [("code", 0), ("code", 1), ("data", 0), ("pref", 0)]
        cases = [
            # (arguments, resources in order)
            (["-icon", "i.png", "-bitmap", "Tbmp0001=b.png", "Abcd0001.bin"],
             launcher + [("LuaP", 1), ("tver", 1), ("Abcd", 1), ("tAIB", 1000), ("Tbmp", 1),
                         ("tAIB", 1001)]),
            (["-smallicon", "s@2x.png", "-icon", "i.png", "x"],
             launcher + [("LuaP", 1), ("tver", 1), ("tAIB", 1001), ("tAIB", 1000)]),
            (["-bitmap", "tAIB03e8=b.png", "x"],
             launcher + [("LuaP", 1), ("tver", 1), ("tAIB", 1000), ("tAIB", 1001)]),
            (["-lib", "-smallicon", "s@2x.png", "x"], [("LuaP", 1), ("tver", 1), ("tAIB", 1001)]),
        ]
        for args, keys in cases:
            with self.subTest(args=args):
                resources = self.build(*args)
                self.assertEqual([(t, i) for t, i, _ in resources], keys)
        # A picture family is the same whichever option made it.
        by_icon = dict(((t, i), d) for t, i, d in self.build("-icon", "i.png", "x"))
        by_bitmap = dict(((t, i), d) for t, i, d in self.build("-bitmap", "tAIB03e8=i.png", "x"))
        self.assertEqual(by_icon[("tAIB", 1000)], by_bitmap[("tAIB", 1000)])

    def test_bad_inputs(self):
        # Why the default small icon's own double-density size is refused.
        SMALL_ICON_RULE = (b"a double-density picture is halved to the standard one, or must be "
                           b"exactly twice it; the default small icon's 30x21 double-density "
                           b"member was drawn apart from its 15x9 one")
        write_png(self.path("i.png"), 32, 32, "rgba")
        write_png(self.path("i@2x.png"), 62, 64, "rgba")
        write_png(self.path("odd@2x.png"), 45, 45, "rgba")
        write_png(self.path("wide@2x.png"), 66, 64, "rgba")
        write_png(self.path("big.png"), 40, 40, "rgba")
        write_png(self.path("tiny.png"), 21, 32, "rgba")
        write_png(self.path("s.png"), 16, 9, "rgba")
        # The default small icon's double-density size, and one even size near it.
        write_png(self.path("default@2x.png"), 30, 21, "rgba")
        write_png(self.path("tall@2x.png"), 30, 20, "rgba")
        write_png(self.path("huge.png"), 200, 200, "noise")
        write_png(self.path("vast.png"), 300, 300, "grey", 1)
        whole = open(self.path("i.png"), "rb").read()
        small = open(self.path("s.png"), "rb").read()
        damaged = bytearray(whole)
        damaged[29] ^= 0x01  # a bit of the header's CRC
        files = {"text.png": b"hello, not a picture\n", "empty.png": b"",
                 "cut.png": whole[:len(whole) // 2], "bad.png": bytes(damaged),
                 "s_cut.png": small[:len(small) - 20],  # IEND and the last rows' data gone
                 "tAIB03e8.bin": b"icon bytes", "DrelApp.prc": b"the old database"}
        for name, data in files.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        os.mkdir(self.path("folder.png"))
        cases = [
            (["-icon", "missing.png"], b'Can not open picture "missing.png": No such file or directory'),
            (["-icon", "folder.png"], b'Can not read picture "folder.png": Is a directory'),
            (["-icon", "text.png"], b'Picture "text.png" is not a PNG file'),
            (["-icon", "empty.png"], b'Picture "empty.png" is not a PNG file'),
            (["-icon", "cut.png"], b'Picture "cut.png" is cut short: the PNG file ends early'),
            (["-icon", "bad.png"], b'Picture "bad.png" is a damaged PNG file: IHDR: CRC error'),
            (["-icon", "big.png"],
             b'Picture "big.png" is 40x40: a large icon at standard density is 22x22 to 32x32'),
            (["-icon", "tiny.png"],
             b'Picture "tiny.png" is 21x32: a large icon at standard density is 22x22 to 32x32'),
            (["-smallicon", "s.png"],
             b'Picture "s.png" is 16x9: a small icon at standard density is 1x1 to 15x9'),
            (["-smallicon", "i.png"],
             b'Picture "i.png" is 32x32: a small icon at standard density is 1x1 to 15x9'),
            # The size is known from the header, before any row is decoded.
            (["-smallicon", "s_cut.png"],
             b'Picture "s_cut.png" is 16x9: a small icon at standard density is 1x1 to 15x9'),
            (["-smallicon", "default@2x.png"],
             b'Picture "default@2x.png" is 30x21: a double-density picture needs an even width '
             b'and height\ndrel2c: ' + SMALL_ICON_RULE),
            (["-smallicon", "tall@2x.png"],
             b'Picture "tall@2x.png" is 30x20: a small icon at double density is 2x2 to 30x18'
             b'\ndrel2c: ' + SMALL_ICON_RULE),
            (["-icon", "wide@2x.png"],
             b'Picture "wide@2x.png" is 66x64: a large icon at double density is 44x44 to 64x64'),
            (["-bitmap", "Tbmp0001=odd@2x.png"],
             b'Picture "odd@2x.png" is 45x45: a double-density picture needs an even width and height'),
            (["-bitmap", "Tbmp0001=i.png", "-bitmap", "Tbmp0001=i@2x.png"],
             b'Picture "i@2x.png" is 62x64: it must be exactly twice "i.png" (32x32), so 64x64'),
            (["-bitmap", "Tbmp0001=huge.png"],
             b'Picture "huge.png" is 200x200: its bitmap family would not fit in a resource of '
             b'at most 65536 bytes'),
            (["-bitmap", "Tbmp0001=vast.png"],
             b'Picture "vast.png" is 300x300: its bitmap family would not fit in a resource of '
             b'at most 65536 bytes'),
            (["-icon", "i.png", "-icon", "big.png"],
             b'Resource "tAIB" 1000 given twice at standard density: "i.png" and "big.png"'),
            (["-icon", "i.png", "-bitmap", "tAIB03e8=i@2x.png"],
             b'Resource "tAIB" 1000 given twice: by -icon "i.png" and by -bitmap "i@2x.png"'),
            (["-bitmap", "tver0001=i.png"],
             b'Resource "tver" 1 given twice, again by "i.png", first by -ver'),
            (["-icon", "i.png", "tAIB03e8.bin"],
             b'Picture "i.png" and resource file "tAIB03e8.bin" both give resource "tAIB" 1000'),
            (["-bitmap", "code0001=i.png"], b'Invalid -bitmap value "code0001=i.png": the type "code" is reserved'),
        ]
        malformed = b'": it must be TTTTHHHH=FILE, with four letters of type and four hexadecimal digits of id'
        for value in ["Tbmp0001", "Tbmp0001=", "Tb1p0001=i.png", "Tbmp00g1=i.png", "Tbmp001=i.png",
                      "Tbmp0001i.png", "=i.png", "Tbmp00001=i.png"]:
            cases.append((["-bitmap", value], b'Invalid -bitmap value "' + value.encode() + malformed))
        for args, message in cases:
            with self.subTest(args=args):
                before = sorted(os.listdir(self.dir))
                status, out, err = self.run_tool(*args, "notes.txt")
                err = without_warnings(err)
                self.assertEqual((status, out, err), (1, b"", b"drel2c: " + message + b"\n"))
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                self.assertEqual(open(self.path("DrelApp.prc"), "rb").read(), b"the old database")


# Families too large for a resource as they are:
# (title, file as (name, width, height, kind), with 16-bit members, compressed)
FITTING = [
    ("fits only compressed", ("bands.png", 130, 130, "bands"), True, True),
    ("fits only compressed, double density", ("bands@2x.png", 140, 140, "bands"), True, True),
    ("fits only compressed, rows of noise", ("mixed@2x.png", 140, 140, "bands_and_noise"), True, True),
    ("fits only without 16-bit members", ("noise.png", 150, 150, "noise"), False, False),
    ("fits only without 16-bit members, compressed", ("bands.png", 200, 200, "bands"), False, True),
]
LEFT_OUT = ('drel2c: warning: Picture "%s" is %dx%d: its bitmap family leaves out its 16-bit '
            'colour members to fit in a resource of at most 65536 bytes\n')


class FittingPictures(PictureTestCase):
    def test_families_that_fit_only_compressed_or_without_16_bits(self):
        for seed, (title, (name, width, height, kind), direct_colour, compressed) in enumerate(FITTING):
            with self.subTest(title):
                write_png(self.path(name), width, height, kind, seed=seed)
                with open(self.path("x.lua"), "w") as f:
                    f.write("x = 1\n")
                status, out, err = self.run_tool("-bitmap", "Tbmp0001=" + name, "x.lua")
                warning = b"" if direct_colour else (LEFT_OUT % (name, width, height)).encode()
                self.assertEqual((status, out, err), (0, b"", warning))
                family = dict(((t, i), d) for t, i, d in pdb_resources(self.path("DrelApp.prc")))
                dense = name.endswith("@2x.png")
                self.check_family(family[("Tbmp", 1)], None if dense else name, name if dense else None,
                                  direct_colour=direct_colour, compressed=compressed)


class ExampleIcons(PictureTestCase):
    """The example's icons as the tool packs them, and their pictures in docs/."""
    # The colour pictures from the 16-bit members, at each density.
    RENDITIONS = [("tAIB", 1000, 5, "hello_icon_32x32.png", 4),
                  ("tAIB", 1000, 7, "hello_icon_64x64.png", 2),
                  ("tAIB", 1001, 5, "hello_small_icon_15x9.png", 8),
                  ("tAIB", 1001, 7, "hello_small_icon_30x18.png", 4),
                  ("tAIB", 1000, 1, "hello_icon_32x32_1bit.png", 4)]

    def test_example_icons_and_their_pictures(self):
        example = pathlib.Path(OPTIONS.example)
        for name in os.listdir(example):
            if name.endswith(".png"):
                shutil.copy(example / name, self.path(name))
        resources = dict(((t, i), d) for t, i, d in self.build(
            "-icon", "icon.png", "-icon", "icon@2x.png", "-smallicon", "small@2x.png", "x"))
        self.check_family(resources[("tAIB", 1000)], "icon.png", "icon@2x.png", key="example large icon")
        self.check_family(resources[("tAIB", 1001)], None, "small@2x.png", key="example small icon")
        if OPTIONS.write_earlier:
            return
        docs = pathlib.Path(OPTIONS.docs)
        for rtype, rid, rendition, picture, scale in self.RENDITIONS:
            with self.subTest(picture=picture):
                family = self.path("family.bin")
                with open(family, "wb") as f:
                    f.write(resources[(rtype, rid)])
                decoded = decode(family, rendition)
                scaled = run(["pamscale", str(scale)],
                             input=run(["palmtopnm", "-rendition", str(rendition), family]).stdout).stdout
                # The transparent index's colour shows as transparent.
                show = []
                if decoded["transparent"] is not None:
                    show = ["-transparent=#%02x%02x%02x" % PALETTE[int(decoded["transparent"])]]
                if decoded["transparent_colour"] is not None:
                    show = ["-transparent=#" + decoded["transparent_colour"]]
                made = run(["pnmtopng", *show], input=scaled).stdout
                if OPTIONS.write_docs:
                    docs.mkdir(parents=True, exist_ok=True)
                    (docs / picture).write_bytes(made)
                    continue
                self.assertTrue((docs / picture).exists(), "%s is missing; rerun with --write-docs"
                                % picture)
                self.assertEqual(run(["pngtopam", "-alphapam"], input=(docs / picture).read_bytes()).stdout,
                                 run(["pngtopam", "-alphapam"], input=made).stdout,
                                 "%s no longer shows the icon; rerun with --write-docs" % picture)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--example", required=True, help="folder of the example's pictures")
    parser.add_argument("--docs", required=True, help="folder of the documented pictures")
    parser.add_argument("--write-docs", action="store_true")
    parser.add_argument("--write-earlier", metavar="FILE",
                        help="record the families' members, as the tool writes them, in FILE")
    OPTIONS, rest = parser.parse_known_args()
    for name in ("tool", "reader", "example", "docs"):
        setattr(OPTIONS, name, os.path.abspath(getattr(OPTIONS, name)))
    missing = [t for t in ("perl", "palmtopnm", "pamscale", "pnmtopng", "pngtopam")
               if shutil.which(t) is None]
    if missing:
        sys.exit("missing %s: install the packages in tests/pictures/packages.txt" % ", ".join(missing))
    text = open(PALETTE_MAP).read().split()
    values = [int(v) for v in text[4:]]
    PALETTE.extend(tuple(values[i:i + 3]) for i in range(0, 256 * 3, 3))
    earlier = pathlib.Path(__file__).with_name("earlier_members.txt")
    if not OPTIONS.write_earlier:
        for line in earlier.read_text().splitlines():
            if line and not line.startswith("#"):
                key, _, digests = line.partition("\t")
                EARLIER[key] = digests.split()
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
        return
    program = unittest.main(argv=[sys.argv[0], "Pictures.test_families_decode_to_the_pictures",
                                  "ExampleIcons"] + rest, verbosity=2, exit=False)
    if not program.result.wasSuccessful():
        sys.exit(1)
    with open(OPTIONS.write_earlier, "w") as out:
        out.write("# The members of each test family other than its 16-bit ones, as main's code\n"
                  "# wrote them before families had 16-bit members: SHA-256 of each member's\n"
                  "# header (its link as 0) and pixel data, in chain order.\n")
        for key, digests in EARLIER.items():
            out.write("%s\t%s\n" % (key, " ".join(digests)))


if __name__ == "__main__":
    main()
