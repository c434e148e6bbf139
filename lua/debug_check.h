// DREL2C_CHECK(cond): a debug assertion of the compiler's own invariants.
// The tests' sanitizer build defines DREL2C_CHECKS, where a false condition
// prints the condition and its place and aborts; in every other build the
// macro expands to nothing and its condition is not evaluated.
#pragma once

#if defined(DREL2C_CHECKS)
#include <cstdio>
#include <cstdlib>

#define DREL2C_CHECK(cond)                                                                 \
  ((cond) ? static_cast<void>(0)                                                           \
          : (std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond), \
             std::abort()))
#else
#define DREL2C_CHECK(cond) static_cast<void>(0)
#endif
