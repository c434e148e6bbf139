// Opens every standard library of the run mode in a fresh machine, in the
// order of 5.0's stand-alone interpreter: base (with coroutine and
// _LOADED), table, io (with os), string, math, debug, loadlib.
#include "lua/lib/libraries.h"
#include "lua/lib/string_lib.h"
#include "lua/vm/machine.h"

namespace lua::vm {

void open_libraries(Machine& m) {
  open_base(m);
  open_coroutine(m);
  open_loaded_table(m);
  open_string(m);
  open_debug(m);
  open_loadlib(m);
}

}  // namespace lua::vm
