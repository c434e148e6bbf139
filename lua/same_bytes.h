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

// A run of len bytes, sizeof(Word) <= len <= 2 * sizeof(Word), as two words
// that may overlap: the first and the last.
template <typename Word>
bool same_ends(const char* a, const char* b, size_t len) {
  Word a0, b0, a1, b1;
  std::memcpy(&a0, a, sizeof(Word));
  std::memcpy(&b0, b, sizeof(Word));
  std::memcpy(&a1, a + len - sizeof(Word), sizeof(Word));
  std::memcpy(&b1, b + len - sizeof(Word), sizeof(Word));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

inline bool same_bytes(const char* a, const char* b, size_t len) {
  if (len > 16) return std::memcmp(a, b, len) == 0;
  if (len >= 8) return same_ends<uint64_t>(a, b, len);
  if (len >= 4) return same_ends<uint32_t>(a, b, len);
  if (len == 0) return true;
  // One to three bytes: the first, the middle and the last cover them all.
  return a[0] == b[0] && a[len / 2] == b[len / 2] && a[len - 1] == b[len - 1];
}

}  // namespace lua
