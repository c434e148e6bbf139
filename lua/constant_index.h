// Finds a constant already in a function's constant table by its key (an
// interned string or a number).
//
// Numbers: one flat array with open addressing, half full at most,
// whose 8-byte slots hold the key's hash and the constant's index: the key
// itself is the function's constant table entry, read only when the hashes
// match. The main function of a large program holds a hundred thousand
// constants, and its index was the largest block the compiler made.
//
// Strings need no table: a string's own record says which function last took
// it as a constant and where (constant_owner, constant_slot). The lexer has
// just read that record, so the look costs no cache miss. A nested function
// overwrites the records of strings that its enclosing functions hold; it
// keeps what it overwrote and puts it back when it is closed, so that while
// a function is compiled its strings' records answer for it exactly.
//
// A key type may have hashes that decide equality alone (a whole number's
// hash is a one-to-one function of it): then a match costs no read of the
// constant table, which on a large function is a second cache miss.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lua/grow_array.h"
#include "lua/object.h"
#include "lua/state.h"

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

  // constants is the function's constant table, which the indices point into.
  explicit ConstantIndex(const GrowArray<TObject>& constants) : constants_(constants) {}
  ConstantIndex(const ConstantIndex&) = delete;
  ConstantIndex& operator=(const ConstantIndex&) = delete;

  // The constant index stored under key, or -1.
  int find(Key key) const {
    if (capacity_ == 0) return -1;
    const uint32_t hash = Traits::hash(key);
    const size_t mask = capacity_ - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot s = slots_[i];
      if (s.index < 0) return -1;
      if (s.hash == hash && (Traits::hash_decides(hash) ||
                             Traits::equal(constants_[static_cast<size_t>(s.index)], key))) {
        return s.index;
      }
    }
  }

  // The keys held and the slots for them.
  size_t size() const { return count_; }
  size_t slots() const { return capacity_; }

  // Empties the index. A large table is given back rather than wiped, so that
  // the functions after one with many constants do not pay for its size.
  void clear() {
    if (capacity_ > 64) {
      slots_.reset();
      capacity_ = 0;
    } else {
      std::fill(slots_.get(), slots_.get() + capacity_, Slot{});
    }
    count_ = 0;
  }

  // Records index under a key that find() did not know. The index is kept at
  // most half full: with linear probing, a look for a key that is not there
  // (one for every new constant) reads 2.5 slots on average at the fullest,
  // where three quarters full read 8.5 (invariant; test:
  // ConstantIndex.NeverMoreThanHalfFull).
  void insert(Key key, int index) {
    if (2 * (count_ + 1) > capacity_) grow();
    place(Slot{Traits::hash(key), index});
    ++count_;
  }

 private:
  // The key's hash, kept so that growing never reads the constants, and
  // the constant's index (-1 where free).
  struct Slot {
    uint32_t hash = 0;
    int32_t index = -1;
  };

  void place(Slot slot) {
    const size_t mask = capacity_ - 1;
    size_t i = slot.hash & mask;
    while (slots_[i].index >= 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  void grow() {
    const size_t old_capacity = capacity_;
    std::unique_ptr<Slot[]> old = std::move(slots_);
    capacity_ = std::max<size_t>(16, 2 * capacity_);
    slots_.reset(new Slot[capacity_]);
    for (size_t i = 0; i < old_capacity; ++i) {
      if (old[i].index >= 0) place(old[i]);
    }
  }

  const GrowArray<TObject>& constants_;
  std::unique_ptr<Slot[]> slots_;  // capacity_ of them
  size_t capacity_ = 0;            // a power of two, at most half used
  size_t count_ = 0;
};

// The string constants of one function, through the strings' records.
// Speed only: in their place the hashed index above, keyed by the string's
// hash, costs the constructor row +18% CPU and +17% peak memory (9 pinned
// alternating pairs; instructions +3.3%, the rest cache misses on its slots),
// the other rows at most +4.4% CPU and +3.6% peak.
// Invariant: while a function is compiled, s->constant_owner equals its
// owner_ exactly when s is one of its constants, number s->constant_slot.
// It holds because an owner is never given out twice and a closed
// function puts back what it overwrote (tests: StringConstants.*,
// ReusedFunctionStates.*).
class StringConstants {
 public:
  using key_type = const TString*;

  StringConstants() = default;
  StringConstants(const StringConstants&) = delete;
  StringConstants& operator=(const StringConstants&) = delete;

  // The constant index of s, or -1.
  int find(const TString* s) const { return s->constant_owner == owner_ ? s->constant_slot : -1; }

  // Records index for a string find() did not know.
  void insert(const TString* s, int index) {
    if (s->constant_owner != 0)
      overwritten_.push_back(Overwritten{s, s->constant_owner, s->constant_slot});
    s->constant_owner = owner_;
    s->constant_slot = index;
  }

  // Puts back, last first, what this function's constants overwrote: called
  // when the function is closed, before its enclosing function goes on.
  void restore() {
    for (auto it = overwritten_.rbegin(); it != overwritten_.rend(); ++it) {
      it->string->constant_owner = it->owner;
      it->string->constant_slot = it->slot;
    }
    empty_vector(overwritten_);
  }

  // Empties the set, for a new function.
  void clear() {
    restore();
    owner_ = new_constant_owner();
  }

 private:
  struct Overwritten {
    const TString* string;
    uint32_t owner;
    int32_t slot;
  };
  uint32_t owner_ = new_constant_owner();
  std::vector<Overwritten> overwritten_;
};

// Numbers are the same constant when they compare equal, so 0 and -0 share one.
// A whole number below 2^31 hashes to a one-to-one mix of its 31 bits (top
// bit clear), any other number to a mix of its bits with the top bit set:
// equal hashes with the top bit clear mean equal numbers.
// Invariant: whole_hash is one-to-one on 0 .. 2^31 - 1 and leaves the top
// bit clear (test: ConstantIndex.WholeNumbersAtTheEdgesEachOnce).
struct NumberKey {
  static constexpr uint32_t NOT_WHOLE = 0x80000000u;

  static uint32_t hash(double d) {
    uint32_t n;
    return whole(d, n) ? whole_hash(n) : other_hash(d);
  }
  // Whether d is a whole number below 2^31 (n); -0 is 0.
  static bool whole(double d, uint32_t& n) {
    if (!(d >= 0 && d < 2147483648.0)) return false;
    n = static_cast<uint32_t>(d);
    return static_cast<double>(n) == d;
  }
  static uint32_t whole_hash(uint32_t n) {
    // Odd multipliers and a right shift within 31 bits can be undone.
    uint32_t h = (n * 0x2C1B3C6Du) & 0x7FFFFFFFu;
    h ^= h >> 15;
    h = (h * 0x297A2D39u) & 0x7FFFFFFFu;
    return h ^ (h >> 16);
  }
  static uint32_t other_hash(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits ^= bits >> 31;
    bits *= 0x9E3779B97F4A7C15u;
    return static_cast<uint32_t>(bits ^ (bits >> 29)) | NOT_WHOLE;
  }
  static bool hash_decides(uint32_t hash) { return (hash & NOT_WHOLE) == 0; }
  static bool equal(const TObject& constant, double d) { return constant.value.n == d; }
};

// The number constants of one function.
using NumberConstants = ConstantIndex<double, NumberKey>;

}  // namespace lua
