// The stack the sources are compiled on, and under -run the program run on:
// one of a fixed size that the run maps for itself, whatever the process's
// own stack limit (ulimit -s). The parser's limits, and the machine's
// ("stack overflow", "C stack overflow"), then stop a source or a program
// where Lua 5.0's stop it, on the smallest process stack as on the largest. The process keeps its
// one thread: the run switches to that stack and back.
#pragma once

#include <cstddef>

// The stack the program runs on: the usual size of a process's stack, which
// Lua 5.0's limits of C nesting were made to fit with room to spare.
constexpr size_t PROGRAM_STACK_BYTES = 8u << 20;

// Runs body(context) on the program's stack and returns its result (on the
// process's own stack when there is no address space for another). Memory
// that runs out there (std::bad_alloc) is raised again here, on the caller's
// stack. Nothing is allocated for the call: a run that ends the process
// from the program's stack leaves no block that only that stack pointed to.
int run_on_program_stack(int (*body)(void*), void* context);

// The same for a callable, which must outlive the call.
template <class Body>
int run_on_program_stack(Body& body) {
  return run_on_program_stack([](void* b) { return (*static_cast<Body*>(b))(); }, &body);
}
