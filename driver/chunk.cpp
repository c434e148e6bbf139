// Each leading source is loaded in turn and left on the Lua stack, its habit
// warnings given first and its compiled functions searched for the library
// names of later Lua versions. Several sources are joined under a main
// function of our own that makes and calls each one's closure in order.
// Stripping frees the debug arrays of every function; the chunk is dumped
// straight into the fixed buffer.
#include "driver/chunk.h"

#include <utility>

#include "lua/dump.h"
#include "lua/opcodes.h"
#include "lua/state.h"
#include "driver/habit_warnings.h"
#include "driver/library_names.h"
#include "report/report.h"

unsigned char chunk_buffer[CHUNK_BUFFER_SIZE];
size_t chunk_size = 0;

namespace {

template <typename T>
T* new_array(lua_State* L, size_t count) {
  return static_cast<T*>(luaM_realloc(L, nullptr, 0, count * sizeof(T)));
}

template <typename T>
void free_array(Proto* f, T*& array, int& size) {
  luaF_freearray(f, array);
  array = nullptr;
  size = 0;
}

// The prototype of the Lua function at a (negative) stack position.
Proto* prototype_at(lua_State* L, int position) {
  return static_cast<const LClosure*>(lua_topointer(L, position))->p;
}

}  // namespace

int compile_sources(lua_State* L, const NameList& names) {
  int compiled = 0;
  LibraryNames library_names(L);
  while (compiled < names.count && is_lua_source(names.names[compiled])) {
    const char* name = names.names[compiled];
    const int status = luaL_loadfile(L, name);
    // Before a syntax error: the habit noted there is what the user must mend.
    warn_about_habits(L, name);
    if (status != 0) report_lua_error(lua_tostring(L, -1));
    library_names.add_source(name, prototype_at(L, -1), std::move(L->string_locals));
    L->string_locals.clear();
    ++compiled;
  }
  library_names.warn();
  return compiled;
}

Proto* build_main_function(lua_State* L, int file_count) {
  if (file_count == 1) return prototype_at(L, -1);
  Proto* f = luaF_newproto(L);
  f->source = luaS_new(L, "=(drel2c)");
  f->maxstacksize = 1;
  f->sizep = file_count;
  f->p = new_array<Proto*>(L, static_cast<size_t>(file_count));
  // For three files the positions run -3, -2, -1, which keeps the order of the command line.
  for (int k = 0; k < file_count; ++k) f->p[k] = prototype_at(L, k - file_count);
  // Two instructions a file plus a final return: seven for three files, one for none. Each closure
  // is called in register 0 without arguments or results, so a stack of 1 is enough.
  f->sizecode = 2 * file_count + 1;
  f->code = new_array<Instruction>(L, static_cast<size_t>(f->sizecode));
  for (int k = 0; k < file_count; ++k) {
    f->code[2 * k] = lua::create_ABx(OP_CLOSURE, 0, k);
    f->code[2 * k + 1] = lua::create_ABC(OP_CALL, 0, 1, 1);
  }
  f->code[2 * file_count] = lua::create_ABC(OP_RETURN, 0, 1, 0);
  return f;
}

void remove_debug_info(lua_State* L, Proto* f) {
  const int nested = f->sizep;
  // The listing tests for the emptied arrays and prints "[-]" and "-" in their place.
  free_array(f, f->lineinfo, f->sizelineinfo);
  free_array(f, f->locvars, f->sizelocvars);
  free_array(f, f->upvalues, f->sizeupvalues);
  f->source = luaS_new(L, "=(none)");
  for (int i = 0; i < nested; ++i) remove_debug_info(L, f->p[i]);
}

size_t dump_chunk(const Proto* f) {
  chunk_size = lua::dump_into(f, chunk_buffer, CHUNK_BUFFER_SIZE);
  if (chunk_size == 0)
    report_fatal("compiled chunk too large: more than %zu bytes", CHUNK_BUFFER_SIZE);
  return chunk_size;
}
