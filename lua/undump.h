// The loader: reads a Lua 5.0 precompiled chunk, checks it as the reference
// loader does, and gives back its prototypes, owned by the state.
#pragma once

#include "object.h"
#include "reader.h"

struct lua_State;

namespace lua {

// Reads one chunk from the stream. chunkname is the name the load was given
// ("@file"); messages use it as the reference does. Throws LuaError.
Proto* undump_chunk(lua_State* L, Reader& in, const char* chunkname);

}  // namespace lua
