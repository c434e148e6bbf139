// Lua 5.0's string library for the run mode: byte, char, dump, find, format,
// gfind, gsub, len, lower, rep, sub, upper, with 5.0's argument rules and
// messages. Strings get no metatable, as in 5.0.
#pragma once

namespace lua::vm {

class Machine;

// Makes the global table `string` with its functions, in 5.0's order.
void open_string(Machine& m);

}  // namespace lua::vm
