// Compares two short byte runs without a call into the C library.
//
// Names are mostly a few bytes long, and both the string table and the
// reserved-word test compare one against a candidate on every name the
// lexer meets; a call to memcmp cost more than the comparison itself. Every
// load stays within the len bytes of each run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lua {

inline bool same_bytes(const char* a, const char* b, size_t len) {
  if (len > 16) return std::memcmp(a, b, len) == 0;
  if (len >= 8) {
    uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + len - 8, 8);
    std::memcpy(&b1, b + len - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (len >= 4) {
    uint32_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + len - 4, 4);
    std::memcpy(&b1, b + len - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (len == 0) return true;
  // One to three bytes: the first, the middle and the last cover them all.
  return a[0] == b[0] && a[len / 2] == b[len / 2] && a[len - 1] == b[len - 1];
}

}  // namespace lua
