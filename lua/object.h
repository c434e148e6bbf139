// The plain records the compiler produces and the chunk writer, loader and
// listing read: interned strings, constants, local-variable records,
// prototypes and closures.
#pragma once

#include <cstddef>
#include <cstdint>

using Instruction = uint32_t;
using lua_Number = double;

// Type tags of constants, as numbered in a precompiled chunk.
enum : int {
  LUA_TNIL = 0,
  LUA_TBOOLEAN = 1,
  LUA_TNUMBER = 3,
  LUA_TSTRING = 4,
};

// An interned, immutable string. Its bytes follow the record in the same
// allocation and always end with a zero byte (the text itself may hold more).
struct TString {
  uint32_t len;  // a chunk stores lengths in 32 bits: no longer string is interned
  uint32_t hash;
  // The constant index that last recorded this string, and the string's
  // constant number there: the code generator's, kept here for speed only
  // (StringConstants in constant_index.h, with its figure and invariant).
  mutable uint32_t constant_owner;
  mutable int32_t constant_slot;
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
};

inline const char* getstr(const TString* s) { return s->data(); }

// A constant of a prototype: nil, a number or a string.
struct TObject {
  int tt = LUA_TNIL;
  union {
    lua_Number n;
    TString* s;
  } value{};
};

struct LocVar {
  TString* varname;
  int startpc;  // first instruction where the variable is active
  int endpc;    // first instruction where it is dead
};

// A function prototype. The arrays come from luaM_realloc (each a block of
// its own, or several in arrays_block) and belong to the prototype, which
// frees one through luaF_freearray; the prototypes themselves belong to the
// interpreter state.
struct Proto {
  // Pointers first, then the counts: no padding between the fields (a
  // program of thousands of small functions has as many of these records).
  TObject* k = nullptr;
  Instruction* code = nullptr;
  Proto** p = nullptr;
  uint8_t* lineinfo = nullptr;  // steps of line_info.h, sizelineinfo lines
  LocVar* locvars = nullptr;
  TString** upvalues = nullptr;
  TString* source = nullptr;
  // The one block that holds the arrays of a compiled function that are not
  // in blocks of their own (null for a loaded one): each array is either
  // inside it or its own block.
  void* arrays_block = nullptr;
  size_t arrays_block_size = 0;
  int sizek = 0;
  int sizecode = 0;
  int sizep = 0;
  int sizelineinfo = 0;
  int sizelocvars = 0;
  int sizeupvalues = 0;
  int lineDefined = 0;
  uint8_t nups = 0;
  uint8_t numparams = 0;
  uint8_t is_vararg = 0;
  uint8_t maxstacksize = 0;
};

// What a loaded chunk becomes on the stack: a closure over its main prototype.
struct LClosure {
  Proto* p;
};
