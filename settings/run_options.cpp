// The one instance of the settings, and the test that decides what a Lua
// source is: a name that contains ".lua", exactly in that case, anywhere.
#include "settings/run_options.h"

#include <cstring>

RunOptions run_options;

bool is_lua_source(const char* name) { return std::strstr(name, ".lua") != nullptr; }
