// How much of the running thread's stack is left: the parser's recursion asks
// it on deep nests, so that a nest too deep for a small stack (ulimit -s 64)
// ends in a syntax error instead of a fault; the machine of -run for its
// floor of C nesting.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lua {

// The address below which a frame leaves less than room bytes of the running
// thread's stack; 0 when the stack's bounds cannot be learnt.
uintptr_t stack_limit(size_t room);

// For the life of a StackInUse, the running thread's stack is the one whose
// lowest address it names: for code that runs on a stack the program made
// itself, which the thread's attributes do not describe.
class StackInUse {
 public:
  explicit StackInUse(uintptr_t lowest);
  ~StackInUse();
  StackInUse(const StackInUse&) = delete;
  StackInUse& operator=(const StackInUse&) = delete;

 private:
  uintptr_t previous_;
};

}  // namespace lua
