// Lua 5.0's io library: io.close, flush, input, lines, open, output, popen,
// read, tmpfile, type and write, the files io.stdin, io.stdout and
// io.stderr, and the methods of a file (close, flush, lines, read, seek,
// write). A file is a userdata over a C stream with a metatable of its own;
// the collector closes a file the program left open.
#pragma once

namespace lua::vm {
class Machine;
}

namespace lua::lib {

// Makes the global table `io`, the files' metatable and the three standard
// files; the default input and output are io.stdin and io.stdout.
void open_io_library(vm::Machine& m);

}  // namespace lua::lib
