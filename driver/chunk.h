// Turning the leading Lua sources into one main function, stripping it, and
// dumping it into the program-wide chunk buffer.
#pragma once

#include <cstddef>

#include "lua/lua.h"
#include "lua/object.h"
#include "settings/run_options.h"

constexpr size_t CHUNK_BUFFER_SIZE = 65536;
extern unsigned char chunk_buffer[CHUNK_BUFFER_SIZE];
extern size_t chunk_size;

// Compiles the leading run of names that contain ".lua"; leaves one function
// per file on the stack and returns how many.
int compile_sources(lua_State* L, const NameList& names);
// One file: its own function; none or several: the combined main function.
Proto* build_main_function(lua_State* L, int file_count);
// Drops line information, local-variable records and upvalue names of f and
// of everything nested in it.
void remove_debug_info(lua_State* L, Proto* f);
// Dumps f into chunk_buffer and returns chunk_size.
size_t dump_chunk(const Proto* f);
