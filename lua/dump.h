// The chunk writer: a prototype tree as a Lua 5.0 precompiled chunk, always
// in the fixed layout (4-byte integers and lengths, 8-byte little-endian
// numbers), whatever the host.
#pragma once

#include "lua/lua.h"
#include "lua/object.h"

// Hands the chunk of f to w piece by piece, in order; stops early when w
// returns 0. Returns 0.
int luaU_dump(lua_State* L, const Proto* f, lua_Chunkwriter w, void* data);

namespace lua {
// Writes the chunk of f straight into out. Returns its size, or 0 when it
// needs more than capacity bytes (out then holds a part of it).
size_t dump_into(const Proto* f, unsigned char* out, size_t capacity);

// The 22 header bytes every chunk starts with.
constexpr unsigned char CHUNK_HEADER[22] = {0x1B, 0x4C, 0x75, 0x61, 0x50, 0x01, 0x04, 0x04,
                                            0x04, 0x06, 0x08, 0x09, 0x09, 0x08, 0xB6, 0x09,
                                            0x93, 0x68, 0xE7, 0xF5, 0x7D, 0x41};
}  // namespace lua
