// The library of later Lua versions in a 5.0 program: globals and fields of
// the standard tables that came with Lua 5.1 or later and that the program
// reads, and method calls on strings (5.0's strings have no methods). Found
// in the compiled functions, so that only what the code certainly does
// counts: a name the program assigns anywhere in the sources compiled
// together, or a field of a table that is not the library's, is no finding.
#pragma once

#include <memory>
#include <vector>

#include "lua/habits.h"
#include "lua/lua.h"
#include "lua/object.h"

// What the search has found so far (library_names.cpp).
struct LibraryFindings;

class LibraryNames {
 public:
  // The names are interned in L, whose strings the compiled code uses.
  explicit LibraryNames(lua_State* L);
  ~LibraryNames();
  LibraryNames(const LibraryNames&) = delete;
  LibraryNames& operator=(const LibraryNames&) = delete;

  // Looks through one compiled source: f and every function nested in it.
  // file must outlive this object.
  // string_locals: the locals that a string literal may start and that a
  // method is called on (the others are not looked at for method calls).
  void add_source(const char* file, const Proto* f, std::vector<lua::StringLocal> string_locals);
  // One warning for each read of a name that no source assigns and for each
  // method call on a string, by file in the order added, then by line.
  void warn() const;

 private:
  std::unique_ptr<LibraryFindings> findings_;
};
