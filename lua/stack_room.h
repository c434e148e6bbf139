// How much of the running thread's stack is left: the parser's recursion asks
// it on deep nests, so that a nest too deep for a small stack (ulimit -s 64)
// ends in a syntax error instead of a fault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lua {

// The address below which a frame leaves less than room bytes of the running
// thread's stack; 0 when the stack's bounds cannot be learnt.
uintptr_t stack_limit(size_t room);
// The lowest address of the running thread's stack as the C library gives it
// (slow on the main thread, which stack_limit works out itself); 0 when
// unknown.
uintptr_t c_library_stack_floor();

}  // namespace lua
