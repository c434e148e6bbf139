// The main thread's stack floor is worked out from the stack limit and the top
// of the stack mapping instead of asking the C library, which reads
// /proc/self/maps for it: both must give the same address, or the parser's
// level check guards the wrong stack.
#include "lua/stack_room.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cstdint>
#include <thread>

namespace {

uintptr_t floor_from_the_c_library() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* lowest = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &lowest, &size) == 0;
  pthread_attr_destroy(&attributes);
  return known ? reinterpret_cast<uintptr_t>(lowest) : 0;
}

TEST(StackRoom, MainThreadFloorIsTheCLibrarys) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
  if (limit.rlim_cur == RLIM_INFINITY) {
    // No floor to find: the level check is off.
    EXPECT_EQ(lua::stack_limit(0), 0u);
    return;
  }
  const uintptr_t expected = floor_from_the_c_library();
  ASSERT_NE(expected, 0u);
  EXPECT_EQ(lua::stack_limit(0), expected);
  EXPECT_EQ(lua::stack_limit(8192), expected + 8192);
}

TEST(StackRoom, OtherThreadFloorIsTheCLibrarys) {
  uintptr_t seen = 0, expected = 0;
  std::thread([&] {
    seen = lua::stack_limit(0);
    expected = floor_from_the_c_library();
  }).join();
  ASSERT_NE(expected, 0u);
  EXPECT_EQ(seen, expected);
}

}  // namespace
