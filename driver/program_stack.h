// The stack -run compiles and runs the program on: a thread of its own with
// a stack of a fixed size, whatever the process's own stack limit
// (ulimit -s). The machine's limits ("stack overflow", "C stack overflow")
// then stop a program where Lua 5.0's stop it, on the smallest process
// stack as on the largest. The run stays sequential: the thread that
// starts it only waits for its end.
#pragma once

#include <cstddef>
#include <functional>

// The stack the program runs on: the usual size of a process's stack, which
// Lua 5.0's limits of C nesting were made to fit with room to spare.
constexpr size_t PROGRAM_STACK_BYTES = 8u << 20;

// Runs body on the program's stack and returns its result. Memory that runs
// out there (std::bad_alloc) is raised again here; every signal is taken by
// the program's thread, which the caller's thread never competes with.
int run_on_program_stack(const std::function<int()>& body);
