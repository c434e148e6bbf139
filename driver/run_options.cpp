/*
 * Defines the shared settings object and the case-sensitive source-name test.
 */
#include "driver/run_options.h"

#include <cstring>

RunOptions run_options;

bool is_lua_source(const char* name) { return std::strstr(name, ".lua") != nullptr; }
