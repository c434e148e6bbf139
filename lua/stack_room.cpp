// The stack's lowest address is learnt once per thread from its attributes,
// unless a StackInUse names another; the limit a caller gets is that address
// plus the room it asks to keep, and 0 (no limit) where the address is
// unknown.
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

// The lowest address of the stack a StackInUse names, 0 for none.
thread_local uintptr_t stack_in_use = 0;

}  // namespace

uintptr_t stack_limit(size_t room) {
  const uintptr_t floor = stack_in_use != 0 ? stack_in_use : stack_floor();
  return floor == 0 ? 0 : floor + room;
}

StackInUse::StackInUse(uintptr_t lowest) : previous_(stack_in_use) { stack_in_use = lowest; }

StackInUse::~StackInUse() { stack_in_use = previous_; }

}  // namespace lua
