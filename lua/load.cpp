// The first byte decides between a chunk (the signature's escape byte) and
// source text. Errors are thrown as LuaError or std::bad_alloc from anywhere
// below and caught here, once, into a status and a message; ProtectedCall
// counts the nesting, so that code below knows it may throw.
#include "lua/load.h"

#include <cstdio>
#include <new>

#include "lua/error.h"
#include "lua/parser.h"
#include "lua/state.h"
#include "lua/undump.h"

namespace lua {

namespace {

constexpr int SIGNATURE_FIRST_BYTE = 0x1B;

}  // namespace

ProtectedCall::ProtectedCall(lua_State* L) : L_(L) { ++L_->protected_depth; }
ProtectedCall::~ProtectedCall() { --L_->protected_depth; }

LoadStates::LoadStates(const lua_State* parent) : source_lexed_(parent->source_lexed) {}

LoadStates::~LoadStates() { lua_close(current_); }

lua_State* LoadStates::get() {
  if (!current_) {
    current_ = lua_open();
    if (!current_) return nullptr;
    current_->source_lexed = source_lexed_;
  }
  return current_;
}

void LoadStates::done(size_t input_bytes) {
  if (!current_) return;
  ++loads_;
  input_ += input_bytes;
  if (loads_ < LOADS_PER_STATE && input_ < INPUT_PER_STATE) return;
  source_lexed_ = current_->source_lexed;
  lua_close(current_);
  current_ = nullptr;
  loads_ = 0;
  input_ = 0;
}

LoadResult load(lua_State* L, Reader& in, const char* chunkname, InputKind kind) {
  if (kind == InputKind::detect)
    kind = in.peek() == SIGNATURE_FIRST_BYTE ? InputKind::chunk : InputKind::source;
  LoadResult result;
  ProtectedCall protect(L);
  try {
    result.f =
        kind == InputKind::chunk ? undump_chunk(L, in, chunkname) : parse_chunk(L, in, chunkname);
  } catch (const LuaError& e) {
    result.status = e.status;
    result.message = e.message;
  } catch (const std::bad_alloc&) {
    result.status = LUA_ERRMEM;
    result.message = "not enough memory";
  }
  return result;
}

LoadResult load_bytes(lua_State* L, const void* data, size_t size, const char* chunkname,
                      InputKind kind) {
  Reader in(data, size);
  return load(L, in, chunkname, kind);
}

Proto* function_at(lua_State* L, int idx) {
  const auto* closure = static_cast<const LClosure*>(lua_topointer(L, idx));
  return closure ? closure->p : nullptr;
}

}  // namespace lua
