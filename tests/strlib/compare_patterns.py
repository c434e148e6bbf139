#!/usr/bin/env python3
"""Differential test of the pattern matcher: random find, gsub and gfind
cases run through our matcher (pattern_probe) and through Debian's lua5.1
(compare_patterns.lua), which keeps 5.0's matching rules. The cases leave out
what 5.1 changed: the frontier `%f', `%0' and references to a capture in a
pattern without any, and a gfind pattern of more than four captures."""
import argparse
import os
import random
import subprocess
import sys

ITEMS = ["a", "b", "(", ")", ".", "%a", "%d", "%s", "%A", "%S", "%w", "[ab]", "[^a]", "[a-c]", "[%d)]", "[]a]",
         "[a-]", "[%a-]", "[b-a]", "[^%s]", "%b()", "%b''", "%(", "%%", "%", "$", "^", "()", "[", "'", " "]
QUANTIFIERS = ["", "", "*", "+", "-", "?"]
SUBJECT_BYTES = "aab()1 '\0b"


def pattern(rng):
    text = "^" if rng.random() < 0.2 else ""
    for _ in range(rng.randint(0, 7)):
        item = rng.choice(ITEMS)
        text += item
        if len(item) == 1 and item.isalnum() or item in (".", "%a", "%d", "%s", "%A", "%S", "%w", "[ab]", "[^a]", "[a-c]"):
            text += rng.choice(QUANTIFIERS)
    if text.count("(") > 0 and rng.random() < 0.3:
        text += "%" + str(rng.randint(1, text.count("(")))
    return text


def closed_captures(pat):
    """The number of captures when every one is closed, else 0: 5.1 reads a
    reference to a capture of a pattern without any, or to an open one,
    otherwise than 5.0."""
    depth = count = i = 0
    while i < len(pat):
        c = pat[i]
        if c == "%":
            i += 4 if pat[i + 1:i + 2] == "b" else 2
            continue
        if c == "[":
            j = i + 1 + (pat[i + 1:i + 2] == "^")
            j += 1
            while j < len(pat) and pat[j] != "]":
                j += 2 if pat[j] == "%" else 1
            i = j + 1
            continue
        if c == "(":
            depth += 1
            count += 1
        elif c == ")":
            depth -= 1
            if depth < 0:
                return 0
        i += 1
    return count if depth == 0 else 0


def replacement(rng, pat):
    captures = closed_captures(pat)
    parts = []
    for _ in range(rng.randint(0, 3)):
        choice = rng.random()
        if choice < 0.5 and captures:
            parts.append("%" + str(rng.randint(1, captures)))
        elif choice < 0.6:
            parts.append("%%")
        else:
            parts.append(rng.choice(["x", "-", "%x", ""]))
    return "".join(parts)


def hexed(text):
    return "s" + text.encode("latin-1").hex()


def cases(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        subject = "".join(rng.choice(SUBJECT_BYTES) for _ in range(rng.randint(0, 10)))
        pat = pattern(rng)
        kind = rng.choice(["find", "gsub", "gfind"])
        if kind == "find":
            init = rng.randint(-len(subject) - 2, len(subject) + 1)
            yield f"find {hexed(subject)} {hexed(pat)} {init}"
        elif kind == "gsub":
            yield f"gsub {hexed(subject)} {hexed(pat)} {hexed(replacement(rng, pat))}"
        elif pat.count("(") <= 4:
            yield f"gfind {hexed(subject)} {hexed(pat)}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--lua", default="lua5.1")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cases", type=int, default=20000)
    args = parser.parse_args()
    lines = list(cases(args.seed, args.cases))
    text = "\n".join(lines) + "\n"
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compare_patterns.lua")
    ours = subprocess.run([args.probe], input=text.encode(), capture_output=True, check=True).stdout.decode().splitlines()
    theirs = subprocess.run([args.lua, script], input=text.encode(), capture_output=True, check=True).stdout.decode().splitlines()
    if len(ours) != len(lines) or len(theirs) != len(lines):
        print(f"result lines: ours {len(ours)}, {args.lua} {len(theirs)}, cases {len(lines)}")
        return 1
    differences = [(case, a, b) for case, a, b in zip(lines, ours, theirs) if a != b]
    for case, a, b in differences[:20]:
        fields = case.split(" ")
        shown = [bytes.fromhex(f[1:]).decode("latin-1") if f.startswith("s") else f for f in fields[1:]]
        print(f"{fields[0]} {shown!r}\n  ours:   {a}\n  {args.lua}: {b}")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
