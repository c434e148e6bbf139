#!/usr/bin/env python3
"""The command line of drel2c, run end to end.

One table of cases: the arguments (and the name the tool is invoked by), the
exit status, standard output and standard error, and which files the run
leaves in its folder. No case needs a Lua source: a run without one packages
the empty combined main function. Every failing case runs a second time over
existing output files, which must stay as they were.
"""
import argparse
import os
import random
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import tty
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tool_output import LENGTH, invalid_resource, read_to_end, resource_database  # noqa: E402

TOOL = None

USAGE = (
    "usage: %s [options] filenames.  Available options are:\n"
    "  -l       list\n"
    "  -o name  output to file `name' (default is \"DrelApp.prc\")\n"
    "  -p       parse only\n"
    "  -s       strip debug information\n"
    "  -v       show version information\n"
    "  -lib     compiles a library instead of a full application\n"
    "  -nt      application will not have a title frame\n"
    "  -name    application name in launcher\n"
    "  -cid     application creator ID as a four letter string\n"
    "  -ver     application version string\n"
    "  --       stop handling options\n"
    "  -icon    large application icon from a PNG picture (one per density)\n"
    "  -smallicon small application icon from a PNG picture (one per density)\n"
    "  -bitmap  bitmap resource from a PNG picture, given as TTTTHHHH=file\n"
    "  -res     add the resources of a folder or of a resource database\n"
    "  -info    describe the databases named instead of compiling\n"
    "  -attr    database attributes to set, or to clear with a leading -, as in bundle,-backup\n"
    "  -dbver   database version number, 0 to 65535\n"
    "  -modnum  database modification number\n"
    "  -category launcher category of the application\n"
    "  -extract write the resources of the database named as files into a folder\n"
    "  -run     run the program here instead of packaging it; words after `--' are its arguments\n"
    "  -Werror  treat warnings as errors: write nothing and exit with status 1\n"
)

# The first version line is the tool's own; the second names the Lua library.
VERSION = rb"[^\n]*2\.0[^\n]*\nLua 5\.0\.3  [^\n]+\n"
# The listing of the empty combined main function, addresses replaced.
LISTING = (b"\nmain <(drel2c):0> (1 instruction, 4 bytes at ADDR)\n"
           b"0 params, 1 stack, 0 upvalues, 0 locals, 0 constants, 0 functions\n"
           b"\t1\t[-]\tRETURN   \t0 1 0\n")
ADDRESS = re.compile(rb"0x[0-9a-fA-F]+")
DEFAULT_OUT = "DrelApp.prc"
LONG = 100000  # one command-line word, well below the kernel's 128 KiB limit


# The advice lines, one per slip; the run goes on as before.
def ignored(name):
    return '"%s" is ignored: it contains neither ".lua" (a Lua source) nor ".bin" (a resource ' \
           'file)' % name


def ignored_after_value(name, option):
    """The first name, right after an option's value: maybe part of it, unquoted."""
    return ignored(name) + '; if it belongs to the value of "%s", quote the value' % option


def picture_ignored(name):
    return '"%s" is ignored: pictures are given with -icon, -smallicon or -bitmap' % name


def case_ignored(name):
    return '"%s" is ignored: a Lua source\'s name contains ".lua" in exactly that case, so ' \
           'rename it' % name


def not_compiled(name, ender):
    return '"%s" is not compiled: "%s" before it ended the Lua sources, which come first ' \
           'among the names' % (name, ender)


def option_among_names(word):
    return '"%s" is one of drel2c\'s options, but it stands among the names, so it is taken ' \
           'as a name and ignored: options go before the names' % word


def option_as_value(value, option):
    return '"%s" is taken as the value of "%s", not as an option: did "%s" lose its value?' % (
        value, option, option)


def source_as_value(value, option):
    return '"%s" is taken as the value of "%s", so it is not compiled: did "%s" lose its ' \
           'value?' % (value, option, option)


def resource_as_value(value, option):
    return '"%s" is taken as the value of "%s", so it is not read as a resource file: did ' \
           '"%s" lose its value?' % (value, option, option)


def empty_resource(name):
    return '"%s" is empty, so it adds no resource' % name


def decimal_icon_id(name, large):
    return '"%s" gives resource "tAIB" %d, not the %s icon (%d): the id is hexadecimal, so ' \
           'that icon\'s file is "%s"' % (name, 4096 if large else 4097,
                                           "large" if large else "small", 1000 if large else 1001,
                                           "tAIB03e8.bin" if large else "tAIB03e9.bin")


def decimal_bitmap_id(value, large):
    return '"-bitmap %s" gives resource "tAIB" %d, not the %s icon (%d): the id is hexadecimal, ' \
           'so that icon is "-bitmap %s=%s", or %s' % (
               value, 4096 if large else 4097, "large" if large else "small",
               1000 if large else 1001, "tAIB03e8" if large else "tAIB03e9", value[9:],
               "-icon" if large else "-smallicon")


def option_among_databases(word):
    return '"%s" is one of drel2c\'s options, but it stands among the names, so it is taken ' \
           'as a database to describe: options go before the names' % word


def not_a_family(name, fault):
    return '"%s" is not a bitmap family (%s): it is added as it is, but the device may fail ' \
           'to draw it' % (name, fault)


NO_SOURCE = ("no Lua source is compiled, so the database's program does nothing: the sources "
             "are the leading names that contain \".lua\"")
# The stand-in name of most cases: ignored, and no source compiled.
NOTES = [ignored("notes.txt"), NO_SOURCE]


def notes_after(option):
    return [ignored_after_value("notes.txt", option), NO_SOURCE]


def usage_error(message, tool="drel2c"):
    return ("%s: %s\n" % (tool, message) + USAGE % tool).encode("utf-8", "surrogateescape")


def fatal(message, tool="drel2c"):
    return ("%s: %s\n" % (tool, message)).encode("utf-8", "surrogateescape")


class Case:
    def __init__(self, title, args, status, stdout=b"", stderr=b"", files=(), argv0="drel2c",
                 stdout_pattern=None, setup=None, as_other_user=False, warnings=()):
        self.title = title
        self.args = args
        self.status = status
        self.stdout = stdout
        self.stdout_pattern = stdout_pattern
        # The warnings come first, before any error of the run.
        self.stderr = b"".join(("%s: warning: %s\n" % (argv0 or "drel2c", w)).encode(
            "utf-8", "surrogateescape") for w in warnings) + stderr
        self.files = set(files)  # files a successful run leaves
        self.argv0 = argv0
        self.setup = setup
        self.as_other_user = as_other_user


def readonly_folder(folder):
    os.mkdir(os.path.join(folder, "ro"))
    with open(os.path.join(folder, "ro", DEFAULT_OUT), "wb") as f:
        f.write(b"kept")
    os.chmod(os.path.join(folder, "ro"), 0o555)
    os.chmod(folder, 0o755)


CASES = [
    Case("no arguments", [], 1, stderr=usage_error("no input files given")),
    Case("-v alone", ["-v"], 0, stdout_pattern=VERSION),
    Case("-v twice", ["-v", "-v"], 1, stdout_pattern=VERSION * 2,
         stderr=usage_error("no input files given")),
    Case("-v before a name", ["-v", "notes.txt"], 0, stdout_pattern=VERSION,
         files=[DEFAULT_OUT],
         warnings=NOTES),
    Case("-v before a bad option", ["-v", "-x"], 1, stdout_pattern=VERSION,
         stderr=usage_error("unrecognized option `-x'")),
    Case("-v as a name", ["notes.txt", "-v"], 0, files=[DEFAULT_OUT],
         warnings=[ignored("notes.txt"), option_among_names("-v"), NO_SOURCE]),
    Case("-l alone", ["-l"], 0, stdout=LISTING),
    Case("-l after --", ["-l", "--"], 0, stdout=LISTING),
    Case("-l and -p", ["-p", "-l"], 0, stdout=LISTING),
    Case("-l with a name writes too", ["-l", "notes.txt"], 0, stdout=LISTING,
         files=[DEFAULT_OUT],
         warnings=NOTES),
    Case("-l listing stays when packaging fails", ["-l", "Miss0001.bin"], 1, stdout=LISTING,
         stderr=fatal('Can not open resource "Miss0001.bin": No such file or directory'),
         warnings=[NO_SOURCE]),
    Case("-p alone", ["-p"], 0),
    Case("-p does not look at resource files", ["-p", "Miss0001.bin", "bad.bin"], 0),
    Case("-p does not look at pictures", ["-p", "-icon", "missing.png", "-bitmap",
                                          "Tbmp0001=missing.png", "notes.txt"], 0,
         warnings=[ignored_after_value("notes.txt", "-bitmap")]),
    Case("-p does not read -res", ["-p", "-res", "missing", "-res", "bad.bin", "notes.txt"], 0,
         warnings=[ignored_after_value("notes.txt", "-res")]),
    Case("-s alone", ["-s"], 1, stderr=usage_error("no input files given")),
    Case("-lib -nt alone", ["-lib", "-nt"], 1, stderr=usage_error("no input files given")),
    Case("-- alone", ["--"], 1, stderr=usage_error("no input files given")),
    Case("a plain build", ["notes.txt"], 0, files=[DEFAULT_OUT],
         warnings=NOTES),
    Case("every flag", ["-s", "-lib", "-nt", "-name", "N", "-cid", "Cdef", "-ver", "2",
                        "notes.txt"], 0, files=[DEFAULT_OUT],
         warnings=notes_after("-ver")),
    Case("an empty word is a name", [""], 0, files=[DEFAULT_OUT],
         warnings=[ignored(""), NO_SOURCE]),
    Case("-- makes -v a name", ["--", "-v"], 0, files=[DEFAULT_OUT],
         warnings=[option_among_names("-v"), NO_SOURCE]),
    Case("-- makes -- a name", ["--", "--"], 0, files=[DEFAULT_OUT],
         warnings=[option_among_names("--"), NO_SOURCE]),
    Case("options after a name are names", ["notes.txt", "-s", "-x", "-o"], 0,
         files=[DEFAULT_OUT],
         warnings=[ignored("notes.txt"), option_among_names("-s"), ignored("-x"),
                   option_among_names("-o"), NO_SOURCE]),
    Case("a lone dash", ["-"], 1, stderr=usage_error("unrecognized option `-'")),
    Case("-x", ["-x", "notes.txt"], 1, stderr=usage_error("unrecognized option `-x'")),
    Case("-lib2", ["-lib2", "notes.txt"], 1, stderr=usage_error("unrecognized option `-lib2'")),
    Case("--x", ["--x"], 1, stderr=usage_error("unrecognized option `--x'")),
    Case("-L", ["-L"], 1, stderr=usage_error("unrecognized option `-L'")),
    Case("-o with a suffix", ["-onotes.txt"], 1,
         stderr=usage_error("unrecognized option `-onotes.txt'")),
    Case("-o -s names the output", ["-o", "-s", "notes.txt"], 0, files=["-s"],
         warnings=[option_as_value("-s", "-o")] + NOTES),
    Case("the last -o counts", ["-o", "x.prc", "-o", "y.prc", "notes.txt"], 0, files=["y.prc"],
         warnings=notes_after("-o")),
    Case("-o takes -- as its value", ["-o", "--", "notes.txt"], 0, files=["--"],
         warnings=[option_as_value("--", "-o")] + NOTES),
    Case("--x after a name", ["notes.txt", "--x"], 0, files=[DEFAULT_OUT],
         warnings=[ignored("notes.txt"), ignored("--x"), NO_SOURCE]),
]

for option in ["-o", "-name", "-cid", "-ver", "-icon", "-smallicon", "-bitmap", "-res", "-attr",
               "-dbver", "-modnum", "-category", "-extract"]:
    message = "`%s' needs argument" % option
    CASES += [
        Case(option + " last", [option], 1, stderr=usage_error(message)),
        Case(option + " last after a flag", ["-s", option], 1, stderr=usage_error(message)),
        Case(option + " empty", [option, "", "notes.txt"], 1, stderr=usage_error(message)),
    ]


def unknown_attribute(name):
    return usage_error("unknown attribute `%s' in -attr: the attributes are read-only, "
                       "app-info-dirty, backup, ok-to-install-newer, reset-after-install, "
                       "copy-prevention, hidden, launchable-data, recyclable and bundle (a - "
                       "before a name clears it)" % name)


# The header options and -extract: what the command line refuses before
# anything is read.
CASES += [
    Case("an unknown attribute", ["-attr", "shiny", "notes.txt"], 1,
         stderr=unknown_attribute("shiny")),
    Case("an attribute as -info spells it", ["-attr", "copy prevention", "notes.txt"], 1,
         stderr=unknown_attribute("copy prevention")),
    Case("an attribute in capitals", ["-attr", "-Backup", "notes.txt"], 1,
         stderr=unknown_attribute("Backup")),
    Case("an empty attribute", ["-attr", "bundle,", "notes.txt"], 1,
         stderr=unknown_attribute("")),
    Case("a lone hyphen as attribute", ["-attr", "bundle,-,hidden", "notes.txt"], 1,
         stderr=unknown_attribute("")),
    Case("the attributes' example", ["-attr", "copy-prevention,bundle,-backup", "notes.txt"], 0,
         files=[DEFAULT_OUT], warnings=notes_after("-attr")),
    Case("-extract without a database", ["-extract", "out"], 1,
         stderr=usage_error("no input files given")),
    Case("-extract with two databases", ["-extract", "out", "a.prc", "b.prc"], 1,
         stderr=usage_error("-extract takes the resources of one database, and `b.prc' is a "
                            "second one")),
    Case("-extract with -info", ["-info", "-extract", "out", "a.prc"], 1,
         stderr=usage_error("-info and -extract do not go together: -info describes databases, "
                            "-extract writes out their resources")),
]

CASES += [
    Case("invoked through a path", ["-x"], 1, argv0="./bin/drel2c",
         stderr=usage_error("unrecognized option `-x'", tool="./bin/drel2c")),
    Case("invoked through a path, fatal", ["Miss0001.bin"], 1, argv0="/opt/tools/drel2c",
         stderr=fatal('Can not open resource "Miss0001.bin": No such file or directory',
                      tool="/opt/tools/drel2c"),
         warnings=[NO_SOURCE]),
    Case("invoked by an empty name", [], 1, argv0="",
         stderr=usage_error("no input files given")),
    Case("invoked by a name with %", [], 1, argv0="dr%s%nel",
         stderr=usage_error("no input files given", tool="dr%s%nel")),
    Case("a % in an unknown option", ["-%s%n%d"], 1,
         stderr=usage_error("unrecognized option `-%s%n%d'")),
    Case("a very long unknown option", ["-" + "x" * LONG], 1,
         stderr=usage_error("unrecognized option `-%s'" % ("x" * LONG))),
    Case("a very long ignored name", ["n" * LONG], 0, files=[DEFAULT_OUT],
         warnings=[ignored("n" * LONG), NO_SOURCE]),
    Case("a very long resource name", ["r" * LONG + ".bin"], 1,
         stderr=fatal(invalid_resource(b"r" * LONG + b".bin", LENGTH).decode()),
         warnings=[NO_SOURCE]),
    Case("an output name with blanks", ["-o", "my app.prc", "my notes.txt"], 0,
         files=["my app.prc"],
         warnings=[ignored_after_value("my notes.txt", "-o"), NO_SOURCE]),
    Case("an output name with a newline", ["-o", "two\nlines.prc", "notes.txt"], 0,
         files=["two\nlines.prc"],
         warnings=notes_after("-o")),
    Case("an output name with %", ["-o", "100%s%n.prc", "notes.txt"], 0, files=["100%s%n.prc"],
         warnings=notes_after("-o")),
    Case("an output name of 255 bytes", ["-o", "o" * 251 + ".prc", "notes.txt"], 0,
         files=["o" * 251 + ".prc"],
         warnings=notes_after("-o")),
    Case("an output name too long", ["-o", "o" * 252 + ".prc", "notes.txt"], 1,
         stderr=fatal('Can not create PRC "%s.prc": File name too long' % ("o" * 252)),
         warnings=notes_after("-o")),
    Case("an output folder that is missing", ["-o", "no/such/dir/x.prc", "notes.txt"], 1,
         stderr=fatal('Can not create PRC "no/such/dir/x.prc": No such file or directory'),
         warnings=notes_after("-o")),
    Case("an output folder that is a file", ["-o", "notes.txt/x.prc", "notes.txt"], 1,
         stderr=fatal('Can not create PRC "notes.txt/x.prc": Not a directory'),
         setup=lambda d: open(os.path.join(d, "notes.txt"), "w").close(),
         warnings=notes_after("-o")),
    Case("an unwritable output folder", ["-o", "ro/" + DEFAULT_OUT, "notes.txt"], 1,
         stderr=fatal('Can not create PRC "ro/DrelApp.prc": Permission denied'),
         setup=readonly_folder, as_other_user=True,
         warnings=notes_after("-o")),
    # Control characters of a name show as \ooo; other bytes as typed.
    Case("a resource name with a newline", ["tAIB03e8.bin\n"], 1,
         stderr=fatal(invalid_resource(b"tAIB03e8.bin\\012", LENGTH).decode()),
         warnings=[NO_SOURCE]),
    Case("a resource name with terminal controls", ["\x1b[2J\x7f\x01\xe9\\.bin"], 1,
         stderr=fatal(invalid_resource("\\033[2J\\177\\001\xe9\\.bin".encode(
             "utf-8", "surrogateescape"), LENGTH).decode("utf-8", "surrogateescape")),
         warnings=[NO_SOURCE]),
    Case("an option with a tab", ["-\tx"], 1, stderr=usage_error("unrecognized option `-\\011x'")),
    # The Lua library's message is its own text: as it is, through a pipe.
    Case("a source name with controls, in the Lua library's message", ["gone\r\x1b.lua"], 1,
         stderr=fatal("cannot read gone\r\x1b.lua: No such file or directory")),
    Case("invoked by a name with a control character", [], 1, argv0="dr\x07el",
         stderr=usage_error("no input files given", tool="dr\\007el")),
]


HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "hello")
# Bitmap families made by other tools and by hand, in every layout.
BITMAP_EXAMPLES = os.path.join(HERE, "..", "pictures", "bitmap_examples")
FAMILIES = sorted(name for name in os.listdir(BITMAP_EXAMPLES) if name.endswith(".bin"))


def project_files(folder):
    """Sources, pictures and resource files for the cases that name them."""
    for name in ["util.lua", "main.lua", "strings.lua", "a.lua", "b.lua", "prog.lua", "lib.lua",
                 "hello.lua", "-prog.lua", "prog.lua.txt", "app.lua"]:
        with open(os.path.join(folder, name), "w") as f:
            f.write("x = 1\n")
    for name in ["icon.png", "icon@2x.png", "small@2x.png"]:
        shutil.copy(os.path.join(EXAMPLE, name), folder)
    shutil.copy(os.path.join(EXAMPLE, "icon.png"), os.path.join(folder, "logo.png"))
    shutil.copy(os.path.join(EXAMPLE, "icon@2x.png"), os.path.join(folder, "logo@2x.png"))
    shutil.copy(os.path.join(EXAMPLE, "hello.lua"), os.path.join(folder, "Util.LUA"))
    with open(os.path.join(BITMAP_EXAMPLES, "g4-rle.bin"), "rb") as f:
        family = f.read()
    for name, content in [("Tdat0001.bin", b"data"), ("tAIB03e9.bin", b""),
                          ("tAIB1000.bin", family), ("tAIB1001.bin", family),
                          ("TAIB1000.bin", b"data"), ("Tbmp0001.bin", b"not a bitmap family at all"),
                          ("tAIB03e8.bin", family[:20]), ("tAIB1002.bin", b"x")]:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
    os.mkdir(os.path.join(folder, "icons"))
    with open(os.path.join(folder, "icons", "tAIB1000.bin"), "wb") as f:
        f.write(family)
    with open(os.path.join(folder, "ids.prc"), "wb") as f:
        f.write(resource_database([(b"tAIB", 0x1000, family), (b"tAIB", 0x1001, family)]))


def example_folder(folder):
    """The example's sources and pictures (not a database examples/build.sh left)."""
    for name in os.listdir(EXAMPLE):
        if not name.endswith(".prc"):
            shutil.copy(os.path.join(EXAMPLE, name), folder)


def every_family(folder):
    """Each bitmap example as a Tbmp resource file, and one as each icon."""
    project_files(folder)
    for number, name in enumerate(FAMILIES):
        shutil.copy(os.path.join(BITMAP_EXAMPLES, name),
                    os.path.join(folder, "Tbmp%04x.bin" % (0x100 + number)))
    shutil.copy(os.path.join(BITMAP_EXAMPLES, "family-8-16-72-144.bin"),
                os.path.join(folder, "tAIB03e8.bin"))
    shutil.copy(os.path.join(BITMAP_EXAMPLES, "g1-v0.bin"), os.path.join(folder, "tAIB03e9.bin"))


def own_icons(folder):
    """The icons the tool makes, and its default ones, as resource files."""
    project_files(folder)
    subprocess.run(["drel2c", "-o", "icons.prc", "-icon", "icon.png", "-icon", "icon@2x.png",
                    "-smallicon", "small@2x.png", "main.lua"], executable=TOOL, cwd=folder,
                   check=True)
    subprocess.run(["drel2c", "-o", "defaults.prc", "main.lua"], executable=TOOL, cwd=folder,
                   check=True)
    for database, ids in [("icons.prc", ("03e8", "03e9")), ("defaults.prc", ("0001", "0002"))]:
        with open(os.path.join(folder, database), "rb") as f:
            data = f.read()
        os.remove(os.path.join(folder, database))
        for kind, icon_id in ((1000, ids[0]), (1001, ids[1])):
            name = ("tAIB%s.bin" if database == "icons.prc" else "Tbmp%s.bin") % icon_id
            with open(os.path.join(folder, name), "wb") as f:
                f.write(resource_of(data, b"tAIB", kind))


def resource_of(data, res_type, res_id):
    """The bytes of one resource of a database."""
    count = struct.unpack(">H", data[76:78])[0]
    entries = [(data[78 + 10 * i:82 + 10 * i], struct.unpack(">H", data[82 + 10 * i:84 + 10 * i])[0],
                struct.unpack(">I", data[84 + 10 * i:88 + 10 * i])[0]) for i in range(count)]
    for i, (kind, number, offset) in enumerate(entries):
        if (kind, number) == (res_type, res_id):
            return data[offset:entries[i + 1][2] if i + 1 < count else len(data)]
    raise AssertionError("no %r %d" % (res_type, res_id))


def warned(title, args, warnings, status=0, files=(DEFAULT_OUT,), stderr=b""):
    return Case(title, args, status, stderr=stderr, files=files, setup=project_files,
                warnings=warnings)


# The slips a run passes with exit status 0 (or ends with its own error), and
# the warning each must give, in order; the same database is written.
CASES += [
    warned("an unquoted blank in -name", ["-name", "My", "App", "util.lua", "main.lua"],
           [ignored_after_value("App", "-name"), not_compiled("util.lua", "App"), not_compiled("main.lua", "App"),
            NO_SOURCE]),
    warned("a picture as a name", ["icon.png", "util.lua", "main.lua"],
           [picture_ignored("icon.png"), not_compiled("util.lua", "icon.png"),
            not_compiled("main.lua", "icon.png"), NO_SOURCE]),
    warned("a name that is only a picture's suffix", [".png", "main.lua"],
           [picture_ignored(".png"), not_compiled("main.lua", ".png"), NO_SOURCE]),
    warned("a JPEG picture as a name", ["photo.JPEG", "main.lua"],
           [picture_ignored("photo.JPEG"), not_compiled("main.lua", "photo.JPEG"), NO_SOURCE]),
    warned(".LUA is not .lua", ["Util.LUA", "main.lua"],
           [case_ignored("Util.LUA"), not_compiled("main.lua", "Util.LUA"), NO_SOURCE]),
    warned("-o takes the next option", ["-o", "-icon", "icon.png", "util.lua", "main.lua"],
           [option_as_value("-icon", "-o"), picture_ignored("icon.png"),
            not_compiled("util.lua", "icon.png"), not_compiled("main.lua", "icon.png"),
            NO_SOURCE], files=["-icon"]),
    warned("-cid takes the next option", ["-cid", "-name", "Hllo", "main.lua"],
           [option_as_value("-name", "-cid"), ignored("Hllo"), not_compiled("main.lua", "Hllo"),
            NO_SOURCE]),
    # The value is an option word: no advice that follows from reading it as a value.
    warned("-o takes -name", ["-o", "-name", "T", "main.lua"],
           [option_as_value("-name", "-o"), ignored("T"), not_compiled("main.lua", "T"),
            NO_SOURCE], files=["-name"]),
    warned("-bitmap with the large icon's id in decimal", ["-bitmap", "tAIB1000=icon.png", "main.lua"],
           [decimal_bitmap_id("tAIB1000=icon.png", True)]),
    warned("-bitmap with the small icon's id in decimal", ["-bitmap", "tAIB1001=icon.png", "main.lua"],
           [decimal_bitmap_id("tAIB1001=icon.png", False)]),
    warned("an option among -info's names", ["-info", "Missing.prc", "-l"],
           [option_among_databases("-l")], status=1, files=(),
           stderr=fatal('Can not read database "Missing.prc": No such file or directory')),
    warned("-name takes a source", ["-o", "x.prc", "-name", "util.lua", "main.lua"],
           [source_as_value("util.lua", "-name")], files=["x.prc"]),
    warned("-ver takes a source", ["-ver", "util.lua", "main.lua"],
           [source_as_value("util.lua", "-ver")]),
    warned("-o takes a resource file", ["-o", "Tdat0002.bin", "main.lua"],
           [resource_as_value("Tdat0002.bin", "-o")], files=["Tdat0002.bin"]),
    warned("-name takes a resource file", ["-name", "Tdat0001.bin", "main.lua"],
           [resource_as_value("Tdat0001.bin", "-name")]),
    warned("a source after a picture", ["util.lua", "icon.png", "main.lua"],
           [picture_ignored("icon.png"), not_compiled("main.lua", "icon.png")]),
    warned("options after the names", ["main.lua", "-o", "x.prc"],
           [option_among_names("-o"), ignored("x.prc")]),
    warned("an option after a resource file", ["main.lua", "Tdat0001.bin", "-nt"],
           [option_among_names("-nt")]),
    warned("-p: ignored names, but no database", ["-p", "main.lua", "notes.txt", "b.lua"],
           [ignored("notes.txt"), not_compiled("b.lua", "notes.txt")], files=()),
    warned("-p without a source", ["-p", "notes.txt"], [ignored("notes.txt")], files=()),
    warned("-lib without a source", ["-lib", "Tdat0001.bin"], [NO_SOURCE]),
    warned("an empty resource file", ["main.lua", "tAIB03e9.bin"],
           [empty_resource("tAIB03e9.bin")]),
    warned("the large icon's id in decimal", ["main.lua", "tAIB1000.bin"],
           [decimal_icon_id("tAIB1000.bin", True)]),
    warned("the small icon's id in decimal", ["main.lua", "tAIB1001.bin"],
           [decimal_icon_id("tAIB1001.bin", False)]),
    warned("the large icon's id in decimal, in a -res folder", ["-res", "icons", "main.lua"],
           [decimal_icon_id("icons/tAIB1000.bin", True)]),
    warned("a Tbmp that is no bitmap family", ["main.lua", "Tbmp0001.bin"],
           [not_a_family("Tbmp0001.bin", "member 0 at offset 0: unknown version 109")]),
    warned("a tAIB cut short", ["main.lua", "tAIB03e8.bin"],
           [not_a_family("tAIB03e8.bin", "member 0 at offset 0: its compressed data (24 bytes "
                                         "at offset 16) runs past the end of the resource "
                                         "(20 bytes)")]),
    warned("a one-byte tAIB", ["main.lua", "tAIB1002.bin"],
           [not_a_family("tAIB1002.bin", "member 0 at offset 0: too short for a header: 1 bytes "
                                         "left, 16 needed")]),
    warned("warnings come before the error", ["main.lua", "icon.png", "x.bin"],
           [picture_ignored("icon.png")], status=1, files=(),
           stderr=fatal(invalid_resource(b"x.bin", LENGTH).decode())),
]


def quiet(title, args, files=(DEFAULT_OUT,), stdout_pattern=None):
    return Case(title, args, 0, files=files, setup=project_files, stdout_pattern=stdout_pattern)


# Runs that must give no warning: the documented commands and their kin.
CASES += [
    quiet("one source", ["main.lua"]),
    quiet("two sources and every text option",
          ["-o", "x.prc", "-name", "Hello", "-cid", "Hllo", "-ver", "2.0", "util.lua",
           "main.lua", "Tdat0001.bin"], files=["x.prc"]),
    quiet("a resource type that only looks like tAIB", ["main.lua", "TAIB1000.bin"]),
    # A database holds ids as numbers: no spelling of them can be a slip.
    quiet("tAIB 4096 and 4097 in a -res database", ["-res", "ids.prc", "main.lua"]),
    quiet("a source named with .lua inside", ["prog.lua.txt"]),
    quiet("-p with a missing resource file", ["-p", "main.lua", "Miss0001.bin"], files=()),
    Case("the example's command, in its folder",
         ["-o", "Hello.prc", "-name", "Hello", "-cid", "Hllo", "-ver", "1.0", "-icon",
          "icon.png", "-icon", "icon@2x.png", "-smallicon", "small@2x.png", "greeting.lua",
          "hello.lua"], 0, files=["Hello.prc"], setup=example_folder),
    quiet("the README's library", ["-lib", "-o", "MyLib.prc", "-name", "MyLib", "-cid", "MyLb",
                                   "util.lua", "strings.lua"], files=["MyLib.prc"]),
    quiet("the README's listing", ["-l", "-p", "hello.lua"], files=(),
          stdout_pattern=rb"\nmain <hello\.lua:0>[\s\S]*"),
    quiet("the man page's bitmaps", ["-bitmap", "Tbmp03e8=logo.png", "-bitmap",
                                     "Tbmp03e8=logo@2x.png", "prog.lua"]),
    quiet("the man page's library", ["-l", "-s", "-lib", "-o", "mylib.prc", "lib.lua"],
          files=["mylib.prc"], stdout_pattern=rb"\nmain <lib\.lua:0>[\s\S]*"),
    quiet("the man page's -- before a source", ["--", "-prog.lua"]),
    quiet("the README's header and category",
          ["-o", "App.prc", "-name", "App", "-cid", "Appl", "-attr", "copy-prevention,-backup",
           "-dbver", "3", "-category", "Games", "app.lua"], files=["App.prc"]),
    quiet("the README's bundled library", ["-lib", "-o", "MyLib.prc", "-cid", "Appl", "-attr",
                                           "bundle", "util.lua"], files=["MyLib.prc"]),
    Case("every layout of bitmap family", ["main.lua", "tAIB03e8.bin", "tAIB03e9.bin"] +
         ["Tbmp%04x.bin" % (0x100 + number) for number in range(len(FAMILIES))], 0,
         files=[DEFAULT_OUT], setup=every_family),
    Case("the tool's own and default icons", ["main.lua", "tAIB03e8.bin", "tAIB03e9.bin",
                                              "Tbmp0001.bin", "Tbmp0002.bin"], 0,
         files=[DEFAULT_OUT], setup=own_icons),
]

def sources(*texts):
    """The project's files, and c.lua, d.lua, ... holding these texts."""
    def setup(folder):
        project_files(folder)
        for number, text in enumerate(texts):
            with open(os.path.join(folder, "%s.lua" % chr(ord("c") + number)), "w") as f:
                f.write(text)
    return setup


def lacks(construct, what, instead, line=1, file="c.lua"):
    """A later Lua version's construct in a source."""
    return '%s:%d: "%s" %s, which Lua 5.0 does not have: %s' % (file, line, construct, what,
                                                                instead)


def newer(name, version, instead, line=1, file="c.lua"):
    """A library name of a later Lua version that the program reads."""
    return '%s:%d: "%s" came with Lua %s, and Lua 5.0 does not have it: %s' % (
        file, line, name, version, instead)


def string_method(call, advice, line=1):
    return 'c.lua:%d: "%s" calls a method on a string, and Lua 5.0\'s strings have none: %s' % (
        line, call, advice)


LENGTH_OPERATOR = ("is the length operator", "write table.getn(t) for a table, string.len(s) "
                   "for a string")
MODULO = ("is the modulo operator", "write math.mod(a, b)")
BITWISE = ("is a bitwise operator", "write the arithmetic it stands for")
SHIFT = ("is a bit shift", "multiply or divide by a power of 2")
NO_GOTO = "write loops with break"
LEVEL_COMMENT = ("starts a long comment only from Lua 5.1 on: Lua 5.0 reads a comment to the end "
                 "of the line and compiles the lines after it; write --[[")
VARARG = ("in an expression is the vararg expression", "a vararg function gets its extra "
          "arguments in the table arg (arg[1], ..., and arg.n for select('#', ...))")


# The library names of Lua 5.1 and later that Lua 5.0 lacks, with the
# version that brought each and what a 5.0 program writes instead.
LATER_NAMES = [
    ("select", "5.1", "use the table arg of a vararg function: arg.n for select('#', ...), "
                      "arg[i] for select(i, ...)"),
    ("load", "5.1", "use loadstring for a text"),
    ("module", "5.1", "use a table of your own, assigned to a global"),
    ("package", "5.1", "use require, which searches the global LUA_PATH"),
    ("string.match", "5.1", "use string.find with captures"),
    ("string.gmatch", "5.1", "use string.gfind"),
    ("string.reverse", "5.1", "use a loop over string.sub"),
    ("table.maxn", "5.1", "use table.getn"),
    ("math.fmod", "5.1", "use math.mod"),
    ("math.modf", "5.1", "use math.floor(x) and x - math.floor(x)"),
    ("math.cosh", "5.1", "use (math.exp(x) + math.exp(-x)) / 2"),
    ("math.sinh", "5.1", "use (math.exp(x) - math.exp(-x)) / 2"),
    ("math.tanh", "5.1", "use (math.exp(2 * x) - 1) / (math.exp(2 * x) + 1)"),
    ("coroutine.running", "5.1", "keep the coroutine in a variable of your own"),
    ("math.huge", "5.1", "use 1/0"),
    ("debug.getfenv", "5.1", "use getfenv"),
    ("debug.setfenv", "5.1", "use setfenv"),
    ("debug.getmetatable", "5.1", "use getmetatable"),
    ("debug.setmetatable", "5.1", "use setmetatable"),
    ("debug.getregistry", "5.1", "the registry is reachable from C only"),
    ("table.unpack", "5.2", "use unpack"),
    ("table.pack", "5.2", "use the table arg of a vararg function, whose n is the count"),
    ("rawlen", "5.2", "use table.getn or string.len"),
    ("bit32", "5.2", "use arithmetic: 5.0 has no bit library"),
    ("utf8", "5.3", "use the string functions, which count bytes"),
    ("string.pack", "5.3", "use string.char"),
    ("string.unpack", "5.3", "use string.byte"),
    ("math.type", "5.3", 'use type(x) == "number"'),
    ("math.tointeger", "5.3", "use math.floor"),
    ("math.ult", "5.3", "compare the two numbers"),
]


def habit(title, texts, warnings, error=None, args=("-p",)):
    """The sources c.lua (and d.lua, ...) compiled; the warnings each must give and the error
    where the compile stops, which stays the reference's."""
    if isinstance(texts, str):
        texts = (texts,)
    names = ["%s.lua" % chr(ord("c") + n) for n in range(len(texts))]
    return Case("habit: " + title, list(args) + names, 1 if error else 0,
                stderr=fatal(error) if error else b"", setup=sources(*texts), warnings=warnings,
                files=[DEFAULT_OUT] if "-p" not in args and not error else ())


# Later Lua versions' habits: where the compile stops, the construct that
# stopped it; an escape that 5.0 reads otherwise; a library name of 5.1 or
# later that the program reads and never assigns; a method call on a string.
CASES += [
    habit("a hexadecimal numeral", "x = 0x10\n",
          [lacks("0x10", "is a hexadecimal numeral", "write 16")],
          "c.lua:2: `=' expected near `<eof>'"),
    habit("a hexadecimal numeral in capitals", "print(0XFF)\n",
          [lacks("0XFF", "is a hexadecimal numeral", "write 255")],
          "c.lua:1: `)' expected near `XFF'"),
    habit("... in a function body", "local function f() return ... end\n", [lacks("...", *VARARG)],
          "c.lua:1: unexpected symbol near `...'"),
    habit("the length operator", "x = #t\n", [lacks("#", *LENGTH_OPERATOR)],
          "c.lua:1: unexpected symbol near `#'"),
    habit("the length operator in an index", "t = {}\nt[#t + 1] = 1\n",
          [lacks("#", *LENGTH_OPERATOR, line=2)], "c.lua:2: unexpected symbol near `#'"),
    habit("modulo", "x = 7 % 3\n", [lacks("%", *MODULO)], "c.lua:1: unexpected symbol near `%'"),
    habit("modulo in an argument", "print(7 % 3)\n", [lacks("%", *MODULO)],
          "c.lua:1: `)' expected near `%'"),
    habit("floor division", "x = 7 // 2\n",
          [lacks("//", "is floor division", "write math.floor(a / b)")],
          "c.lua:1: unexpected symbol near `/'"),
    habit("bitwise and", "x = a & b\n", [lacks("&", *BITWISE)], "c.lua:1: unexpected symbol near `&'"),
    habit("bitwise or", "x = a | b\n", [lacks("|", *BITWISE)], "c.lua:1: unexpected symbol near `|'"),
    habit("bitwise not", "x = ~a\n", [lacks("~", *BITWISE)], "c.lua:1: unexpected symbol near `~'"),
    habit("bitwise exclusive or", "x = a ~ b\n", [lacks("~", *BITWISE)],
          "c.lua:1: unexpected symbol near `~'"),
    habit("a left shift", "x = a << 2\n", [lacks("<<", *SHIFT)], "c.lua:1: unexpected symbol near `<'"),
    habit("a right shift", "x = a >> 2\n", [lacks(">>", *SHIFT)], "c.lua:1: unexpected symbol near `>'"),
    habit("a long bracket with a level", "x = [==[a]==]\n",
          [lacks("[==[", "is a long bracket with a level", "write [[, which nests in Lua 5.0")],
          "c.lua:1: unexpected symbol near `['"),
    habit("a long comment with a level", "x = 1\n--[==[\nprint(1)\n]==]\n",
          ['c.lua:2: "--[==[" ' + LEVEL_COMMENT], "c.lua:4: unexpected symbol near `]'"),
    habit("a long comment with a level around code that compiles", "--[=[\nprint(1)\n--]=]\n",
          ['c.lua:1: "--[=[" ' + LEVEL_COMMENT]),
    habit("a long comment with a level on one line", "--[=[ x ]=]\nx = 1\n", []),
    habit("goto", "for i = 1, 3 do\n  goto done\nend\n",
          [lacks("goto done", "is a goto", NO_GOTO, line=2)], "c.lua:2: `=' expected near `done'"),
    habit("a label", "::done::\n", [lacks("::", "opens a label", NO_GOTO)],
          "c.lua:1: unexpected symbol near `:'"),
    habit("an attribute", "local x <const> = 1\n",
          [lacks("<const>", "is a variable attribute", "leave it out")],
          "c.lua:1: unexpected symbol near `<'"),
    habit("the escapes 5.0 reads as letters",
          'x = "\\x41"\ny = "a\\z  b"\nz = "\\u{41}"\nw = "\\u{e9}\\u{20AC}"\n',
          [lacks("\\x41", "is a hexadecimal escape", "write \\65").replace(
               "does not have", 'does not have (it reads "x41")'),
           'c.lua:2: "\\z" skips the blanks after it only from Lua 5.2 on (Lua 5.0 reads "z"): '
           'join the pieces with ..',
           lacks("\\u{41}", "is a UTF-8 escape", "write \\65", line=3).replace(
               "does not have", 'does not have (it reads "u{41}")'),
           lacks("\\u{e9}", "is a UTF-8 escape", "write \\195\\169", line=4).replace(
               "does not have", 'does not have (it reads "u{e9}")'),
           lacks("\\u{20AC}", "is a UTF-8 escape", "write \\226\\130\\172", line=4).replace(
               "does not have", 'does not have (it reads "u{20AC}")')]),
    habit("a habit noted before a later error", 'x = "\\x41"\ny = #x\n',
          [lacks("\\x41", "is a hexadecimal escape", "write \\65").replace(
               "does not have", 'does not have (it reads "x41")'),
           lacks("#", *LENGTH_OPERATOR, line=2)], "c.lua:2: unexpected symbol near `#'"),
    habit("each source's habits before the next is compiled", ('x = "\\z"\n', "x = 1 % 2\n"),
          ['c.lua:1: "\\z" skips the blanks after it only from Lua 5.2 on (Lua 5.0 reads "z"): '
           'join the pieces with ..', lacks("%", *MODULO, file="d.lua")],
          "d.lua:1: unexpected symbol near `%'"),
    # What 5.0 reads as it is meant: no warning.
    habit("goto as a name", "goto = 1\nprint(goto)\n", []),
    habit("not equal", "x = a ~= b\n", []),
    habit("an escaped backslash before x", 's = "\\\\x41"\n', []),
    habit("\\x without two hex digits", 's = "\\xZZ"\n', []),
    habit("0x followed by no hex digit", "x = 0xg\n", [], "c.lua:2: `=' expected near `<eof>'"),
    habit("a shebang line", "#!/usr/bin/lua\nx = 1\n", []),
    habit("habits inside strings and comments", 'x = "a % b # c // d"\n-- x = #t, goto done\n', []),

    habit("string.gmatch", "for w in string.gmatch('a b', '%a+') do print(w) end\n",
          [newer("string.gmatch", "5.1", "use string.gfind")]),
    habit("select, table.unpack and math.huge on one line",
          "print(select('#', 1), table.unpack({1}), math.huge)\n",
          [newer("select", "5.1", "use the table arg of a vararg function: arg.n for select('#', "
                                  "...), arg[i] for select(i, ...)"),
           newer("table.unpack", "5.2", "use unpack"), newer("math.huge", "5.1", "use 1/0")]),
    habit("math.fmod, in a packaged run", "x = math.fmod(7, 3)\n",
          [newer("math.fmod", "5.1", "use math.mod")], args=()),
    habit("a library table through a local", "local s = string\nprint(s.match('a', 'a'))\n",
          [newer("string.match", "5.1", "use string.find with captures", line=2)]),
    habit("names through _G", "_G.select(1)\nx = _G.string.reverse('ab')\n",
          [newer("select", "5.1", "use the table arg of a vararg function: arg.n for select('#', "
                                  "...), arg[i] for select(i, ...)"),
           newer("string.reverse", "5.1", "use a loop over string.sub", line=2)]),
    habit("a 5.3 name", "print(math.type(1), utf8.char(65))\n",
          [newer("math.type", "5.3", 'use type(x) == "number"'),
           newer("utf8", "5.3", "use the string functions, which count bytes")]),
    habit("a method on a string literal", 'x = ("a"):rep(3)\n',
          [string_method('("a"):rep', 'write string.rep("a", ...)')]),
    habit("a method on a literal with quotes", "x = ('say \"hi\"'):upper()\n",
          [string_method('("say \\"hi\\""):upper', 'write string.upper("say \\"hi\\"", ...)')]),
    habit("a method on a number literal", "x = (5):foo()\n", []),
    habit("a method on a string local", 'local s = "abc"\nprint(s:upper())\n',
          [string_method("s:upper", "write string.upper(s, ...)", line=2)]),
    habit("string methods of 5.1", 'local s = "a b"\nx = s:match("a")\nfor w in s:gmatch("%a") do end\n',
          [string_method("s:match", "write string.find(s, ...) with captures", line=2),
           string_method("s:gmatch", "write string.gfind(s, ...)", line=3)]),
    habit("a string local in a loop", 'local s = "a"\nfor i = 1, 2 do\n  print(s:upper())\nend\n',
          [string_method("s:upper", "write string.upper(s, ...)", line=3)]),
    habit("a library table through _G in a local",
          "local str = _G.string\nfor w in str.gmatch('a', '%a') do end\n",
          [newer("string.gmatch", "5.1", "use string.gfind", line=2)]),
    habit("string locals of one statement: their calls on one line by declaration",
          'local a, b = "x", "y"\nprint(b:upper(), a:lower())\nlocal c = "z" print(c:rep(2), a:len())\n',
          [string_method("a:lower", "write string.lower(a, ...)", line=2),
           string_method("b:upper", "write string.upper(b, ...)", line=2),
           string_method("a:len", "write string.len(a, ...)", line=3),
           string_method("c:rep", "write string.rep(c, ...)", line=3)]),
    habit("string locals of two functions on one line: the function noted first comes first",
          'local s = "a" local f = function() local t = "b" return t:upper() end print(s:lower())\n',
          [string_method("t:upper", "write string.upper(t, ...)"),
           string_method("s:lower", "write string.lower(s, ...)")]),
    habit("a later name read only in a later source",
          ("x = 1\n", "print(string.match('a', 'a'))\n"),
          [newer("string.match", "5.1", "use string.find with captures", file="d.lua")]),
    habit("a later name's string met first where it cannot be read",
          ("local t = {}\nprint(t.gmatch)\n", "x = string.gmatch\n"),
          [newer("string.gmatch", "5.1", "use string.gfind", file="d.lua")]),
    habit("every later name, read once each",
          "".join("x = %s\n" % name for name, _, _ in LATER_NAMES),
          [newer(name, version, instead, line=n + 1)
           for n, (name, version, instead) in enumerate(LATER_NAMES)]),
    habit("every later name, each given somewhere first",
          "".join("%s = 1\n" % name for name, _, _ in LATER_NAMES)
          + "".join("x = %s\n" % name for name, _, _ in LATER_NAMES), []),
    # What is not certain from the source: no warning.
    habit("a select of its own", "function select(n) return n end\nprint(select(1))\n", []),
    habit("a local select", "local function select() end\nselect()\n", []),
    habit("a field match of another table", "local t = {match = 1}\nprint(t.match, t:match())\n", []),
    habit("a field of a table that may be anything", "function f(t) return t.match, t.unpack end\n", []),
    habit("looked for before use", "local unpack = table.unpack or unpack\n"
                                  "if select then end\nif not math.huge then end\n", []),
    habit("given before it is read", "string.gmatch = string.gfind\n"
                                    "for w in string.gmatch('a', '%a') do end\n", []),
    habit("given in another source", ("table.unpack = unpack\n", "print(table.unpack({1}))\n"), []),
    habit("given through a table the code cannot see",
          "local function give(t) t.gmatch = t.gfind end\ngive(string)\n"
          "for w in string.gmatch('a', '%a') do end\n", []),
    habit("given in an earlier source through a table the code cannot see",
          ("function give(t) t.gmatch = t.gfind end\n",
           "give(string)\nfor w in string.gmatch('a', '%a') do end\n"), []),
    habit("globals given by computed names",
          "for k, v in pairs({}) do _G[k] = v; string[k] = v end\n"
          "print(select(1), string.match('a', 'a'))\n", []),
    habit("a library table replaced", "string = {}\nprint(string.match)\n", []),
    habit("a string local given another value",
          'local s = "a"\nif x then s = {upper = print} end\ns:upper()\n', []),
    habit("a string local given another value later in a loop",
          'local s = "a"\nfor i = 1, 2 do\n  if i == 2 then s:upper() end\n  s = {upper = print}\nend\n', []),
    habit("a string local that a closure may change",
          'local s = "a"\nlocal function f() s = {upper = print} end\nf()\ns:upper()\n', []),
]


TREATED_AS_ERROR = "the warning above is treated as an error (-Werror)"
TREATED_AS_ERRORS = "the warnings above are treated as errors (-Werror)"

# -Werror: a run with a warning ends with status 1 after all its warnings,
# writing nothing; a clean one is as without it.
CASES += [
    quiet("-Werror on a clean run", ["-Werror", "main.lua"]),
    warned("-Werror after a warning about a name", ["-Werror", "main.lua", "notes.txt"],
           [ignored("notes.txt")], status=1, files=(), stderr=fatal(TREATED_AS_ERROR)),
    warned("-Werror after a warning about a resource", ["-Werror", "main.lua", "tAIB1000.bin"],
           [decimal_icon_id("tAIB1000.bin", True)], status=1, files=(),
           stderr=fatal(TREATED_AS_ERROR)),
    warned("-Werror given last", ["-o", "-Werror", "main.lua"],
           [option_as_value("-Werror", "-o")], files=["-Werror"]),
    warned("-Werror among the names", ["main.lua", "-Werror"], [option_among_names("-Werror")]),
    habit("-Werror with -p", "x = math.fmod(1, 2)\ny = select(1)\n",
          [newer("math.fmod", "5.1", "use math.mod"),
           newer("select", "5.1", "use the table arg of a vararg function: arg.n for "
                                  "select('#', ...), arg[i] for select(i, ...)", line=2)],
          TREATED_AS_ERRORS, args=("-Werror", "-p")),
    habit("-Werror before a syntax error", "x = #t\n", [lacks("#", *LENGTH_OPERATOR)],
          "c.lua:1: unexpected symbol near `#'", args=("-Werror",)),
]


# Lua's text and drel2c's own, each through a pipe and on a terminal: the
# Lua library's messages and the listing go out as the reference writes them,
# and only a terminal sees their control characters (but newline and tab) as
# \ooo; drel2c's own text shows them as \ooo everywhere. The folder holds the
# files named; stdout is the listing with its addresses replaced.
def listing_of_one_constant(source, shown):
    return (b"\nmain <" + source + b":0> (3 instructions, 12 bytes at ADDR)\n"
            b"0 params, 2 stacks, 0 upvalues, 0 locals, 2 constants, 0 functions\n"
            b"\t1\t[1]\tLOADK    \t0 1\t; " + shown + b"\n"
            b"\t2\t[1]\tSETGLOBAL\t0 0\t; s\n"
            b"\t3\t[1]\tRETURN   \t0 1 0\n")


class Shown:
    def __init__(self, title, args, files, pipe_err=b"", terminal_err=b"", pipe_out=b"",
                 terminal_out=b"", status=1, argv0="drel2c"):
        self.title = title
        self.argv0 = argv0
        self.args = args
        self.files = files
        self.status = status
        self.pipe = (pipe_out, pipe_err)
        self.terminal = (terminal_out, terminal_err)


SHOWN = [
    Shown("a decoded escape in an unfinished string", ["-p", "a.lua"],
          {"a.lua": b's = "\\1b..0*\n'},
          b"drel2c: a.lua:1: unfinished string near `\"\x01b..0*'\n",
          b"drel2c: a.lua:1: unfinished string near `\"\\001b..0*'\n"),
    Shown("a string carried over a line end", ["-p", "b.lua"], {"b.lua": b's = "abc\\\ndef\n'},
          b"drel2c: b.lua:2: unfinished string near `\"abc\ndef'\n",
          b"drel2c: b.lua:2: unfinished string near `\"abc\ndef'\n"),
    Shown("an escape byte that sets the window title", ["-p", "c.lua"],
          {"c.lua": b's = "\\27]0;owned\\7\t\n'},
          b"drel2c: c.lua:1: unfinished string near `\"\x1b]0;owned\x07\t'\n",
          b"drel2c: c.lua:1: unfinished string near `\"\\033]0;owned\\007\t'\n"),
    Shown("a source name with controls, in the Lua library's message", ["-p", "gone\r\x1b.lua"],
          {}, b"drel2c: cannot read gone\r\x1b.lua: No such file or directory\n",
          b"drel2c: cannot read gone\\015\\033.lua: No such file or directory\n"),
    Shown("a listing's string constant that clears the screen", ["-l", "-p", "d.lua"],
          {"d.lua": b's = "\\27[2J\\r\\t"\n'},
          pipe_out=listing_of_one_constant(b"d.lua", b'"\x1b[2J\\r\\t"'),
          terminal_out=listing_of_one_constant(b"d.lua", b'"\\033[2J\\r\\t"'), status=0),
    Shown("a listing's source name with a bell", ["-l", "-p", "\x07.lua"],
          {"\x07.lua": b's = 1\n'},
          pipe_out=listing_of_one_constant(b"\x07.lua", b"1"),
          terminal_out=listing_of_one_constant(b"\\007.lua", b"1"), status=0),
    Shown("a database name with controls, in drel2c's message", ["-info", "gone\x1b]52;c;\x07.prc"],
          {}, b'drel2c: Can not read database "gone\\033]52;c;\\007.prc": No such file or '
              b'directory\n',
          b'drel2c: Can not read database "gone\\033]52;c;\\007.prc": No such file or '
          b'directory\n'),
    Shown("a name with controls, in drel2c's warning", ["-p", "no\x1b[2Jtes.txt"], {},
          ("drel2c: warning: %s\n" % ignored("no\\033[2Jtes.txt")).encode(),
          ("drel2c: warning: %s\n" % ignored("no\\033[2Jtes.txt")).encode(), status=0),
    Shown("the invocation name with controls, before Lua's message",
          ["-p", "a.lua"], {"a.lua": b"x = = \x1b\n"},
          b"dr\\033el: a.lua:1: unexpected symbol near `='\n",
          b"dr\\033el: a.lua:1: unexpected symbol near `='\n", argv0="dr\x1bel"),
]


def run_on_terminals(args, folder, argv0="drel2c"):
    """Runs the tool with standard output and standard error each on a
    pseudo-terminal of its own, in raw mode so that the bytes arrive as
    written."""
    masters, slaves, received, readers = [], [], [], []
    for _ in range(2):
        master, slave = os.openpty()
        tty.setraw(slave)
        masters.append(master)
        slaves.append(slave)
        received.append([])
        readers.append(threading.Thread(target=read_to_end, args=(master, received[-1]),
                                        daemon=True))
        readers[-1].start()
    try:
        tool = subprocess.Popen([argv0] + args, executable=TOOL, cwd=folder,
                                stdin=subprocess.DEVNULL, stdout=slaves[0], stderr=slaves[1])
    finally:
        for slave in slaves:
            os.close(slave)
    status = tool.wait(timeout=60)
    for reader in readers:
        reader.join(60)
    return status, b"".join(received[0]), b"".join(received[1])


class ShownText(unittest.TestCase):
    def test_through_a_pipe_and_on_a_terminal(self):
        for case in SHOWN:
            for place in ("pipe", "terminal"):
                with self.subTest(case.title, place=place):
                    folder = tempfile.mkdtemp(prefix="cli_test.")
                    try:
                        for name, content in case.files.items():
                            with open(os.path.join(folder, name), "wb") as f:
                                f.write(content)
                        if place == "pipe":
                            done = subprocess.run([case.argv0] + case.args, executable=TOOL,
                                                  cwd=folder, capture_output=True)
                            status, out, err = done.returncode, done.stdout, done.stderr
                        else:
                            status, out, err = run_on_terminals(case.args, folder, case.argv0)
                        expected = case.pipe if place == "pipe" else case.terminal
                        self.assertEqual((status, ADDRESS.sub(b"ADDR", out), err),
                                         (case.status,) + expected)
                    finally:
                        shutil.rmtree(folder)

    def test_foreign_chunk_described_on_a_terminal(self):
        """-info -l of a chunk whose source name and string constant hold
        terminal controls: through a pipe the listing is the reference's, on a
        terminal no control byte but newline and tab arrives; the description
        shows them as \\ooo in both."""
        folder = tempfile.mkdtemp(prefix="cli_test.")
        try:
            name = "\x1b]0;title\x07.lua"
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b's = "\\27]52;c;aGk=\\7\\27[2J"\n')
            database = "evil\x1b[2J.prc"
            subprocess.run(["drel2c", "-o", database, name], executable=TOOL, cwd=folder,
                           check=True, capture_output=True)
            piped = subprocess.run(["drel2c", "-info", "-l", database], executable=TOOL,
                                   cwd=folder, capture_output=True)
            status, out, err = run_on_terminals(["-info", "-l", database], folder)
        finally:
            shutil.rmtree(folder)
        self.assertEqual((piped.returncode, piped.stderr, status, err), (0, b"", 0, b""))
        self.assertIn(b"\nmain <\x1b]0;title\x07.lua:0>", piped.stdout)
        self.assertIn(b'; "\x1b]52;c;aGk=\\a\x1b[2J"\n', piped.stdout)
        self.assertIn(b"\nmain <\\033]0;title\\007.lua:0>", out)
        self.assertIn(b'; "\\033]52;c;aGk=\\a\\033[2J"\n', out)
        self.assertEqual(re.findall(rb"[\x00-\x08\x0b-\x1f\x7f]", out), [])
        # The description before the listing is the same in both places.
        self.assertIn(b'file: "evil\\033[2J.prc", ', out)
        self.assertEqual(out[:out.index(b"\nmain <")], piped.stdout[:piped.stdout.index(b"\nmain <")])


# Pieces of generated strings: bytes of every kind, escapes of every kind (a
# decoded escape and a newline go into the message as bytes), never a raw
# double quote, so that the string stays open, and never a raw carriage return,
# which Lua 5.1 takes as the end of a line and Lua 5.0 does not.
STRING_PIECES = [b"a", b"Z", b"0", b" ", b".", b"*", b"\t", b"\x01", b"\x1b", b"\x07", b"\x7f",
                 b"\x1f", b"\x00", b"\xc3\xa9", b"\\n", b"\\t", b"\\a", b"\\r", b"\\\\", b"\\\"",
                 b"\\'", b"\\q", b"\\1", b"\\27", b"\\255", b"\\0", b"\\\n", b"\\065x", b"'"]


class UnfinishedStrings(unittest.TestCase):
    def test_messages_equal_lua_5_1s(self):
        """Generated sources that end inside a string, at a line end or at
        the file's end: the message's bytes, token included, equal those of
        luac5.1, whose lexer reads short strings by the same rules and
        writes the message alike (it quotes the token with ' where 5.0 has `)."""
        rng = random.Random(28)
        folder = tempfile.mkdtemp(prefix="cli_test.")
        try:
            path = os.path.join(folder, "g.lua")
            for number in range(300):
                body = b"".join(rng.choice(STRING_PIECES) for _ in range(rng.randint(0, 12)))
                source = b"x = 1\ns = \"" + body + rng.choice([b"\n", b"", b"\nnext = 2\n"])
                with open(path, "wb") as f:
                    f.write(source)
                ours = subprocess.run(["drel2c", "-p", "g.lua"], executable=TOOL, cwd=folder,
                                      capture_output=True)
                theirs = subprocess.run(["luac5.1", "-p", "g.lua"], cwd=folder,
                                        capture_output=True)
                with self.subTest(number=number, source=source):
                    self.assertEqual(ours.returncode, 1)
                    self.assertTrue(ours.stderr.startswith(b"drel2c: "))
                    self.assertEqual(ours.stderr[len(b"drel2c: "):].replace(b" near `", b" near '"),
                                     theirs.stderr[len(b"luac5.1: "):])
        finally:
            shutil.rmtree(folder)


def snapshot(folder):
    """Every file below folder with its bytes; folders as None."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), folder)] = None
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


NOBODY = 65534
TOOL_COPY = "drel2c"  # the tool's copy inside a case's folder, for the other user


def drop_to_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def blocked_for_others(folder):
    """The first folder from / down to folder that others cannot enter, or None."""
    path = os.path.abspath(folder)
    chain = [path]
    while os.path.dirname(path) != path:
        path = os.path.dirname(path)
        chain.append(path)
    for path in reversed(chain):
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return path
    return None


class CommandLine(unittest.TestCase):
    def prepare(self, case, folder):
        """Lays out the case's folder. A case run as another user gets its own copy of
        the tool there, since the build folder may lie where that user cannot go (a
        checkout in /root, mode 700)."""
        if case.setup:
            case.setup(folder)
        if case.as_other_user and os.geteuid() == 0:
            blocked = blocked_for_others(folder)
            if blocked:
                self.skipTest("uid %d cannot enter %s, so it cannot reach the case's folder"
                              % (NOBODY, blocked))
            shutil.copy2(TOOL, os.path.join(folder, TOOL_COPY))
            os.chmod(os.path.join(folder, TOOL_COPY), 0o755)

    def run_case(self, case, folder):
        tool, preexec = TOOL, None
        if case.as_other_user and os.geteuid() == 0:
            tool, preexec = os.path.join(folder, TOOL_COPY), drop_to_nobody
        done = subprocess.run([case.argv0] + case.args, executable=tool, cwd=folder,
                              capture_output=True, preexec_fn=preexec)
        return done.returncode, done.stdout, done.stderr

    def check_streams(self, case, status, out, err):
        self.assertEqual(status, case.status)
        self.assertEqual(err, case.stderr)
        if case.stdout_pattern is not None:
            self.assertRegex(out, b"\\A" + case.stdout_pattern + b"\\Z")
        else:
            self.assertEqual(ADDRESS.sub(b"ADDR", out), case.stdout)

    def test_cases(self):
        for case in CASES:
            with self.subTest(case.title):
                folder = tempfile.mkdtemp(prefix="cli_test.")
                try:
                    self.prepare(case, folder)
                    before = snapshot(folder)
                    status, out, err = self.run_case(case, folder)
                    self.check_streams(case, status, out, err)
                    after = snapshot(folder)
                    self.assertEqual(set(after) - set(before), case.files)
                    for name in case.files:
                        self.assertEqual(after[name][60:64], b"appl" if "-lib" not in case.args
                                         else b"LuaL")
                    self.assertEqual({k: after[k] for k in before}, before)
                finally:
                    make_removable(folder)
                    shutil.rmtree(folder)

    def test_failed_runs_keep_existing_files(self):
        for case in CASES:
            if case.status == 0:
                continue
            with self.subTest(case.title):
                folder = tempfile.mkdtemp(prefix="cli_test.")
                try:
                    self.prepare(case, folder)
                    for name in output_names(case):
                        path = os.path.join(folder, name)
                        if os.path.isdir(os.path.dirname(path)) and not os.path.exists(path):
                            with open(path, "wb") as f:
                                f.write(b"an existing database")
                    before = snapshot(folder)
                    status, out, err = self.run_case(case, folder)
                    self.check_streams(case, status, out, err)
                    self.assertEqual(snapshot(folder), before)
                finally:
                    make_removable(folder)
                    shutil.rmtree(folder)


def output_names(case):
    """The default output and every -o value the case names."""
    names = [DEFAULT_OUT]
    for i, word in enumerate(case.args[:-1]):
        if word == "-o" and case.args[i + 1] and len(case.args[i + 1]) < 256:
            names.append(case.args[i + 1])
    return names


def make_removable(folder):
    for root, dirs, _ in os.walk(folder):
        for name in dirs:
            os.chmod(os.path.join(root, name), stat.S_IRWXU)


def main():
    global TOOL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    options, rest = parser.parse_known_args()
    TOOL = os.path.abspath(options.tool)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
