/*
 * Moves test chunks between files, strings and a Lua state. read_file returns raw bytes,
 * load_bytes hands them to the loader, and dump_bytes gathers the pieces luaU_dump writes into one
 * string to compare. QuietStdout swaps descriptor 1 itself, so printf output is silenced too.
 */
#include "tests/loader/load_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lua/dump.h"
#include "lua/reader.h"

namespace chunk_test {

QuietStdout::QuietStdout() {
  std::fflush(stdout);
  saved_ = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
}

QuietStdout::~QuietStdout() {
  // Text still buffered belongs to the quiet time, so it must go out before descriptor 1 is
  // restored.
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
}

LoadOutcome load_bytes(lua_State* L, const std::string& bytes, const char* chunkname) {
  return lua::load_bytes(L, bytes.data(), bytes.size(), chunkname, lua::InputKind::chunk);
}

namespace {
int append_piece(lua_State*, const void* p, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
  return 1;
}
}  // namespace

std::string dump_bytes(lua_State* L, const Proto* f) {
  std::string out;
  luaU_dump(L, f, append_piece, &out);
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace chunk_test
