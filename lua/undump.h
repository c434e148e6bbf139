// The loader: reads a Lua 5.0 precompiled chunk (either byte order), refuses
// a damaged or hostile one with the customary messages, checks the code of
// every function, and gives back its prototypes, owned by the state.
#pragma once

#include "lua/object.h"
#include "lua/reader.h"

struct lua_State;

namespace lua {

// Functions nest at most this deep below the main function of a chunk.
constexpr int MAX_FUNCTION_NESTING = 2000;

// Reads one chunk from the stream. chunkname is the name the load was given
// ("@file"); messages use it as the reference does. Throws LuaError.
Proto* undump_chunk(lua_State* L, Reader& in, const char* chunkname);

}  // namespace lua
