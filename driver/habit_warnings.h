// The warnings about later Lua versions' habits that the lexer noted in one
// source: each names the construct, says what it is and what Lua 5.0 has
// instead.
#pragma once

#include "lua/lua.h"

// One warning line for each note the source left in the state, in the
// order met; the notes are then gone.
void warn_about_habits(lua_State* L, const char* file);
