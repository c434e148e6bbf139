// Compiling a source text from a test: writes it to a file in a scratch
// folder and loads it through luaL_loadfile, as the driver does.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "listing/listing.h"
#include "lua/load.h"
#include "lua/lua.h"
#include "lua/object.h"

struct CompileResult {
  int status = 0;
  std::string message;  // the error message when status != 0
  Proto* main = nullptr;
};

class Compiler {
 public:
  lua_State* state() const { return state_.get(); }

  // Compiles text saved under name (a plain file name, kept in the messages).
  CompileResult compile(const std::string& text, const std::string& name = "t.lua") {
    const std::filesystem::path path = scratch_dir() / name;
    {
      std::ofstream out(path, std::ios::binary);
      out << text;
    }
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(scratch_dir());
    CompileResult result;
    result.status = luaL_loadfile(state(), name.c_str());
    std::filesystem::current_path(old);
    if (result.status != 0) {
      result.message = lua_tostring(state(), -1);
    } else {
      result.main = lua::function_at(state(), -1);
    }
    return result;
  }

  // One folder for the test process, removed with everything in it when the
  // process exits (each test runs as a process of its own: left behind, the
  // folders piled up in the temporary directory). Only by the process that
  // made it: a death test's child that exits through exit() runs this
  // destructor too, and took the folder from the tests after it.
  static const std::filesystem::path& scratch_dir() {
    struct ScratchDir {
      pid_t owner = ::getpid();
      std::filesystem::path path = std::filesystem::temp_directory_path() /
                                   ("drel2c-compiler-test-" + std::to_string(owner));
      ScratchDir() { std::filesystem::create_directories(path); }
      ~ScratchDir() {
        if (::getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    };
    static const ScratchDir dir;
    return dir.path;
  }

 private:
  lua::StateGuard state_;
};

// The listing of f as -l prints it: list_function's standard output, sent
// to a file of the scratch folder and read back.
inline std::string listing_of(const Proto* f) {
  const std::string path = (Compiler::scratch_dir() / "listing.txt").string();
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* out = std::fopen(path.c_str(), "w");
  dup2(fileno(out), 1);
  list_function(f);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(out);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
