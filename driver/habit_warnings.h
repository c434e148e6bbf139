// The warnings about later Lua versions' habits that the lexer noted in one
// source: each names the construct, says what it is and what Lua 5.0 has
// instead.
#pragma once

#include <string>
#include <string_view>

#include "lua/lua.h"

// One warning line for each note the source left in the state, in the
// order met; the notes are then gone.
void warn_about_habits(lua_State* L, const char* file);

// A string's bytes as a Lua literal in a message: quoted, shortened when long.
std::string quoted_literal(std::string_view bytes);
// The warning's text for object:method, a call on a string (object is a
// local's name, or a literal in parentheses).
std::string string_method_text(const std::string& object, const std::string& method);
