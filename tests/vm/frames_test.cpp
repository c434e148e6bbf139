// A thread's frame stack on its own: a record keeps its address and its
// contents while frames above it come and go across the blocks' edges, and
// indexing finds the same records as the top does.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "lua/vm/frames.h"

namespace {

using lua::vm::CallInfo;
using lua::vm::FrameStack;

constexpr size_t B = FrameStack::BLOCK_FRAMES;

void push_numbered(FrameStack& frames, std::vector<CallInfo*>& held) {
  CallInfo& ci = frames.push();
  ci.func = static_cast<int>(frames.size());
  ci.base = ci.func + 1;
  ci.is_lua = true;
  held.push_back(&ci);
}

// Each row: how deep the stack goes, then down to what depth it pops, and
// how deep it grows again. The depths straddle the blocks' edges.
struct Moves {
  size_t first, down_to, again;
};
void PrintTo(const Moves& m, std::ostream* out) {
  *out << m.first << " frames, down to " << m.down_to << ", up to " << m.again;
}

class FrameStackMoves : public ::testing::TestWithParam<Moves> {};

TEST_P(FrameStackMoves, RecordsStayInPlace) {
  const Moves moves = GetParam();
  FrameStack frames;
  std::vector<CallInfo*> held;
  for (size_t i = 0; i < moves.first; ++i) push_numbered(frames, held);
  frames.pop_to(moves.down_to);
  held.resize(moves.down_to);
  for (size_t i = moves.down_to; i < moves.again; ++i) push_numbered(frames, held);
  ASSERT_EQ(frames.size(), moves.again);
  for (size_t i = 0; i < moves.again; ++i) {
    EXPECT_EQ(&frames[i], held[i]) << "record " << i << " moved";
    EXPECT_EQ(frames[i].func, static_cast<int>(i + 1)) << "record " << i;
  }
  if (moves.again > 0) {
    EXPECT_EQ(&frames.back(), held.back());
  }
}

INSTANTIATE_TEST_SUITE_P(AcrossBlockEdges, FrameStackMoves,
                         ::testing::Values(Moves{1, 1, 1}, Moves{B, B, B + 1},
                                           Moves{B + 1, B, B + 1}, Moves{B + 1, B - 1, 3 * B + 2},
                                           Moves{4 * B, 1, 2 * B}, Moves{2 * B + 3, 0, 2 * B + 3},
                                           Moves{5 * B, 3 * B, 7 * B - 1}));

TEST(FrameStack, NewRecordsStartFromTheDefaults) {
  FrameStack frames;
  for (size_t i = 0; i < B + 2; ++i) {
    CallInfo& ci = frames.push();
    ci.tail_calls = 3;
    ci.entry = true;
    ci.pc = reinterpret_cast<const Instruction*>(&ci);
  }
  frames.pop_to(1);
  for (size_t i = 1; i < B + 2; ++i) {
    const CallInfo& ci = frames.push();
    EXPECT_EQ(ci.tail_calls, 0) << "record " << i;
    EXPECT_FALSE(ci.entry) << "record " << i;
    EXPECT_EQ(ci.pc, nullptr) << "record " << i;
    EXPECT_EQ(ci.traced, nullptr) << "record " << i;
  }
}

}  // namespace
