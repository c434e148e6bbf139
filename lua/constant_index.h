// Finds a constant already in a function's constant table by its key (an
// interned string or a number).
//
// Two arrays with open addressing: the keys, and beside them the constant
// indices. A probe reads only the 8-byte keys (a new constant, the common
// case in a large function, never touches the indices), and the table may be
// three quarters full: the main function of a large program holds a hundred
// thousand constants, and its index is the largest block the compiler makes.
//
// A string also remembers, in its own record, the last index that put it in
// a table and where (constant_owner, constant_slot): the string was just read
// by the lexer, so that check costs no cache miss, and it answers most
// lookups. The hint is only a hint: a nested function may have overwritten
// it, and then the table answers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "object.h"

namespace lua {

// A number never given to two indices alive at once.
inline uint32_t new_constant_owner() {
  static uint32_t last = 0;
  return ++last;
}

template <typename Key, typename Traits>
class ConstantIndex {
 public:
  using key_type = Key;

  ConstantIndex() = default;
  ConstantIndex(const ConstantIndex&) = delete;
  ConstantIndex& operator=(const ConstantIndex&) = delete;

  // The constant index stored under key, or -1.
  int find(Key key) const {
    int hinted;
    if (Traits::hint(key, owner_, hinted)) return hinted;
    if (capacity_ == 0) return -1;
    const size_t mask = capacity_ - 1;
    for (size_t i = Traits::hash(key) & mask;; i = (i + 1) & mask) {
      if (Traits::is_empty(keys_[i])) return -1;
      if (Traits::equal(keys_[i], key)) {
        Traits::set_hint(key, owner_, indices_[i]);
        return indices_[i];
      }
    }
  }

  // Empties the index. A large table is given back rather than wiped, so that
  // the functions after one with many constants do not pay for its size.
  void clear() {
    owner_ = new_constant_owner();
    if (capacity_ > 64) {
      keys_.reset();
      indices_.reset();
      capacity_ = 0;
    } else {
      std::fill(keys_.get(), keys_.get() + capacity_, Traits::empty());
    }
    count_ = 0;
  }

  // Records index under a key that find() did not know.
  void insert(Key key, int index) {
    if (4 * (count_ + 1) > 3 * capacity_) grow();
    place(key, index);
    ++count_;
    Traits::set_hint(key, owner_, index);
  }

 private:
  void place(Key key, int index) {
    const size_t mask = capacity_ - 1;
    size_t i = Traits::hash(key) & mask;
    while (!Traits::is_empty(keys_[i])) i = (i + 1) & mask;
    keys_[i] = key;
    indices_[i] = index;
  }

  void grow() {
    const size_t old_capacity = capacity_;
    std::unique_ptr<Key[]> old_keys = std::move(keys_);
    std::unique_ptr<int32_t[]> old_indices = std::move(indices_);
    capacity_ = std::max<size_t>(16, 2 * capacity_);
    keys_.reset(new Key[capacity_]);
    indices_.reset(new int32_t[capacity_]);
    std::fill(keys_.get(), keys_.get() + capacity_, Traits::empty());
    for (size_t i = 0; i < old_capacity; ++i) {
      if (!Traits::is_empty(old_keys[i])) place(old_keys[i], old_indices[i]);
    }
  }

  std::unique_ptr<Key[]> keys_;        // capacity_ of them, Traits::empty() where free
  std::unique_ptr<int32_t[]> indices_;  // the constant index of each key
  size_t capacity_ = 0;                 // a power of two, at most three quarters used
  size_t count_ = 0;
  uint32_t owner_ = new_constant_owner();
};

struct StringKey {
  static size_t hash(const TString* s) { return s->hash; }
  static bool equal(const TString* a, const TString* b) { return a == b; }
  static const TString* empty() { return nullptr; }
  static bool is_empty(const TString* s) { return s == nullptr; }
  static bool hint(const TString* s, uint32_t owner, int& index) {
    if (s->constant_owner != owner) return false;
    index = s->constant_slot;
    return true;
  }
  static void set_hint(const TString* s, uint32_t owner, int index) {
    s->constant_owner = owner;
    s->constant_slot = index;
  }
};

// Numbers are the same constant when they compare equal, so 0 and -0 share
// one. No numeral reads as a NaN, which marks a free slot.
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
  static double empty() { return std::nan(""); }
  static bool is_empty(double d) { return d != d; }
  static bool hint(double, uint32_t, int&) { return false; }
  static void set_hint(double, uint32_t, int) {}
};

}  // namespace lua
