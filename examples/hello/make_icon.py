#!/usr/bin/env python3
"""Draws the example's own large icon, tAIB03e8.bin: a Palm OS bitmap family
(32 x 32 at standard density, 64 x 64 at double density, 8 bits a pixel,
index 0 transparent) showing a filled square with an "H" cut out of it."""
import struct

FIGURE = 107  # index of the figure in the system palette


def picture(size):
    scale = size // 32
    rows = []
    for y in range(size):
        row = bytearray(size)
        for x in range(size):
            u, v = x // scale, y // scale
            inside = 4 <= u < 28 and 4 <= v < 28
            letter = (9 <= u < 12 or 20 <= u < 23) and 9 <= v < 23 or 12 <= u < 20 and 15 <= v < 17
            row[x] = FIGURE if inside and not letter else 0
        rows.append(bytes(row))
    return b"".join(rows)


def family():
    small = picture(32)
    member = struct.pack(">hhHHBBHBBH", 32, 32, 32, 0x2000, 8, 2, (16 + len(small)) // 4, 0, 0, 0)
    separator = struct.pack(">hhHHBBH4x", 0, 0, 0, 0, 255, 1, 0)
    double = struct.pack(">hhHHBBBBBBHII", 64, 64, 64, 0x2000, 8, 3, 24, 0, 0, 0, 144, 0, 0)
    return member + small + separator + double + picture(64)


if __name__ == "__main__":
    with open("tAIB03e8.bin", "wb") as out:
        out.write(family())
