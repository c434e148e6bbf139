// The work of compiling long chains (of and/or terms, of elseif branches, of
// breaks) grows with their length, not with its square: counted as the links
// the compiler follows along its lists of pending jumps, for a chain and for
// one twice as long. Seconds would make a flaky test; the count is exact, and
// each shape's count is pinned: so many steps per link and so many more,
// which a shortcut lost, or one kept where it no longer pays, changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/compiler/compile_support.h"
#include "lua/state.h"

namespace {

struct ChainCase {
  const char* shape;
  std::function<std::string(int)> source;  // a chain of n links
  // The steps a chain of n links takes: per_link * n + fixed. Each link is
  // followed once where it joins its list (from the list's shortcut, a
  // later jump of the list that the join moves on to the new end), and once
  // more by each walk over the whole list when it is patched.
  int per_link;
  int fixed;
};
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.shape; }

std::string joined(const std::string& head, const std::string& term, const std::string& glue, int n,
                   const std::string& tail) {
  std::string out = head;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += glue;
    out += term;
  }
  return out + tail;
}

std::string repeated(const std::string& head, const std::string& piece, int n,
                     const std::string& tail) {
  std::string out = head;
  for (int i = 0; i < n; ++i) out += piece;
  return out + tail;
}

class ChainCost : public ::testing::TestWithParam<ChainCase> {
 protected:
  uint64_t steps_for(int n) {
    const uint64_t before = compiler_.state()->jump_list_steps;
    const CompileResult r = compiler_.compile(GetParam().source(n));
    EXPECT_EQ(r.status, 0) << r.message;
    return compiler_.state()->jump_list_steps - before;
  }
  Compiler compiler_;
};

TEST_P(ChainCost, TwiceAsLongCostsAboutTwiceAsMuch) {
  const uint64_t single = steps_for(1000);
  const uint64_t twice = steps_for(2000);
  ASSERT_GT(single, 0u);
  // Linear work doubles; work walking the whole list again for each link
  // grows fourfold.
  EXPECT_LT(static_cast<double>(twice), 2.5 * static_cast<double>(single))
      << single << " steps for 1000 links, " << twice << " for 2000";
}

TEST_P(ChainCost, StepsAsCounted) {
  const ChainCase& c = GetParam();
  for (const int n : {1000, 2000})
    EXPECT_EQ(steps_for(n), static_cast<uint64_t>(c.per_link * n + c.fixed)) << n;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ChainCost,
    ::testing::Values(
        ChainCase{"and", [](int n) { return joined("x = ", "a", " and ", n, ""); }, 3, 32},
        ChainCase{"or", [](int n) { return joined("x = ", "a", " or ", n, ""); }, 3, 32},
        ChainCase{"comparisons", [](int n) { return joined("x = ", "a < b", " and ", n, ""); }, 2,
                  34},
        ChainCase{"negations", [](int n) { return joined("x = ", "not a", " or ", n, ""); }, 2, 34},
        ChainCase{"grouped", [](int n) { return joined("x = ", "(a or b)", " and ", n, ""); }, 4,
                  33},
        ChainCase{"mixed", [](int n) { return joined("x = ", "a and b", " or ", n, ""); }, 4, 33},
        ChainCase{"condition",
                  [](int n) { return joined("if ", "a", " or ", n, " then x = 1 end"); }, 2, 34},
        ChainCase{"loop_condition",
                  [](int n) { return joined("repeat x = 1 until ", "a", " and ", n, ""); }, 2, 35},
        ChainCase{
            "elseif",
            [](int n) { return repeated("if a then x = 1 ", "elseif b then x = 2 ", n, "end"); }, 3,
            37},
        ChainCase{"breaks",
                  [](int n) { return repeated("while a do ", "if b then break end ", n, "end"); },
                  3, 38}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.shape); });

// A while condition is compiled, taken away and compiled again behind the
// loop body, whose code takes the condition's pcs: a body whose first list
// starts where the condition's long list started must not walk on from where
// that list ended. Its code must be what it is in a plain block.
TEST(ChainShortcuts, CodeTakenAwayTakesItsShortcuts) {
  // The names in the body's order, so that both programs number their
  // constants alike.
  const std::string condition = joined("x and ", "c", " and ", 11, "");
  const std::string body =
      joined("x = ", "c", " and ", 12, "") + joined(" and ", "b.f", " and ", 12, "");
  Compiler compiler;
  const CompileResult block = compiler.compile("do " + body + " end");
  ASSERT_EQ(block.status, 0) << block.message;
  const std::vector<Instruction> alone(block.main->code,
                                       block.main->code + block.main->sizecode - 1);
  const CompileResult loop = compiler.compile("while " + condition + " do " + body + " end");
  ASSERT_EQ(loop.status, 0) << loop.message;
  ASSERT_GT(loop.main->sizecode, static_cast<int>(alone.size()) + 1);
  const std::vector<Instruction> in_loop(loop.main->code + 1, loop.main->code + 1 + alone.size());
  EXPECT_EQ(in_loop, alone);
}

}  // namespace
