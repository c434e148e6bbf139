// Test chunks written field by field in the Lua 5.0 layout, in either byte
// order, without the library's own writer; and instruction words made from
// their fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace chunk_test {

using Text = std::optional<std::string>;  // nullopt: written as absent

struct Constant {
  uint8_t type = 0;  // 0 nil, 3 number, 4 string, or anything else
  double number = 0;
  Text text;
};

struct Local {
  Text name;
  int32_t startpc = 0;
  int32_t endpc = 0;
};

constexpr uint32_t OP_BITS = 6, C_POS = 6, B_POS = 15, A_POS = 24, SBX_BIAS = 131071;

constexpr uint32_t abc(uint32_t op, uint32_t a, uint32_t b, uint32_t c) {
  return op | c << C_POS | b << B_POS | a << A_POS;
}
constexpr uint32_t abx(uint32_t op, uint32_t a, uint32_t bx) {
  return op | bx << C_POS | a << A_POS;
}
constexpr uint32_t asbx(uint32_t op, uint32_t a, int32_t sbx) {
  return abx(op, a, static_cast<uint32_t>(sbx + static_cast<int32_t>(SBX_BIAS)));
}

// Opcode numbers of the Lua 5.0 instruction set.
enum : uint32_t {
  MOVE,
  LOADK,
  LOADBOOL,
  LOADNIL,
  GETUPVAL,
  GETGLOBAL,
  GETTABLE,
  SETGLOBAL,
  SETUPVAL,
  SETTABLE,
  NEWTABLE,
  SELF,
  ADD,
  SUB,
  MUL,
  DIV,
  POW,
  UNM,
  NOT,
  CONCAT,
  JMP,
  EQ,
  LT,
  LE,
  TEST,
  CALL,
  TAILCALL,
  RETURN,
  FORLOOP,
  TFORLOOP,
  TFORPREP,
  SETLIST,
  SETLISTO,
  CLOSE,
  CLOSURE,
};

constexpr uint32_t RETURN_NOTHING = abc(RETURN, 0, 1, 0);

struct Function {
  Text source;
  int32_t line_defined = 0;
  uint8_t nups = 0;
  uint8_t numparams = 0;
  uint8_t is_vararg = 0;
  uint8_t maxstacksize = 2;
  std::vector<int32_t> lineinfo;
  std::vector<Local> locals;
  std::vector<Text> upvalue_names;
  std::vector<Constant> constants;
  std::vector<Function> nested;
  std::vector<uint32_t> code{RETURN_NOTHING};
};

// The chunk's bytes, and where the main function's fields begin (by name:
// "source", "line_defined", "nups", "numparams", "is_vararg", "maxstacksize",
// "lineinfo", "locals", "upvalues", "constants", "nested", "code").
struct Chunk {
  std::string bytes;
  std::map<std::string, size_t> main_field;
};

Chunk build_chunk(const Function& main, bool big_endian = false);

// Overwrites 4 bytes at offset with v, little-endian.
void put_word(std::string& bytes, size_t offset, uint32_t v);

}  // namespace chunk_test
