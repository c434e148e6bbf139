// Lua 5.0's os library: clock, date, difftime, execute, exit, getenv,
// remove, rename, setlocale, time and tmpname (which 5.0.3 built with gcc
// refuses, and so do we).
#pragma once

namespace lua::vm {
class Machine;
}

namespace lua::lib {

// Makes the global table `os` and its functions.
void open_os_library(vm::Machine& m);

}  // namespace lua::lib
