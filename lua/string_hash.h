// The string table's hash, and the word loads it is made of. The lexer
// computes a name's hash straight from the reader's buffer, where whole-word
// loads are safe, and the table computes the same value from any bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lua {

// A word's value as if its bytes were read in little-endian order: the
// first byte of a run is the lowest, so a short run is a word zero above it.
inline uint64_t little_endian(uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}
inline uint32_t little_endian(uint32_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(word);
  return word;
}

inline uint64_t load_word(const char* s) {
  uint64_t word;
  std::memcpy(&word, s, 8);
  return little_endian(word);
}

// The n bytes at s (n <= 8), zero above them, read without passing s + n:
// two loads that may overlap, or for one to three bytes the first, middle
// and last.
inline uint64_t load_prefix(const char* s, size_t n) {
  if (n >= 4) {
    uint32_t low, high;
    std::memcpy(&low, s, 4);
    std::memcpy(&high, s + n - 4, 4);
    return uint64_t{little_endian(low)} | (uint64_t{little_endian(high)} << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  const auto byte = [s](size_t i) { return uint64_t{static_cast<unsigned char>(s[i])} << (8 * i); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// The same from one load: s must have 8 readable bytes.
inline uint64_t load_prefix_padded(const char* s, size_t n) {
  const uint64_t word = load_word(s);
  return n >= 8 ? word : word & ((uint64_t{1} << (8 * n)) - 1);
}

// Eight bytes at a time, since the lexer hashes every name each time it
// meets one; a byte at a time made one long chain of multiplications.
template <uint64_t (*LoadPrefix)(const char*, size_t)>
uint32_t hash_words(const char* s, size_t len) {
  constexpr uint64_t MULTIPLIER = 0xFF51AFD7ED558CCDu;
  uint64_t h = 0x9E3779B97F4A7C15u ^ len;
  for (; len >= 8; s += 8, len -= 8) {
    h = (h ^ load_word(s)) * MULTIPLIER;
    h ^= h >> 32;
  }
  if (len > 0) h = (h ^ LoadPrefix(s, len)) * MULTIPLIER;
  h ^= h >> 29;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

inline uint32_t hash_bytes(const char* s, size_t len) { return hash_words<load_prefix>(s, len); }

// The same value for bytes followed by at least 8 readable ones.
inline uint32_t hash_bytes_padded(const char* s, size_t len) {
  return hash_words<load_prefix_padded>(s, len);
}

}  // namespace lua
