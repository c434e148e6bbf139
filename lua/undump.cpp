#include "undump.h"

#include "error.h"
#include "lua.h"

namespace lua {

Proto* undump_chunk(lua_State*, Reader&, const char*) {
  throw LuaError{LUA_ERRSYNTAX, "loading precompiled chunks is not available yet"};
}

}  // namespace lua
