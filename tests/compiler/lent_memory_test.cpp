// Compiles whose reader and main-function arrays live in memory lent to the
// state (as the driver lends its chunk buffer): the functions they leave
// must not point into that memory, which its lender reuses afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/compiler/compile_support.h"
#include "lua/dump.h"
#include "lua/state.h"

namespace {

std::string chunk_of(lua_State* L, const Proto* f) {
  std::string out;
  luaU_dump(
      L, f,
      [](lua_State*, const void* p, size_t n, void* data) {
        static_cast<std::string*>(data)->append(static_cast<const char*>(p), n);
        return 1;
      },
      &out);
  return out;
}

// A main function of `statements` assignments, each with a constant of its
// own when `distinct` (else all share a few), and a nested function.
std::string program(int statements, bool distinct) {
  std::string text = "local function f(a) return a + 1 end\n";
  for (int i = 0; i < statements; ++i) {
    text += 'x';
    text += std::to_string(distinct ? i : i % 7);
    text += " = f(";
    text += std::to_string(i % 5);
    text += ")\n";
  }
  return text;
}

struct LentCase {
  const char* name;
  int statements;
  bool distinct;
};

class LentMemory : public ::testing::TestWithParam<LentCase> {};

TEST_P(LentMemory, FunctionsLeaveItUntouchedByItsReuse) {
  const LentCase& c = GetParam();
  const std::string text = program(c.statements, c.distinct);

  Compiler plain;
  const CompileResult expected = plain.compile(text);
  ASSERT_EQ(expected.status, 0) << expected.message;

  // One byte in: what is cut from the loan must be aligned all the same.
  alignas(16) static unsigned char lent[65537];
  Compiler compiler;
  compiler.state()->scratch.lend(lent + 1, sizeof lent - 1);
  const CompileResult first = compiler.compile(text);
  ASSERT_EQ(first.status, 0) << first.message;
  // A second compile takes the same memory, then its lender writes over it.
  const CompileResult second = compiler.compile(program(c.statements / 2 + 3, !c.distinct));
  ASSERT_EQ(second.status, 0) << second.message;
  compiler.state()->scratch.lend(nullptr, 0);
  std::memset(lent, 0xEE, sizeof lent);

  EXPECT_EQ(chunk_of(compiler.state(), first.main), chunk_of(plain.state(), expected.main));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LentMemory,
    ::testing::Values(LentCase{"small", 10, true},
                      // More instructions than the lent code room holds.
                      LentCase{"long_code", 1500, false},
                      // More constants than the lent constant room holds.
                      LentCase{"many_constants", 1200, true}),
    [](const ::testing::TestParamInfo<LentCase>& info) { return std::string(info.param.name); });

TEST(LentMemory, TooSmallALoanIsNotUsed) {
  static unsigned char lent[64];
  std::memset(lent, 0x5A, sizeof lent);
  Compiler compiler;
  compiler.state()->scratch.lend(lent, sizeof lent);
  const CompileResult r = compiler.compile(program(20, true));
  ASSERT_EQ(r.status, 0) << r.message;
  for (unsigned char byte : lent) ASSERT_EQ(byte, 0x5A);
}

}  // namespace
