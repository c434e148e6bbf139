// The stack's lowest address is learnt once per thread from its attributes;
// the limit a caller gets is that address plus the room it asks to keep, and
// 0 (no limit) where the address is unknown.
#include "lua/stack_room.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace lua {

namespace {

// The lowest address of the thread's stack, 0 when unknown; learnt once per
// thread.
uintptr_t stack_floor() {
  thread_local const uintptr_t floor = [] {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return uintptr_t{0};
    void* lowest = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &lowest, &size) == 0;
    pthread_attr_destroy(&attributes);
    return known ? reinterpret_cast<uintptr_t>(lowest) : uintptr_t{0};
  }();
  return floor;
}

}  // namespace

uintptr_t stack_limit(size_t room) {
  const uintptr_t floor = stack_floor();
  return floor == 0 ? 0 : floor + room;
}

}  // namespace lua
