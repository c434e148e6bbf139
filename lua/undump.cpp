// The header is checked first (signature, version, byte order, sizes and the
// test number), then the functions are read with an explicit stack instead
// of recursion. Arrays grow as their elements arrive and strings are read in
// pieces, so a declared size beyond the file's end never becomes an
// allocation of that size; each function's code then passes the code check.
#include "lua/undump.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lua/code_check.h"
#include "lua/error.h"
#include "lua/line_info.h"
#include "lua/lua.h"
#include "lua/opcodes.h"
#include "lua/state.h"

namespace lua {

namespace {

constexpr char SIGNATURE[] = "\033Lua";
constexpr int VERSION = 0x50;         // the newest format this loader reads
constexpr int OLDEST_VERSION = 0x50;  // and the oldest
constexpr int LITTLE_ENDIAN_MARK = 1;
constexpr lua_Number TEST_NUMBER = 3.14159265358979323846E7;

// The header's number counts as the test number when it truncates to the
// same 32-bit integer, so any value from 31415926 up to 31415927 passes.
// A value with no 32-bit integer (out of range, NaN) takes INT32_MIN, the
// result of the usual hardware conversion, and so never passes.
int32_t truncated_int32(lua_Number x) {
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return INT32_MIN;
}
// Strings are read in pieces of this size, so that a declared length beyond
// the end of the file never turns into an allocation of that length.
constexpr size_t STRING_PIECE = 64 * 1024;
// Element arrays start no larger than this and grow as elements arrive.
constexpr int FIRST_RESERVE = 1024;

// The name messages use: the chunk name without its "@" or "=".
std::string display_name(const char* chunkname) {
  if (*chunkname == '@' || *chunkname == '=') return chunkname + 1;
  if (*chunkname == SIGNATURE[0]) return "binary string";
  return chunkname;
}

std::string version_text(int version) {
  return std::to_string(version >> 4) + "." + std::to_string(version & 0xF);
}

class ChunkLoader {
 public:
  ChunkLoader(lua_State* L, Reader& in, const char* chunkname)
      : L_(L), in_(in), name_(display_name(chunkname)) {}

  Proto* load() {
    header();
    Proto* f = functions();
    // The main function becomes a closure without upvalues; code that
    // reached for one would read past the closure.
    if (f->nups != 0) fail("bad code in " + name_);
    return f;
  }

 private:
  [[noreturn]] void fail(std::string message) { throw LuaError{LUA_ERRRUN, std::move(message)}; }
  [[noreturn]] void unexpected_end() { fail("unexpected end of file in " + name_); }

  void bytes(void* out, size_t n) {
    if (in_.read(out, n) != n) unexpected_end();
  }
  int byte() {
    const int c = in_.get();
    if (c == Reader::END) unexpected_end();
    return c;
  }
  uint32_t word() {
    unsigned char b[4];
    bytes(b, sizeof b);
    if (big_endian_) std::reverse(b, b + 4);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  // Counts, lines defined and local-variable ranges are never negative.
  int integer() {
    const uint32_t w = word();
    if (w > static_cast<uint32_t>(INT_MAX)) fail("bad integer in " + name_);
    return static_cast<int>(w);
  }
  // Line numbers are stored as read.
  int raw_integer() { return static_cast<int>(word()); }
  lua_Number number() {
    unsigned char b[8];
    bytes(b, sizeof b);
    if (big_endian_) std::reverse(b, b + 8);
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
    lua_Number n;
    std::memcpy(&n, &bits, sizeof n);
    return n;
  }
  // The stored length counts a closing byte, which the string does not keep.
  TString* string() {
    const size_t size = word();
    if (size == 0) return nullptr;
    text_.clear();
    for (size_t left = size; left > 0;) {
      const size_t piece = std::min(left, STRING_PIECE);
      const size_t old = text_.size();
      text_.resize(old + piece);
      bytes(text_.data() + old, piece);
      left -= piece;
    }
    return luaS_newlstr(L_, text_.data(), size - 1);
  }

  // A count, then that many elements; the array is made once all arrived.
  template <typename T, typename ReadElement>
  void array(T*& items, int& size, ReadElement read_element) {
    array(integer(), items, size, read_element);
  }
  template <typename T, typename ReadElement>
  void array(int count, T*& items, int& size, ReadElement read_element) {
    items = copy_to_array(L_, elements(count, read_element));
    size = count;
  }
  // count elements (not negative), read as they arrive.
  template <typename ReadElement>
  auto elements(int count, ReadElement read_element) {
    std::vector<decltype(read_element())> arrived;
    arrived.reserve(static_cast<size_t>(std::min(count, FIRST_RESERVE)));
    for (int i = 0; i < count; ++i) arrived.push_back(read_element());
    return arrived;
  }

  // Line numbers arrive as words and are kept as steps (line_info.h).
  void lines(Proto& f) {
    const int count = integer();
    f.lineinfo = copy_to_array(L_, encode_lines(elements(count, [this] { return raw_integer(); })));
    f.sizelineinfo = count;
  }

  void expect_size(int expected, const char* what) {
    const int read = byte();
    if (read != expected)
      fail("virtual machine mismatch in " + name_ + ": size of " + what + " is " +
           std::to_string(expected) + " but read " + std::to_string(read));
  }

  void header() {
    for (const char* s = SIGNATURE; *s; ++s)
      if (byte() != static_cast<unsigned char>(*s)) fail("bad signature in " + name_);
    const int version = byte();
    if (version > VERSION)
      fail(name_ + " too new: read version " + version_text(version) + "; expected at most " +
           version_text(VERSION));
    if (version < OLDEST_VERSION)
      fail(name_ + " too old: read version " + version_text(version) + "; expected at least " +
           version_text(OLDEST_VERSION));
    big_endian_ = byte() != LITTLE_ENDIAN_MARK;
    expect_size(4, "int");
    expect_size(4, "size_t");
    expect_size(4, "Instruction");
    expect_size(SIZE_OP, "OP");
    expect_size(SIZE_A, "A");
    expect_size(SIZE_B, "B");
    expect_size(SIZE_C, "C");
    expect_size(8, "number");
    if (truncated_int32(number()) != truncated_int32(TEST_NUMBER))
      fail("unknown number format in " + name_);
  }

  TObject constant() {
    TObject k;
    k.tt = byte();
    switch (k.tt) {
      case LUA_TNIL:
        break;
      case LUA_TNUMBER:
        k.value.n = number();
        break;
      case LUA_TSTRING:
        k.value.s = string();
        break;
      default:
        fail("bad constant type (" + std::to_string(k.tt) + ") in " + name_);
    }
    return k;
  }

  // A function whose nested functions are still being read.
  struct OpenFunction {
    Proto* f;
    int nested;                  // how many its record declares
    std::vector<Proto*> loaded;  // those read so far
  };

  // Reads the functions without recursion: a chunk can declare any depth.
  // The depth is still bounded here, where chunks come in, for what walks
  // the functions of a loaded chunk after it (the listing, which keeps its
  // own list of them, and the description's count).
  Proto* functions() {
    std::vector<OpenFunction> open;
    open.push_back(function_start(nullptr));
    for (;;) {
      OpenFunction& innermost = open.back();
      if (static_cast<int>(innermost.loaded.size()) < innermost.nested) {
        if (open.size() > static_cast<size_t>(MAX_FUNCTION_NESTING)) too_deep();
        OpenFunction next = function_start(innermost.f->source);
        open.push_back(std::move(next));
        continue;
      }
      Proto* done = function_end(innermost);
      open.pop_back();
      if (open.empty()) return done;
      open.back().loaded.push_back(done);
    }
  }

  [[noreturn]] void too_deep() {
    fail("too many nested functions in " + name_ +
         " (limit=" + std::to_string(MAX_FUNCTION_NESTING) + ")");
  }

  // A function record up to the count of its nested functions.
  OpenFunction function_start(TString* parent_source) {
    Proto* f = luaF_newproto(L_);
    f->source = string();
    if (!f->source) f->source = parent_source;
    f->lineDefined = integer();
    f->nups = static_cast<uint8_t>(byte());
    f->numparams = static_cast<uint8_t>(byte());
    f->is_vararg = static_cast<uint8_t>(byte());
    f->maxstacksize = static_cast<uint8_t>(byte());
    lines(*f);
    array(f->locvars, f->sizelocvars, [this] {
      LocVar v;
      v.varname = string();
      v.startpc = integer();
      v.endpc = integer();
      return v;
    });
    const int upvalue_names = integer();
    if (upvalue_names != 0 && upvalue_names != f->nups)
      fail("bad nupvalues in " + name_ + ": read " + std::to_string(upvalue_names) + "; expected " +
           std::to_string(f->nups));
    array(upvalue_names, f->upvalues, f->sizeupvalues, [this] { return string(); });
    array(f->k, f->sizek, [this] { return constant(); });
    return OpenFunction{f, integer(), {}};
  }

  // The rest of the record, once its nested functions are in: the code, and
  // the check of the whole function.
  Proto* function_end(const OpenFunction& open) {
    Proto* f = open.f;
    f->p = copy_to_array(L_, open.loaded);
    f->sizep = open.nested;
    array(f->code, f->sizecode, [this] { return static_cast<Instruction>(word()); });
    if (!code_is_sound(*f)) fail("bad code in " + name_);
    return f;
  }

  lua_State* L_;
  Reader& in_;
  const std::string name_;
  bool big_endian_ = false;
  std::string text_;  // the string being read
};

}  // namespace

Proto* undump_chunk(lua_State* L, Reader& in, const char* chunkname) {
  return ChunkLoader(L, in, chunkname).load();
}

}  // namespace lua
