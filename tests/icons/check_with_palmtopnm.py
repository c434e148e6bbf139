#!/usr/bin/env python3
"""Decodes the default icon families with netpbm's palmtopnm, a Palm bitmap
reader of its own, and checks that every picture comes out as drawn.

For each family the writer program puts the bytes into a file; palmtopnm then
decodes each rendition. Each must have the documented size and pixel count,
use only palette indices 0 and 107, and show the figure exactly where the text
art has '#'. A third rendition must not exist.

The scaled PNGs in docs/icons/ are rendered the same way: with --write-docs the
script rewrites them, otherwise it checks that they still show these pictures.
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

TOOLS = ["palmtopnm", "pamscale", "pnmtopng", "pngtopam"]

# (family file, rendition, width, height, figure pixels, art file, PNG scale)
RENDITIONS = [
    ("default_large_icon.bin", 1, 32, 32, 364, "large_32x32.txt", 8),
    ("default_large_icon.bin", 2, 64, 64, 1507, "large_64x64.txt", 4),
    ("default_small_icon.bin", 1, 15, 9, 78, "small_15x9.txt", 8),
    ("default_small_icon.bin", 2, 30, 21, 409, "small_30x21.txt", 4),
]
FIGURE_INDEX = 107
TRANSPARENT_INDEX = 0


class Failure(Exception):
    pass


def run(command, input_bytes=None):
    try:
        done = subprocess.run(command, input=input_bytes, capture_output=True)
    except OSError as error:
        raise Failure(f"can not run {command[0]}: {error}")
    if done.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} failed: "
                      f"{done.stderr.decode(errors='replace').strip()}")
    return done


def parse_ppm(data):
    """(width, height, list of (r, g, b)) of a binary PPM with maxval 255."""
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not match:
        raise Failure("palmtopnm did not write a binary PPM")
    width, height, maxval = (int(g) for g in match.groups())
    if maxval != 255:
        raise Failure(f"unexpected PPM maxval {maxval}")
    body = data[match.end():]
    if len(body) != width * height * 3:
        raise Failure(f"PPM body of {len(body)} bytes for {width}x{height}")
    return width, height, [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]


def parse_histogram(stderr):
    """palmtopnm -showhist: {palette index: ((r, g, b), pixel count)}."""
    histogram = {}
    for line in stderr.decode(errors="replace").splitlines():
        match = re.match(r"palmtopnm: (\d+) -> (\d+),(\d+),(\d+):\s+(\d+)$", line.strip())
        if match:
            index, r, g, b, count = (int(g) for g in match.groups())
            histogram[index] = ((r, g, b), count)
    if not histogram:
        raise Failure("palmtopnm -showhist printed no histogram")
    return histogram


def parse_colour(text):
    match = re.fullmatch(r"#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})", text.strip())
    if not match:
        raise Failure(f"palmtopnm -transparent printed {text!r}")
    return tuple(int(g, 16) for g in match.groups())


def read_art(path):
    return path.read_text(encoding="ascii").splitlines()


def check_rendition(family, rendition, width, height, figure_pixels, art, label):
    if len(art) != height or any(len(row) != width for row in art):
        raise Failure(f"{label}: the art is not {width}x{height}")
    decoded = run(["palmtopnm", "-rendition", str(rendition), family]).stdout
    got_width, got_height, pixels = parse_ppm(decoded)
    if (got_width, got_height) != (width, height):
        raise Failure(f"{label}: decoded as {got_width}x{got_height}")

    histogram = parse_histogram(
        run(["palmtopnm", "-showhist", "-rendition", str(rendition), family]).stderr)
    used = {index: count for index, (_, count) in histogram.items() if count}
    expected_use = {TRANSPARENT_INDEX: width * height - figure_pixels, FIGURE_INDEX: figure_pixels}
    if used != expected_use:
        raise Failure(f"{label}: palette indices used {used}, expected {expected_use}")
    figure_colour = histogram[FIGURE_INDEX][0]

    transparent = parse_colour(run(["palmtopnm", "-transparent", family]).stdout.decode())
    if transparent != histogram[TRANSPARENT_INDEX][0]:
        raise Failure(f"{label}: transparent colour {transparent} is not palette entry 0")

    for y in range(height):
        for x in range(width):
            colour = pixels[y * width + x]
            drawn = art[y][x] == "#"
            if colour != (figure_colour if drawn else transparent):
                raise Failure(f"{label}: pixel ({x}, {y}) is {colour}, but the art has "
                              f"{art[y][x]!r}")
    return decoded


def scaled_png(decoded_ppm, scale):
    scaled = run(["pamscale", str(scale)], decoded_ppm).stdout
    return run(["pnmtopng"], scaled).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--writer", required=True, help="program that writes the families")
    parser.add_argument("--art", required=True, type=pathlib.Path, help="folder of the text art")
    parser.add_argument("--docs", required=True, type=pathlib.Path, help="folder of the PNGs")
    parser.add_argument("--write-docs", action="store_true", help="rewrite the PNGs")
    args = parser.parse_args()

    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"FAIL: missing {', '.join(missing)} (Debian package netpbm)", file=sys.stderr)
        return 1

    failures = 0
    with tempfile.TemporaryDirectory() as work:
        try:
            run([args.writer, work])
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
        for name, rendition, width, height, count, art_name, scale in RENDITIONS:
            label = f"{name} rendition {rendition} ({width}x{height})"
            family = str(pathlib.Path(work) / name)
            try:
                art = read_art(args.art / art_name)
                decoded = check_rendition(family, rendition, width, height, count, art, label)
                png_path = args.docs / art_name.replace(".txt", ".png")
                png = scaled_png(decoded, scale)
                if args.write_docs:
                    args.docs.mkdir(parents=True, exist_ok=True)
                    png_path.write_bytes(png)
                elif not png_path.exists():
                    raise Failure(f"{label}: {png_path} is missing; rerun with --write-docs")
                elif (run(["pngtopam"], png_path.read_bytes()).stdout
                      != run(["pngtopam"], png).stdout):
                    raise Failure(f"{label}: {png_path} no longer shows this picture; "
                                  "rerun with --write-docs")
                print(f"ok: {label}")
            except Failure as failure:
                print(f"FAIL: {failure}", file=sys.stderr)
                failures += 1
        for name in sorted({r[0] for r in RENDITIONS}):
            # Each family holds exactly two pictures: the separator is no rendition.
            extra = subprocess.run(["palmtopnm", "-rendition", "3", str(pathlib.Path(work) / name)],
                                   capture_output=True)
            if extra.returncode == 0:
                print(f"FAIL: {name} has a third rendition", file=sys.stderr)
                failures += 1
            else:
                print(f"ok: {name} has no third rendition")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
