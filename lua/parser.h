// The parser: reads a whole Lua 5.0 source and, through the code generator,
// builds its main function. Throws LuaError on any syntax error.
#pragma once

#include "lua/object.h"
#include "lua/reader.h"

struct lua_State;

namespace lua {

Proto* parse_chunk(lua_State* L, Reader& in, const char* chunkname);

}  // namespace lua
