// The one error type of the library. The lexer, parser, code generator and
// loader throw it; luaL_loadfile catches it and leaves its message on the stack.
#pragma once

#include <string>

namespace lua {

struct LuaError {
  int status;  // LUA_ERRSYNTAX, LUA_ERRRUN, ...
  std::string message;
};

}  // namespace lua
