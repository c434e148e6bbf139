"""What the test runners share about drel2c's standard error, reading a
descriptor to its end, and resource databases laid out as other tools do."""

import os
import struct

# The start of an advice line; the run goes on after it.
WARNING = b"drel2c: warning:"


def warning_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith(WARNING)]


def without_warnings(stderr):
    """Standard error without the advice lines, for runners that check something else
    (the command-line tests check the advice itself)."""
    return b"".join(line for line in stderr.splitlines(keepends=True)
                    if not line.startswith(WARNING))


# The rules on resource-file names, as the line after "Invalid resource" says them.
FOLDER = (b"a resource file lies in the current folder, so its name has no folder part: it has "
          b"the form TTTTHHHH.bin")
LENGTH = b"a resource file's name has the form TTTTHHHH.bin, exactly 12 characters"
SUFFIX = (b"a resource file's name has the form TTTTHHHH.bin: \".bin\" comes after the eight "
          b"characters of type and id")
LETTERS = (b"the type, the first four characters of a resource file's name, is four letters "
           b"(A to Z, a to z)")
DIGITS = (b"the id, characters 5 to 8 of a resource file's name, is four hexadecimal digits "
          b"(0 to 9, A to F, a to f)")
RESERVED = (b"the types code, LuaP, rloc, pref and data are reserved for the launcher and the "
            b"runtime")


def invalid_resource(name, rule):
    """The message for an invalid resource-file name, after "drel2c: "."""
    return b'Invalid resource "' + name + b'"\ndrel2c: ' + rule


def read_to_end(fd, into):
    """Reads fd until its end, appending each piece to into, then closes it
    (a terminal's master side ends with EIO once the tool has gone)."""
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        into.append(data)
    os.close(fd)


def resource_database(entries, name=b"Ids"):
    """A resource database of (type, id, data) entries, as any tool lays it out."""
    header = name.ljust(32, b"\0") + struct.pack(">HHIIIIII", 1, 0, 0, 0, 0, 0, 0, 0)
    header += b"appltest" + struct.pack(">IIH", 0, 0, len(entries))
    offset = len(header) + 10 * len(entries) + 2
    table = b""
    for kind, number, data in entries:
        table += kind + struct.pack(">HI", number, offset)
        offset += len(data)
    return header + table + b"\0\0" + b"".join(data for _, _, data in entries)
