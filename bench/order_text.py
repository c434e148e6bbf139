#!/usr/bin/env python3
"""Writes cmake/hot_text.ld: the code a short run executes, in the order it is first entered.

A run of a small program (the package row: start-up, a compile of 1.3k lines,
a database written) enters some 250 functions spread over 1.1 MB of text: 15
windows of the 64 KB the kernel maps at a text page fault, and a hundred pages
for the instruction TLB. The linker script puts the input sections of those
functions together at the start of the text, in the order they were first
entered, so that the same run touches five windows. Sections the script names
but a build does not have are skipped by the linker: after a change the script
is out of date, not wrong, and running this again brings it up to date.

    bench/order_text.py              # builds build-text-order/, traces, writes cmake/hot_text.ld

It builds drel2c with a link map, sets a one-time breakpoint under gdb on
every function of the binary, and runs the package row's command and a
listing of the same program (the database already there, as in the
benchmark); every function entered once is a hit. The hits
are mapped, through the link map, to the input section holding each
(-ffunction-sections makes one per function of ours; glibc has one object per
function or so, whose text is taken whole).
"""

import bisect
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REPO_DIR = BENCH_DIR.parent
sys.path.insert(0, str(BENCH_DIR))

import gen_program  # noqa: E402

SCRIPT = REPO_DIR / "cmake" / "hot_text.ld"
OUTPUT_SECTION = ".text.hot_run"
SECTION_HEADER = re.compile(r"^ (\.text\S*|__libc_freeres_fn)\s*$")
SECTION_WHOLE = re.compile(r"^ (\.text\S*|__libc_freeres_fn)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
SECTION_PLACE = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
ARCHIVE_MEMBER = re.compile(r"([^/]+\.a)\(([^)]+)\)$")
HIT = re.compile(r"^Temporary breakpoint \d+, (0x[0-9a-f]+) in ")


def run(argv, **kwargs):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        sys.exit(f"order_text: {' '.join(map(str, argv))} failed:\n{result.stdout}")
    return result.stdout


def build(build_dir):
    link_map = build_dir / "drel2c.map"
    run(["cmake", "-S", REPO_DIR, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
         f"-DCMAKE_EXE_LINKER_FLAGS=-Wl,-Map={link_map}"])
    run(["cmake", "--build", build_dir, "-j", str(min(4, os.cpu_count() or 2)), "--target", "drel2c"])
    return build_dir / "drel2c", link_map


def input_sections(link_map):
    """(start, size, section, file) of every text input section the link placed."""
    found = []
    lines = link_map.read_text().splitlines()
    for i, line in enumerate(lines):
        whole = SECTION_WHOLE.match(line)
        if whole:
            found.append((int(whole.group(2), 16), int(whole.group(3), 16), whole.group(1),
                          whole.group(4)))
            continue
        header = SECTION_HEADER.match(line)
        if header and i + 1 < len(lines):
            place = SECTION_PLACE.match(lines[i + 1])
            if place:
                found.append((int(place.group(1), 16), int(place.group(2), 16), header.group(1),
                              place.group(3)))
    return sorted(s for s in found if s[1] > 0)


def function_addresses(binary):
    addresses = set()
    for line in run(["nm", binary]).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTWi":
            addresses.add(int(fields[0], 16))
    return sorted(addresses)


def entered(binary, argv, addresses, workdir):
    """The functions entered by one run, in the order of their first entry."""
    commands = workdir / "trace.gdb"
    with commands.open("w") as out:
        out.write("set pagination off\nset confirm off\n")
        for address in addresses:
            out.write(f"tbreak *{address:#x}\n")
        out.write(f"run {' '.join(argv)} > /dev/null\n")
        out.write("continue\n" * len(addresses))
    # gdb stops reading its commands once the program has ended.
    result = subprocess.run(["gdb", "-nx", "-batch", "-x", str(commands), str(binary)], cwd=workdir,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if "exited normally" not in result.stdout:
        sys.exit(f"order_text: the traced run of {' '.join(argv)} did not end normally:\n"
                 + result.stdout[-2000:])
    hits = [int(m.group(1), 16) for m in map(HIT.match, result.stdout.splitlines()) if m]
    if not hits:
        sys.exit(f"order_text: gdb reported no function entered by {' '.join(argv)}")
    return hits


def pattern(section, file):
    member = ARCHIVE_MEMBER.search(file)
    where = f"*{member.group(1)}:{member.group(2)}" if member else "*" + Path(file).name
    return f"{where}({section})"


def main():
    if not shutil.which("gdb"):
        sys.exit("order_text: needs gdb (Debian package gdb)")
    binary, link_map = build(REPO_DIR / "build-text-order")
    sections = input_sections(link_map)
    starts = [s[0] for s in sections]
    with tempfile.TemporaryDirectory(prefix="order_text_") as scratch:
        workdir = Path(scratch)
        (workdir / "packaged.lua").write_text(gen_program.generate(1300, seed=17))
        addresses = function_addresses(binary)
        # The row replaces an existing database, which takes paths a new one does not.
        run([binary, "-o", "out.prc", "packaged.lua"], cwd=workdir)
        hits = []
        for argv in (["-o", "out.prc", "packaged.lua"], ["-l", "-p", "packaged.lua"]):
            hits += entered(binary, argv, addresses, workdir)
    order = []
    for address in hits:
        i = bisect.bisect_right(starts, address) - 1
        if i < 0 or address >= sections[i][0] + sections[i][1]:
            continue
        entry = pattern(sections[i][2], sections[i][3])
        if entry not in order:
            order.append(entry)
    body = "\n".join(f"    {entry}" for entry in order)
    SCRIPT.write_text(
        "/* Written by bench/order_text.py: the text a short run enters, in the order of first\n"
        "   entry, ahead of the rest (fewer text pages and page faults for a short run). */\n"
        f"SECTIONS\n{{\n  {OUTPUT_SECTION} :\n  {{\n{body}\n  }}\n}}\nINSERT BEFORE .text;\n")
    print(f"{SCRIPT.relative_to(REPO_DIR)}: {len(order)} input sections")


if __name__ == "__main__":
    main()
