// Finds a constant already in a function's constant table by its key (an
// interned string or a number).
//
// Numbers: one flat array with open addressing, three quarters full at most,
// whose 8-byte slots hold the key's hash and the constant's index: the key
// itself is the function's constant table entry, read only when the hashes
// match. The main function of a large program holds a hundred thousand
// constants, and its index was the largest block the compiler made. Small
// whole numbers come first through an array indexed by their value
// (NumberConstants).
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
#include <bit>
#include <iterator>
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
  int find(Key key) const { return find(key, Traits::hash(key)); }

  // The same, for a caller that has the key's hash at hand.
  int find(Key key, uint32_t hash) const {
    if (capacity_ == 0) return -1;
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

  // Records index under a key that find() did not know.
  void insert(Key key, int index) { insert_hashed(Traits::hash(key), index); }

  // The same, with the key's hash.
  void insert_hashed(uint32_t hash, int index) {
    if (4 * (count_ + 1) > 3 * capacity_) grow();
    place(Slot{hash, index});
    ++count_;
  }

  size_t capacity() const { return capacity_; }

  // Calls f(hash, index) for every entry.
  template <typename F>
  void for_each(F f) const {
    for (size_t i = 0; i < capacity_; ++i) {
      if (slots_[i].index >= 0) f(slots_[i].hash, slots_[i].index);
    }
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
  size_t capacity_ = 0;            // a power of two, at most three quarters used
  size_t count_ = 0;
};

// The string constants of one function, through the strings' records.
class StringConstants {
 public:
  using key_type = const TString*;

  StringConstants() = default;
  StringConstants(const StringConstants&) = delete;
  StringConstants& operator=(const StringConstants&) = delete;

  // The constant index of s, or -1.
  int find(const TString* s) const {
    return s->constant_owner == owner_ ? s->constant_slot : -1;
  }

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

// The number constants of one function. Small whole numbers, the most
// common constants and the keys of large tables, are found by their value
// in a flat array of constant indices (4 bytes each, no hash, no probe): a
// function with tens of thousands of them looks in a quarter of the room
// the hashed index takes, and misses the cache far less. Every other
// number, and a whole one the array did not reach when it was added, is in
// the hashed index. When the array grows large and the hashed index is no
// larger, the hashed whole numbers it now reaches get their place in it as
// well: a number the array reaches is then found, or known to be new, there
// alone (the first use of each of tens of thousands of keys otherwise
// missed the cache in both). A larger hashed index is not walked, so that
// growing costs no more than the array's own size.
class NumberConstants {
 public:
  using key_type = double;

  explicit NumberConstants(const GrowArray<TObject>& constants)
      : constants_(constants), others_(constants) {}
  NumberConstants(const NumberConstants&) = delete;
  NumberConstants& operator=(const NumberConstants&) = delete;

  // The constant index of d, or -1.
  int find(double d) const {
    uint32_t n;
    if (!NumberKey::whole(d, n)) return others_.find(d, NumberKey::other_hash(d));
    if (n < by_value_.size()) {
      const int found = by_value_[n];
      if (found >= 0 || array_complete_) return found;
    }
    return hashed_whole_ == 0 ? -1 : others_.find(d, NumberKey::whole_hash(n));
  }

  // Records index for a number find() did not know.
  void insert(double d, int index) {
    uint32_t n;
    if (!NumberKey::whole(d, n)) {
      others_.insert_hashed(NumberKey::other_hash(d), index);
      return;
    }
    const int width = std::bit_width(n);
    if (width < REACHABLE_WIDTHS && by_width_[width] < UINT16_MAX) ++by_width_[width];
    ++whole_count_;
    // Only a number below eight times their count can be reached at all.
    if (n >= by_value_.size() && n / 8 < whole_count_) reach(n);
    if (n < by_value_.size()) {
      by_value_[n] = index;
    } else {
      others_.insert_hashed(NumberKey::whole_hash(n), index);
      ++hashed_whole_;
    }
  }

  // Empties the set, for a new function; a large array is given back.
  void clear() {
    if (by_value_.size() > 64) std::vector<int32_t>().swap(by_value_);
    else std::fill(by_value_.begin(), by_value_.end(), -1);
    others_.clear();
    std::fill(std::begin(by_width_), std::end(by_width_), 0);
    whole_count_ = 0;
    hashed_whole_ = 0;
    array_complete_ = true;
  }

 private:
  // Grows the array, at least doubling, to hold n if it is then at least an
  // eighth full with the function's whole numbers below its size (32 bytes
  // each at most, against the hashed index's 11 to 21 for each of its
  // entries): large, scattered numbers stay hashed.
  void reach(uint32_t n) {
    size_t size = std::max<size_t>(16, 2 * by_value_.size());
    int width = std::bit_width(size - 1);
    for (; size <= n; size *= 2) ++width;
    if (width >= REACHABLE_WIDTHS) return;
    size_t below = 0;  // whole numbers below size = 2^width (or fewer, if many)
    for (int w = 0; w <= width; ++w) below += by_width_[w];
    if (size > 8 * below) return;
    by_value_.resize(size, -1);
    // A small function's misses cost little: only a large array is completed.
    array_complete_ = hashed_whole_ == 0 || (size >= COMPLETED_SIZE && others_.capacity() <= size);
    if (hashed_whole_ == 0 || !array_complete_) return;
    others_.for_each([this](uint32_t hash, int index) {
      if (!NumberKey::hash_decides(hash)) return;
      const auto value = static_cast<uint32_t>(constants_[static_cast<size_t>(index)].value.n);
      if (value < by_value_.size()) by_value_[value] = index;
    });
  }

  const GrowArray<TObject>& constants_;
  std::vector<int32_t> by_value_;  // the constant index of each value, or -1
  ConstantIndex<double, NumberKey> others_;
  // An array is at most eight times the 2^18 constants a function can have:
  // only numbers of up to 21 bits can ever be in it.
  static constexpr int REACHABLE_WIDTHS = 22;
  static constexpr size_t COMPLETED_SIZE = 4096;
  // The whole numbers among the constants by bit width, counted up to
  // 65535 each (enough to decide all but the largest arrays, which it then
  // refuses); kept small, as every function being compiled has these.
  uint16_t by_width_[REACHABLE_WIDTHS] = {};
  uint32_t whole_count_ = 0;
  uint32_t hashed_whole_ = 0;  // those of them in others_
  // Whether every one of those below the array's size has its place in it.
  bool array_complete_ = true;
};

}  // namespace lua
