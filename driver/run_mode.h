// -run: the compiled chunk, or a database's LuaP 1, run on the workstation
// as Lua 5.0.3's stand-alone interpreter runs a script, with the standard
// libraries, the global `arg', its errors and traceback on standard error.
#pragma once

#include <cstddef>

#include "lua/lua.h"
#include "settings/run_options.h"

// The words after the sources' "--", which become the program's `arg'.
struct ProgramArguments {
  const char* script_name = "";  // arg[0]
  char** words = nullptr;
  int count = 0;
};

// Splits the names of a -run: the words after the first "--" that follows
// the sources are the program's; the names before it stay the run's.
ProgramArguments split_program_arguments(NameList& names);
// Warns about the options and names that only shape a database.
void warn_about_unused_for_run(const RunOptions& options, const NameList& names);
// Loads the chunk (the packaged bytes) through the loader and runs it.
// Returns the exit status: 0, os.exit's, or 1 after an error's report.
int run_chunk(lua_State* L, const unsigned char* chunk, size_t size, const ProgramArguments& args);
// -run of a database: its LuaP 1, or the run's end with a message.
int run_database(lua_State* L, const char* path, const ProgramArguments& args);
