#include "parser.h"

#include "error.h"
#include "lua.h"

namespace lua {

Proto* parse_chunk(lua_State*, Reader&, const char*) {
  throw LuaError{LUA_ERRSYNTAX, "compiling Lua source is not available yet"};
}

}  // namespace lua
