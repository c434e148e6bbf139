// The public face of our Lua 5.0 compiler library: the few entry points the
// driver uses, under their customary names. Everything here is a thin layer
// over the classes declared in the other headers of this folder.
#pragma once

#include <cstddef>

struct lua_State;

#define LUA_VERSION "Lua 5.0.3"
#define LUA_COPYRIGHT \
  "Copyright (C) 2026 the drel2c developers; a Lua 5.0 compatible compiler of our own"

// Status codes of a load, as the 5.0 interface numbers them.
enum {
  LUA_ERRRUN = 1,
  LUA_ERRFILE = 2,
  LUA_ERRSYNTAX = 3,
  LUA_ERRMEM = 4,
  LUA_ERRERR = 5,  // an error while handling an error
};

// Receives the chunk piece by piece; a result of 0 stops the writer early.
using lua_Chunkwriter = int (*)(lua_State* L, const void* p, size_t sz, void* ud);

// A new interpreter state, or null when there is no memory for one.
lua_State* lua_open();
void lua_close(lua_State* L);

// Compiles source text or loads a precompiled chunk from a file. On success
// pushes a function and returns 0; otherwise pushes the error message and
// returns one of the LUA_ERR codes.
int luaL_loadfile(lua_State* L, const char* filename);

// The text of a string at the stack position (negative counts from the top),
// or null when the value there is no string.
const char* lua_tostring(lua_State* L, int idx);
// The closure record of a function at the stack position, or null.
const void* lua_topointer(lua_State* L, int idx);
