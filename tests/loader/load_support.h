// Loading test chunks from memory the way luaL_loadfile loads a file, and
// dumping what was loaded.
#pragma once

#include <string>

#include "lua/load.h"
#include "lua/object.h"

struct lua_State;

namespace chunk_test {

// A load's function, or its refusal's message.
using LoadOutcome = lua::LoadResult;

// While it lives, standard output (where listings go) goes to /dev/null.
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

LoadOutcome load_bytes(lua_State* L, const std::string& bytes, const char* chunkname = "@case.lua");
std::string dump_bytes(lua_State* L, const Proto* f);
std::string read_file(const std::string& path);

}  // namespace chunk_test
