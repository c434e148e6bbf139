// The one way into the library: compile source text or load a precompiled
// chunk from a reader, inside a protected call, so that every error comes
// back as a status and a message instead of ending the process. The
// customary luaL_loadfile is built on it; tests and fuzzers call it directly.
#pragma once

#include <string>

#include "lua/lua.h"
#include "lua/object.h"
#include "lua/reader.h"

namespace lua {

// What the reader holds; `detect` tells a chunk from text by its first byte.
enum class InputKind { detect, chunk, source };

struct LoadResult {
  Proto* f = nullptr;   // the main function, owned by the state; null on failure
  int status = 0;       // 0, or one of the LUA_ERR codes
  std::string message;  // why it failed
};

LoadResult load(lua_State* L, Reader& in, const char* chunkname,
                InputKind kind = InputKind::detect);
// The same over bytes in memory (a chunk kept in a database, a fuzzer's
// input). No bytes read as an empty stream.
LoadResult load_bytes(lua_State* L, const void* data, size_t size, const char* chunkname,
                      InputKind kind = InputKind::detect);

// The function a successful load left at a stack position (negative counts
// from the top), or null when the value there is no function.
Proto* function_at(lua_State* L, int idx);

// For as long as one lives, memory the library cannot get raises
// std::bad_alloc instead of ending the process without a word; they nest.
// load() holds one; a program that uses the library outside load (building
// a function of its own, pushing a result) can hold one too and say itself
// that memory ran out.
class ProtectedCall {
 public:
  explicit ProtectedCall(lua_State* L);
  ~ProtectedCall();
  ProtectedCall(const ProtectedCall&) = delete;
  ProtectedCall& operator=(const ProtectedCall&) = delete;

 private:
  lua_State* L_;
};

// Owns an interpreter state for the length of a scope.
class StateGuard {
 public:
  StateGuard() : L_(lua_open()) {}
  ~StateGuard() { lua_close(L_); }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  // Null when there was no memory for the state.
  lua_State* get() const { return L_; }

 private:
  lua_State* L_;
};

// The compiler states of a run's loads (loadstring, loadfile, require),
// which carry on from the history of the state that compiled the program
// (what the lexer stands on before a source's first token). Nothing a load
// compiled is needed once the machine has taken it over, so a state serves
// a few loads and is then closed, which frees all they left in it, and the
// next load gets a fresh one. Serving several is for speed only: opening a
// state costs more than a small load. Invariant: a state holds the garbage
// of at most LOADS_PER_STATE loads or about INPUT_PER_STATE bytes of input
// (tests: vm_run_mode, "loadstring in a loop in flat memory" and "dofile,
// loadfile and require in flat memory").
class LoadStates {
 public:
  explicit LoadStates(const lua_State* parent);
  ~LoadStates();
  LoadStates(const LoadStates&) = delete;
  LoadStates& operator=(const LoadStates&) = delete;
  // The state for the next load; null when there is no memory for one.
  lua_State* get();
  // After a load that read input_bytes, once its result is taken over.
  void done(size_t input_bytes);

  static constexpr int LOADS_PER_STATE = 32;
  static constexpr size_t INPUT_PER_STATE = 16 * 1024;

 private:
  lua_State* current_ = nullptr;
  bool source_lexed_;
  int loads_ = 0;
  size_t input_ = 0;
};

}  // namespace lua
