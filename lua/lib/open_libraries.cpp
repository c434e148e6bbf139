// Opens every standard library of the run mode in a fresh machine, in the
// order of 5.0's stand-alone interpreter: base (with coroutine and
// _LOADED), table, io (with os), string, math, debug, loadlib.
#include "lua/lib/io_lib.h"
#include "lua/lib/libraries.h"
#include "lua/lib/math_lib.h"
#include "lua/lib/os_lib.h"
#include "lua/lib/string_lib.h"
#include "lua/lib/table_lib.h"
#include "lua/vm/machine.h"

namespace lua::vm {

void open_libraries(Machine& m) {
  open_base(m);
  open_coroutine(m);
  open_loaded_table(m);
  lua::lib::open_table_library(m);
  // 5.0 opens os and io as one library, os first.
  lua::lib::open_os_library(m);
  lua::lib::open_io_library(m);
  open_string(m);
  lua::lib::open_math_library(m);
  open_debug(m);
  open_loadlib(m);
}

}  // namespace lua::vm
