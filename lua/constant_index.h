// Finds a constant already in a function's constant table by its key (an
// interned string or a number). One flat array with open addressing rather
// than a node-based map, which would allocate once per constant: the main
// chunk of a large program holds thousands of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lua/object.h"

namespace lua {

template <typename Key, typename Traits>
class ConstantIndex {
 public:
  using key_type = Key;

  // The constant index stored under key, or -1.
  int find(Key key) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Traits::hash(key) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.index < 0) return -1;
      if (Traits::equal(s.key, key)) return s.index;
    }
  }

  // Empties the index. A large table is given back rather than wiped, so that
  // the functions after one with many constants do not pay for its size.
  void clear() {
    if (slots_.size() > 64) std::vector<Slot>().swap(slots_);
    else std::fill(slots_.begin(), slots_.end(), Slot{});
    count_ = 0;
  }

  // Records index under a key that find() did not know.
  void insert(Key key, int index) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    place(key, index);
    ++count_;
  }

 private:
  struct Slot {
    Key key{};
    int index = -1;
  };

  void place(Key key, int index) {
    const size_t mask = slots_.size() - 1;
    size_t i = Traits::hash(key) & mask;
    while (slots_[i].index >= 0) i = (i + 1) & mask;
    slots_[i] = Slot{key, index};
  }

  void grow() {
    std::vector<Slot> old(std::max<size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.index >= 0) place(s.key, s.index);
    }
  }

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t count_ = 0;
};

struct StringKey {
  static size_t hash(const TString* s) { return s->hash; }
  static bool equal(const TString* a, const TString* b) { return a == b; }
};

// Numbers are the same constant when they compare equal, so 0 and -0 share one.
struct NumberKey {
  static size_t hash(double d) {
    if (d == 0) d = 0.0;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits ^= bits >> 31;
    bits *= 0x9E3779B97F4A7C15u;
    return static_cast<size_t>(bits ^ (bits >> 29));
  }
  static bool equal(double a, double b) { return a == b; }
};

}  // namespace lua
