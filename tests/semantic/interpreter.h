// A small interpreter of our own compiled chunks, for tests: it runs a
// prototype tree with Lua 5.0's instruction semantics and just enough of a
// base library (print, type, tostring, tonumber, pcall, error, assert, pairs,
// ipairs, next, unpack, setmetatable, getmetatable, rawget, rawset,
// rawequal) to run test programs, so that a test can see what the code we
// generate computes.
#pragma once

#include <string>

#include "lua/object.h"

namespace semantic {

struct RunResult {
  bool ok = true;
  std::string output;  // what print wrote, as lua5.1 would write it
  std::string error;   // the message of an uncaught error
};

// Runs main as the main function of a chunk. A run that executes more than
// instruction_limit instructions stops with an error, so that wrong code
// that loops forever cannot hang a test.
RunResult run_chunk(const Proto* main, long instruction_limit = 50'000'000);

}  // namespace semantic
