// The Lua 5.0 instruction set: opcodes, operand fields and the two tables
// (names and operand formats) that the listing reads.
#pragma once

#include <cstdint>

#include "lua/object.h"

enum OpCode : int {
  OP_MOVE,
  OP_LOADK,
  OP_LOADBOOL,
  OP_LOADNIL,
  OP_GETUPVAL,
  OP_GETGLOBAL,
  OP_GETTABLE,
  OP_SETGLOBAL,
  OP_SETUPVAL,
  OP_SETTABLE,
  OP_NEWTABLE,
  OP_SELF,
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_POW,
  OP_UNM,
  OP_NOT,
  OP_CONCAT,
  OP_JMP,
  OP_EQ,
  OP_LT,
  OP_LE,
  OP_TEST,
  OP_CALL,
  OP_TAILCALL,
  OP_RETURN,
  OP_FORLOOP,
  OP_TFORLOOP,
  OP_TFORPREP,
  OP_SETLIST,
  OP_SETLISTO,
  OP_CLOSE,
  OP_CLOSURE,
};

constexpr int NUM_OPCODES = OP_CLOSURE + 1;

enum OpMode : int { iABC, iABx, iAsBx };

// Bits of an opmodes entry above the two format bits.
enum : uint8_t {
  OPMODE_B_REG = 1 << 2,   // B names a register
  OPMODE_B_RK = 1 << 3,    // B names a register or a constant
  OPMODE_C_RK = 1 << 4,    // C names a register or a constant
  OPMODE_SETS_A = 1 << 5,  // the instruction writes register A
  OPMODE_K = 1 << 6,       // Bx names a constant
  OPMODE_TEST = 1 << 7,    // a test: the next instruction is a jump
};

extern const char* const luaP_opnames[NUM_OPCODES];
extern const uint8_t luaP_opmodes[NUM_OPCODES];

namespace lua {

constexpr int SIZE_OP = 6, SIZE_A = 8, SIZE_B = 9, SIZE_C = 9;
constexpr int SIZE_Bx = SIZE_B + SIZE_C;
constexpr int POS_C = SIZE_OP, POS_B = POS_C + SIZE_C, POS_A = POS_B + SIZE_B;
constexpr int MAXARG_A = (1 << SIZE_A) - 1;
constexpr int MAXARG_B = (1 << SIZE_B) - 1;
constexpr int MAXARG_C = (1 << SIZE_C) - 1;
constexpr int MAXARG_Bx = (1 << SIZE_Bx) - 1;
constexpr int MAXARG_sBx = MAXARG_Bx >> 1;
// Operands of MAXSTACK and above name constants, not registers.
constexpr int MAXSTACK = 250;
constexpr int NO_REG = MAXARG_A;
constexpr int LFIELDS_PER_FLUSH = 32;

inline OpCode get_opcode(Instruction i) { return static_cast<OpCode>(i & 0x3F); }
inline int getarg_A(Instruction i) { return static_cast<int>(i >> POS_A); }
inline int getarg_B(Instruction i) { return static_cast<int>((i >> POS_B) & MAXARG_B); }
inline int getarg_C(Instruction i) { return static_cast<int>((i >> POS_C) & MAXARG_C); }
inline int getarg_Bx(Instruction i) { return static_cast<int>((i >> POS_C) & MAXARG_Bx); }
inline int getarg_sBx(Instruction i) { return getarg_Bx(i) - MAXARG_sBx; }
inline OpMode get_opmode(OpCode op) { return static_cast<OpMode>(luaP_opmodes[op] & 3); }

inline Instruction create_ABC(OpCode o, int a, int b, int c) {
  return static_cast<Instruction>(o) | (static_cast<Instruction>(a) << POS_A) |
         (static_cast<Instruction>(b) << POS_B) | (static_cast<Instruction>(c) << POS_C);
}
inline Instruction create_ABx(OpCode o, int a, int bx) {
  return static_cast<Instruction>(o) | (static_cast<Instruction>(a) << POS_A) |
         (static_cast<Instruction>(bx) << POS_C);
}
inline void setarg_A(Instruction& i, int v) {
  i = (i & ~(static_cast<Instruction>(MAXARG_A) << POS_A)) | (static_cast<Instruction>(v) << POS_A);
}
inline void setarg_B(Instruction& i, int v) {
  i = (i & ~(static_cast<Instruction>(MAXARG_B) << POS_B)) | (static_cast<Instruction>(v) << POS_B);
}
inline void setarg_C(Instruction& i, int v) {
  i = (i & ~(static_cast<Instruction>(MAXARG_C) << POS_C)) | (static_cast<Instruction>(v) << POS_C);
}
inline void setarg_Bx(Instruction& i, int v) {
  i = (i & ~(static_cast<Instruction>(MAXARG_Bx) << POS_C)) |
      (static_cast<Instruction>(v) << POS_C);
}
inline void setarg_sBx(Instruction& i, int v) { setarg_Bx(i, v + MAXARG_sBx); }

}  // namespace lua
