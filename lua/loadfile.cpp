// luaL_loadfile: opens a file, tells source text from a precompiled chunk by
// its first byte, and leaves the function or the error message on the stack.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "error.h"
#include "lua.h"
#include "parser.h"
#include "state.h"
#include "undump.h"

namespace {

constexpr int SIGNATURE_FIRST_BYTE = 0x1B;

int file_error(lua_State* L, const char* filename, int error_number) {
  std::string message = "cannot read ";
  message += filename;
  message += ": ";
  message += std::strerror(error_number);
  lua::push_string(L, message);
  return LUA_ERRFILE;
}

}  // namespace

int luaL_loadfile(lua_State* L, const char* filename) {
  std::FILE* file = std::fopen(filename, "rb");
  if (!file) return file_error(L, filename, errno);
  const std::string chunkname = std::string("@") + filename;
  lua::Reader in(file);
  int status = 0;
  ++L->protected_depth;
  try {
    Proto* f = in.peek() == SIGNATURE_FIRST_BYTE ? lua::undump_chunk(L, in, chunkname.c_str())
                                                 : lua::parse_chunk(L, in, chunkname.c_str());
    lua::push_closure(L, f);
  } catch (const lua::LuaError& e) {
    lua::push_string(L, e.message);
    status = e.status;
  } catch (const std::bad_alloc&) {
    lua::push_string(L, "not enough memory");
    status = LUA_ERRMEM;
  }
  --L->protected_depth;
  const bool read_failed = in.failed();
  const int read_errno = in.error_number();
  std::fclose(file);
  if (read_failed) {
    L->stack.pop_back();
    return file_error(L, filename, read_errno);
  }
  return status;
}
