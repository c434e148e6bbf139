// Lua 5.0's table library: concat, foreach, foreachi, getn, setn, sort,
// insert and remove, with 5.0's length rules (the machine's getn and setn).
#pragma once

namespace lua::vm {
class Machine;
}

namespace lua::lib {

// Makes the global table `table` and its functions.
void open_table_library(vm::Machine& m);

}  // namespace lua::lib
