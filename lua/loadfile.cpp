// luaL_loadfile: opens a file, tells source text from a precompiled chunk by
// its first byte, and leaves the function or the error message on the stack.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "lua/load.h"
#include "lua/lua.h"
#include "lua/state.h"

namespace {

int file_error(lua_State* L, const char* filename, int error_number) {
  std::string message = "cannot read ";
  message += filename;
  message += ": ";
  message += std::strerror(error_number);
  lua::push_string(L, message);
  return LUA_ERRFILE;
}

// Compiles or loads the open file through this reader, then closes it.
int load_open_file(lua_State* L, const char* filename, std::FILE* file, lua::Reader& in) {
  const std::string chunkname = std::string("@") + filename;
  const lua::LoadResult loaded = lua::load(L, in, chunkname.c_str());
  const bool read_failed = in.failed();
  const int read_errno = in.error_number();
  std::fclose(file);
  if (read_failed) return file_error(L, filename, read_errno);
  if (loaded.status != 0) {
    lua::push_string(L, loaded.message);
    return loaded.status;
  }
  lua::push_closure(L, loaded.f);
  return 0;
}

static_assert(std::is_trivially_destructible_v<lua::Reader>, "a reader in lent or heap memory is never ended");

// A reader of its own in the heap: its 16 KB on the stack were a quarter of
// a 64 KB stack, which the parser's recursion needs for deep nests.
int load_open_file_own_reader(lua_State* L, const char* filename, std::FILE* file) {
  void* room = luaM_realloc(L, nullptr, 0, sizeof(lua::Reader));
  const int status = load_open_file(L, filename, file, *new (room) lua::Reader(file));
  luaM_realloc(L, room, sizeof(lua::Reader), 0);
  return status;
}

}  // namespace

int luaL_loadfile(lua_State* L, const char* filename) {
  std::FILE* file = std::fopen(filename, "rb");
  if (!file) return file_error(L, filename, errno);
  // The reader asks for its whole buffer at a time, which the stream reads
  // straight into it: a buffer of the stream's own would only be a fresh
  // heap page.
  std::setvbuf(file, nullptr, _IONBF, 0);
  // The reader's buffer in lent memory where there is some: its pages are
  // then the lender's, not fresh ones.
  lua::ScratchScope scratch(L->scratch);
  void* lent = scratch.take(sizeof(lua::Reader));
  if (!lent) return load_open_file_own_reader(L, filename, file);
  return load_open_file(L, filename, file, *new (lent) lua::Reader(file));
}
