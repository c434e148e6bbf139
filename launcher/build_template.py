#!/usr/bin/env python3
"""Assembles launcher/launcher.s into the 1216 bytes of code resource #1.

  build_template.py                 rewrites the template_code1 array in
                                    package/launcher_template.cpp and the
                                    listing launcher/launcher.lst
  build_template.py --compare F     exits 1 unless file F holds exactly the
                                    bytes the source assembles to
  build_template.py --listing       prints the disassembly, source interleaved
  build_template.py --check-listing exits 1 unless launcher/launcher.lst is
                                    the listing of the source as it is

Every mode first checks the assembled resource: no relocations left (the
code must run wherever it lies), the size, each routine and text at its
offset, and the zero padding the layout promises. Needs Debian's
binutils-m68k-linux-gnu.
"""

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE / "launcher.s"
TEMPLATE_CPP = HERE.parent / "package" / "launcher_template.cpp"
LISTING = HERE / "launcher.lst"
TOOL_PREFIX = "m68k-linux-gnu-"
CODE1_SIZE = 1216

# Where each routine and text must start.
SYMBOL_OFFSETS = {
    "launcher_start": 0,
    "launcher_main": 152,
    "text_not_found_myself": 180,
    "text_not_an_application": 205,
    "text_drel_not_found": 232,
    "text_name_drel2": 253,
    "text_name_drel2rt": 259,
    "text_unexpected_name": 267,
    "text_out_of_memory": 292,
    "text_error_calling": 307,
    "launch_runtime": 334,
    "wait_for_app_stop": 776,
    "relocate_globals": 824,
    "walk_start_hooks": 904,
    "relocate_chain": 1176,
}

TEXTS = {
    180: b"Could not find myself !\n",
    205: b"I am not an application ?\n",
    232: b"Drel was not found.\n",
    253: b"Drel2",
    259: b"Drel2RT",
    267: b"Drel name not expected: ",
    292: b"Out of memory.",
    307: b"Error while calling Drel.\n",
}

# The two zero bytes that close these regions.
ZERO_PAIRS = (822, 902, 1214)

# Code regions for the listing: (first offset, end offset, title).
REGIONS = (
    (0, 152, "launcher_start"),
    (152, 180, "launcher_main"),
    (334, 776, "launch_runtime"),
    (776, 824, "wait_for_app_stop"),
    (824, 904, "relocate_globals"),
    (904, 1176, "the list walkers"),
    (1176, 1216, "relocate_chain"),
)


class BuildError(Exception):
    pass


def run(args):
    try:
        done = subprocess.run(args, capture_output=True, text=True)
    except FileNotFoundError:
        raise BuildError(f"{args[0]} is missing (install binutils-m68k-linux-gnu)")
    if done.returncode != 0:
        raise BuildError(f"{' '.join(map(str, args))} failed:\n{done.stderr}")
    return done.stdout


def assemble(workdir, debug_info=False):
    """Returns (object path, resource bytes, symbol offsets)."""
    obj = pathlib.Path(workdir) / "launcher.o"
    binary = pathlib.Path(workdir) / "launcher.bin"
    args = [TOOL_PREFIX + "as", "-m68000", "-o", str(obj), str(SOURCE)]
    if debug_info:
        args.insert(1, "--gdwarf-2")
    run(args)
    relocations = run([TOOL_PREFIX + "objdump", "-r", "-j", ".text", str(obj)])
    if re.search(r"^[0-9a-f]{8} ", relocations, re.M):
        raise BuildError("the code still needs relocation:\n" + relocations)
    run([TOOL_PREFIX + "objcopy", "-O", "binary", "-j", ".text", str(obj), str(binary)])
    symbols = {}
    for line in run([TOOL_PREFIX + "nm", str(obj)]).splitlines():
        value, kind, name = line.split()
        if kind in "tT":
            symbols[name] = int(value, 16)
    return obj, binary.read_bytes(), symbols


def check_layout(code, symbols):
    problems = []
    if len(code) != CODE1_SIZE:
        problems.append(f"size {len(code)}, not {CODE1_SIZE}")
    for name, offset in SYMBOL_OFFSETS.items():
        if symbols.get(name) != offset:
            problems.append(f"{name} at {symbols.get(name)}, not {offset}")
    for offset, text in TEXTS.items():
        if code[offset:offset + len(text) + 1] != text + b"\0":
            problems.append(f"text at {offset} is not {text!r}")
    for offset in ZERO_PAIRS:
        if code[offset:offset + 2] != b"\0\0":
            problems.append(f"bytes {offset}-{offset + 1} are not zero")
    if problems:
        raise BuildError("launcher layout broken:\n  " + "\n  ".join(problems))


def array_text(code):
    lines = []
    for start in range(0, len(code), 12):
        row = ", ".join(f"0x{b:02X}" for b in code[start:start + 12])
        lines.append(f"    {row},")
    return "\n".join(lines)


def write_template(code):
    text = TEMPLATE_CPP.read_text()
    pattern = re.compile(r"(const unsigned char template_code1\[TEMPLATE_CODE1_SIZE\] = \{)"
                         r".*?(\n?\};)", re.S)
    if not pattern.search(text):
        raise BuildError(f"no template_code1 array in {TEMPLATE_CPP}")
    text = pattern.sub(lambda m: m.group(1) + "\n" + array_text(code) + "\n};", text, count=1)
    TEMPLATE_CPP.write_text(text)


def compare(code, path):
    committed = pathlib.Path(path).read_bytes()
    if committed == code:
        return 0
    if len(committed) != len(code):
        print(f"{path}: {len(committed)} bytes, the source assembles to {len(code)}",
              file=sys.stderr)
        return 1
    first = next(i for i in range(len(code)) if code[i] != committed[i])
    print(f"{path}: differs from the assembled source first at offset {first} "
          f"(0x{committed[first]:02X}, source 0x{code[first]:02X}); "
          "rerun launcher/build_template.py", file=sys.stderr)
    return 1


def listing(obj):
    out = ["Written by launcher/build_template.py from launcher/launcher.s; do not edit.",
           "Offsets are hexadecimal; the zero padding after each routine is left out."]
    for first, end, title in REGIONS:
        out.append(f"--- {title}: offsets {first}-{end - 1} (0x{first:x}-0x{end - 1:x})")
        dump = run([TOOL_PREFIX + "objdump", "-d", "-S", "-m", "m68k:68000",
                    f"--start-address={first}", f"--stop-address={end}", str(obj)])
        body = dump.split(">:\n", 1)[-1]
        lines = [line for line in body.rstrip("\n").split("\n")
                 if line.strip() != "..." and not re.search(r"\t0000( 0000)?\s+orib #0,%d0$", line)]
        # objdump starts with a few lines of context, maybe mid-comment.
        if lines and not lines[0].startswith("| ---"):
            cut = next((i for i, line in enumerate(lines) if line.startswith("| ---")), -1)
            lines = lines[cut + 1:]
        out.extend(lines)
        if first == 152:
            out.append("--- the texts: offsets 180-333 (0xb4-0x14d), each with its zero byte")
            for offset, text in TEXTS.items():
                shown = text.decode("ascii").replace("\n", "\\n")
                out.append(f"  {offset:3d} (0x{offset:x}): \"{shown}\"")
    return "\n".join(out) + "\n"


def check_listing(listing_text):
    if not LISTING.exists():
        print(f"{LISTING}: missing; run launcher/build_template.py", file=sys.stderr)
        return 1
    shown = LISTING.read_text()
    if shown == listing_text:
        return 0
    for number, (old, new) in enumerate(zip(shown.split("\n"), listing_text.split("\n"))):
        if old != new:
            break
    else:
        number = min(shown.count("\n"), listing_text.count("\n"))
        old, new = "(end)", "(end)"
    print(f"{LISTING}: differs from the source's listing at its line {number + 1}:\n"
          f"  file:   {old}\n  source: {new}\n"
          "rerun launcher/build_template.py", file=sys.stderr)
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--compare", metavar="FILE")
    mode.add_argument("--listing", action="store_true")
    mode.add_argument("--check-listing", action="store_true")
    options = parser.parse_args()
    try:
        with tempfile.TemporaryDirectory() as workdir:
            # The listing needs debug information for the interleaved source; the
            # bytes are the same either way.
            obj, code, symbols = assemble(workdir, debug_info=not options.compare)
            check_layout(code, symbols)
            if options.compare:
                return compare(code, options.compare)
            if options.listing:
                sys.stdout.write(listing(obj))
                return 0
            if options.check_listing:
                return check_listing(listing(obj))
            write_template(code)
            print(f"{TEMPLATE_CPP}: template_code1 rewritten ({len(code)} bytes)")
            LISTING.write_text(listing(obj))
            print(f"{LISTING}: listing rewritten")
            return 0
    except BuildError as error:
        print(f"build_template.py: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
