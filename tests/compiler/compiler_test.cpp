// Code generation that the reference vectors reach poorly.
#include <gtest/gtest.h>

#include <string>

#include "tests/compiler/compile_support.h"
#include "lua/opcodes.h"

namespace {

std::string opcodes_of(const Proto* f) {
  std::string out;
  for (int i = 0; i < f->sizecode; ++i) {
    if (i) out += ' ';
    out += luaP_opnames[lua::get_opcode(f->code[i])];
  }
  return out;
}

TEST(CodeGeneration, NegatedNumeralsAreFoldedIntoConstants) {
  Compiler c;
  CompileResult r = c.compile("x = -5");
  ASSERT_EQ(r.status, 0) << r.message;
  // The numeral's own constant stays, unused, before its negation.
  ASSERT_EQ(r.main->sizek, 3);
  EXPECT_EQ(r.main->k[1].value.n, 5.0);
  EXPECT_EQ(r.main->k[2].value.n, -5.0);
  EXPECT_EQ(opcodes_of(r.main), "LOADK SETGLOBAL RETURN");
}

TEST(CodeGeneration, ZeroAndNegativeZeroShareAConstant) {
  Compiler c;
  CompileResult r = c.compile("x = 0 y = -0");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.main->sizek, 3);  // x, 0, y
}

TEST(CodeGeneration, DoubleNotGivesABoolean) {
  Compiler c;
  CompileResult r = c.compile("local v = not not (nil and 4)");
  ASSERT_EQ(r.status, 0) << r.message;
  // The TEST's jump must reach a LOADBOOL false, not keep the nil.
  EXPECT_EQ(opcodes_of(r.main), "LOADNIL TEST JMP LOADBOOL JMP LOADBOOL LOADBOOL RETURN");
  EXPECT_EQ(lua::getarg_sBx(r.main->code[2]) + 3, 5);
}

TEST(Constructors, OneSemicolonMayStartAnItem) {
  Compiler c;
  CompileResult r = c.compile("t = {;1,\n;2; x = 3;}");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(opcodes_of(r.main), "NEWTABLE LOADK LOADK SETTABLE SETLIST SETGLOBAL RETURN");
  EXPECT_EQ(lua::getarg_B(r.main->code[0]), 2);  // two list items
  // Only one is skipped: a second one is no item.
  EXPECT_EQ(c.compile("t = {1,;;2}").message, "t.lua:1: unexpected symbol near `;'");
  EXPECT_EQ(c.compile("t = {;;}").message, "t.lua:1: unexpected symbol near `;'");
}

TEST(CodeGeneration, ManyAssignmentTargetsDoNotExhaustTheStack) {
  Compiler c;
  std::string s = "local t = {}\n";
  for (int i = 0; i < 100000; ++i) s += "t[1], ";
  s += "t[2] = 1";
  CompileResult r = c.compile(s);
  // Every target needs a register for its value: too many for one function.
  EXPECT_EQ(r.message, "t.lua:2: function or expression too complex near `<eof>'");
}

// A function inside a target's key has assignments and loops of its own:
// they must neither see the outer assignment's targets (its locals are other
// registers) nor leave anything behind for it. The outer one still finds
// that `i' is assigned after t[i] used it, and copies it first.
TEST(CodeGeneration, AssignmentsAndLoopsInsideATargetKeepToTheirOwn) {
  Compiler c;
  CompileResult r = c.compile(
      "local t, i = {}, 1\n"
      "t[i], t[function() local p, q = 1, 2; q, p = 3, 4; while p do while q do q = nil end p = nil end end], i = 5, 6, 7\n");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(opcodes_of(r.main),
            "NEWTABLE LOADK CLOSURE MOVE LOADK LOADK LOADK SETTABLE SETTABLE RETURN");
  EXPECT_EQ(lua::getarg_B(r.main->code[7]), 2);  // t[function] = 6
  EXPECT_EQ(lua::getarg_B(r.main->code[8]), 3);  // t[copy of i] = 5
  ASSERT_EQ(r.main->sizep, 1);
  EXPECT_EQ(opcodes_of(r.main->p[0]),
            "LOADK LOADK LOADK LOADK MOVE JMP JMP LOADNIL TEST JMP LOADNIL TEST JMP RETURN");
}

}  // namespace
