// The parser's level check guards the running thread's stack: the limit it
// is given must lie below the running frame and within the thread's stack,
// on the main thread and on others alike.
#include "lua/stack_room.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <thread>

namespace {

uintptr_t frame_address() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// The floor is below the frame and the frame at most most_depth above it.
void expect_floor_under_the_frame(uintptr_t floor, uintptr_t frame, uintptr_t most_depth) {
  ASSERT_NE(floor, 0u);
  EXPECT_LT(floor, frame);
  EXPECT_LE(frame - floor, most_depth);
}

TEST(StackRoom, MainThreadLimitLiesInItsStack) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
  const uintptr_t most_depth =
      limit.rlim_cur == RLIM_INFINITY ? UINTPTR_MAX : static_cast<uintptr_t>(limit.rlim_cur);
  const uintptr_t frame = frame_address();
  const uintptr_t floor = lua::stack_limit(0);
  expect_floor_under_the_frame(floor, frame, most_depth);
  EXPECT_EQ(lua::stack_limit(8192), floor + 8192);
}

TEST(StackRoom, OtherThreadLimitLiesInItsOwnStack) {
  const uintptr_t main_floor = lua::stack_limit(0);
  uintptr_t floor = 0, frame = 0;
  std::thread([&] {
    frame = frame_address();
    floor = lua::stack_limit(0);
  }).join();
  // A thread's stack is at most the default of a few megabytes, and not the
  // main thread's.
  expect_floor_under_the_frame(floor, frame, uintptr_t{64} << 20);
  EXPECT_NE(floor, main_floor);
}

}  // namespace
