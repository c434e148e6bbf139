// The main thread's stack floor is worked out from the stack limit and the top
// of the stack mapping instead of asking the C library, which reads
// /proc/self/maps for it: both must give the same address, or the parser's
// level check guards the wrong stack.
#include "lua/stack_room.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <thread>

namespace {

TEST(StackRoom, MainThreadFloorIsTheCLibrarys) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
  if (limit.rlim_cur == RLIM_INFINITY) {
    // No floor to find: the level check is off.
    EXPECT_EQ(lua::stack_limit(0), 0u);
    return;
  }
  const uintptr_t expected = lua::c_library_stack_floor();
  ASSERT_NE(expected, 0u);
  EXPECT_EQ(lua::stack_limit(0), expected);
  EXPECT_EQ(lua::stack_limit(8192), expected + 8192);
}

TEST(StackRoom, OtherThreadFloorIsTheCLibrarys) {
  uintptr_t seen = 0, expected = 0;
  std::thread([&] {
    seen = lua::stack_limit(0);
    expected = lua::c_library_stack_floor();
  }).join();
  ASSERT_NE(expected, 0u);
  EXPECT_EQ(seen, expected);
}

}  // namespace
