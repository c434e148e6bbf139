// Runs our compiled chunks for the semantic check on the machine of -run
// (lua/vm), with the standard libraries, print's output kept as text, and
// a bound on the instructions, so that a test can see what the code we
// generate computes.
#pragma once

#include <string>

#include "lua/object.h"

namespace semantic {

struct RunResult {
  bool ok = true;
  std::string output;  // what print wrote
  std::string error;   // the message of an uncaught error
};

// Runs main as the main function of a chunk. A run that executes more than
// instruction_limit instructions stops with an error, so that wrong code
// that loops forever cannot hang a test.
RunResult run_chunk(const Proto* main, long instruction_limit = 50'000'000);

}  // namespace semantic
