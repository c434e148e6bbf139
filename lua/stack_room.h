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

}  // namespace lua
