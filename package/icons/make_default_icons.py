#!/usr/bin/env python3
"""Builds package/default_icons.cpp from the text art beside this script.

Each art file holds one picture: one line per pixel row, top row first, and
one character per pixel: '.' is the transparent background, '#' the figure.
Every family is a Palm OS bitmap chain: a version 2 member at standard
density, a version 1 separator and a version 3 member at double density.

    python3 package/icons/make_default_icons.py          rewrites the .cpp
    python3 package/icons/make_default_icons.py --check  fails if it is stale
"""

import argparse
import pathlib
import re
import sys

ICONS_DIR = pathlib.Path(__file__).resolve().parent
PACKAGE_DIR = ICONS_DIR.parent
OUTPUT = PACKAGE_DIR / "default_icons.cpp"
HEADER = PACKAGE_DIR / "default_icons.h"

TRANSPARENT_INDEX = 0
FIGURE_INDEX = 107  # the colour of the figure in the system's 8-bit palette
PIXEL_OF = {".": TRANSPARENT_INDEX, "#": FIGURE_INDEX}

FLAG_HAS_TRANSPARENCY = 0x2000
DOUBLE_DENSITY = 144
V2_HEADER_SIZE = 16
SEPARATOR_SIZE = 16
V3_HEADER_SIZE = 24

# (array name, size constant in default_icons.h, comment,
#  standard-density art, double-density art)
FAMILIES = [
    ("default_large_icon", "DEFAULT_LARGE_ICON_SIZE",
     "The large application icon", "large_32x32.txt", "large_64x64.txt"),
    ("default_small_icon", "DEFAULT_SMALL_ICON_SIZE",
     "The small application icon", "small_15x9.txt", "small_30x21.txt"),
]


class ArtError(Exception):
    pass


def read_art(name):
    """The picture of an art file named WIDTHxHEIGHT, as a list of row strings."""
    match = re.search(r"_(\d+)x(\d+)\.txt$", name)
    if not match:
        raise ArtError(f"{name}: the file name must end in _WIDTHxHEIGHT.txt")
    width, height = int(match.group(1)), int(match.group(2))
    rows = (ICONS_DIR / name).read_text(encoding="ascii").splitlines()
    if len(rows) != height:
        raise ArtError(f"{name}: {len(rows)} rows, expected {height}")
    for number, row in enumerate(rows, 1):
        if len(row) != width:
            raise ArtError(f"{name}:{number}: {len(row)} pixels, expected {width}")
        stray = set(row) - set(PIXEL_OF)
        if stray:
            raise ArtError(f"{name}:{number}: unexpected character {sorted(stray)[0]!r}"
                           " (only '.' and '#' are pixels)")
    return rows


def u16(value):
    return [(value >> 8) & 0xFF, value & 0xFF]


def u32(value):
    return u16(value >> 16) + u16(value & 0xFFFF)


def row_bytes_of(width):
    # Palm OS rows are padded to a whole number of 16-bit words.
    return (width + 1) // 2 * 2


def pixel_rows(rows):
    """One list of bytes per row, padding included."""
    padded = row_bytes_of(len(rows[0]))
    return [[PIXEL_OF[ch] for ch in row] + [TRANSPARENT_INDEX] * (padded - len(row))
            for row in rows]


def common_fields(rows, version):
    width, height = len(rows[0]), len(rows)
    return (u16(width) + u16(height) + u16(row_bytes_of(width))
            + u16(FLAG_HAS_TRANSPARENCY) + [8, version])


def build_family(standard_rows, double_rows):
    """The family's bytes as (comment, bytes, art row or None) pieces."""
    standard_size = V2_HEADER_SIZE + row_bytes_of(len(standard_rows[0])) * len(standard_rows)
    if standard_size % 4:
        raise ArtError("the standard-density member must fill whole 4-byte words")
    v2 = (common_fields(standard_rows, 2) + u16(standard_size // 4)
          + [TRANSPARENT_INDEX, 0] + u16(0))
    separator = [0] * 8 + [255, 1] + [0] * 6
    v3 = (common_fields(double_rows, 3) + [V3_HEADER_SIZE, 0, 0, 0]
          + u16(DOUBLE_DENSITY) + u32(TRANSPARENT_INDEX) + u32(0))
    assert len(v2) == V2_HEADER_SIZE and len(separator) == SEPARATOR_SIZE
    assert len(v3) == V3_HEADER_SIZE

    def member_name(rows):
        return f"{len(rows[0])}x{len(rows)}"

    pieces = [(f"{member_name(standard_rows)}, standard density: version 2 header", v2, None)]
    pieces += [(f"row {y:2}", data, art)
               for y, (data, art) in enumerate(zip(pixel_rows(standard_rows), standard_rows))]
    pieces.append(("separator: version 1, pixel size 255", separator, None))
    pieces.append((f"{member_name(double_rows)}, double density: version 3 header", v3, None))
    pieces += [(f"row {y:2}", data, art)
               for y, (data, art) in enumerate(zip(pixel_rows(double_rows), double_rows))]
    size = sum(len(data) for _, data, _ in pieces)
    if size % 4:
        # The resource ends on a 4-byte boundary.
        pieces.append(("padding to a whole 4-byte word", [0] * (4 - size % 4), None))
    return pieces


def header_sizes():
    text = HEADER.read_text(encoding="ascii")
    return {name: int(value) for name, value in
            re.findall(r"constexpr size_t (\w+) = (\d+);", text)}


def format_bytes(data, indent="    ", per_line=16):
    return [indent + ", ".join(f"0x{b:02x}" for b in data[i:i + per_line]) + ","
            for i in range(0, len(data), per_line)]


def generate():
    sizes = header_sizes()
    lines = [
        "// Generated by package/icons/make_default_icons.py from the text art in",
        "// package/icons/ ('.' transparent, '#' the figure): edit the art and rerun",
        "// the script rather than this file.",
        '#include "package/default_icons.h"',
    ]
    for array, size_name, comment, standard_art, double_art in FAMILIES:
        pieces = build_family(read_art(standard_art), read_art(double_art))
        size = sum(len(data) for _, data, _ in pieces)
        if sizes.get(size_name) != size:
            raise ArtError(f"{array} would be {size} bytes, but default_icons.h declares "
                           f"{size_name} = {sizes.get(size_name)}")
        lines += ["", f"// {comment}: one Palm OS bitmap family of {size} bytes.",
                  f"const unsigned char {array}[{size_name}] = {{"]
        for title, data, art in pieces:
            lines.append(f"    // {title}" + (f"  {art}" if art is not None else ""))
            lines += format_bytes(data)
        lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare the committed file with a fresh generation")
    parser.add_argument("--output", type=pathlib.Path, default=OUTPUT)
    args = parser.parse_args()
    try:
        text = generate()
    except (ArtError, OSError) as error:
        print(f"make_default_icons: {error}", file=sys.stderr)
        return 1
    if args.check:
        current = args.output.read_text(encoding="ascii") if args.output.exists() else ""
        if current != text:
            print(f"make_default_icons: {args.output} is not what the art in {ICONS_DIR} "
                  "gives; run package/icons/make_default_icons.py", file=sys.stderr)
            return 1
        return 0
    args.output.write_text(text, encoding="ascii")
    return 0


if __name__ == "__main__":
    sys.exit(main())
