// A growing array of plain records whose block can be handed over whole.
//
// A function's code, line numbers and constants grow while it is compiled
// and then become its prototype's arrays. std::vector can only copy them
// there, so a large function briefly held each array twice. This array lives
// in a malloc block, grows by realloc (which moves a large block by
// remapping its pages, not copying them) and gives the block itself to the
// prototype (release), trimmed to size. It offers the part of std::vector's
// interface the compiler uses.
//
// An array may start in a room its owner keeps (a small function's arrays
// then cost no allocation): the room is never freed, and is left behind
// once the array outgrows it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace lua {

template <typename T>
class GrowArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  GrowArray() = default;
  GrowArray(T* room, size_t count)
      : data_(room), capacity_(count), room_(room), room_capacity_(count) {}
  ~GrowArray() { free_block(); }
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  void push_back(const T& value) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = value;
  }
  // Room for n more, growing if needed.
  void reserve_more(size_t n) {
    if (capacity_ - size_ < n) grow(size_ + n);
  }
  void shrink_to(size_t n) { size_ = n; }
  // For a caller that has made room with reserve_more().
  void push_back_in_room(const T& value) { data_[size_++] = value; }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  void resize(size_t n) {
    if (n > capacity_) grow(n);
    for (size_t i = size_; i < n; ++i) new (data_ + i) T();
    size_ = n;
  }

  // Gives the room back.
  void reset() {
    free_block();
    data_ = room_;
    size_ = 0;
    capacity_ = room_capacity_;
  }

  // The elements as a malloc block of exactly size() of them (null when
  // empty), which the caller now owns; the array is left empty, with no room.
  T* release() {
    T* out = nullptr;
    if (size_ > 0 && in_room()) {
      out = static_cast<T*>(std::malloc(size_ * sizeof(T)));
      if (!out) throw std::bad_alloc();
      std::memcpy(out, data_, size_ * sizeof(T));
    } else if (size_ > 0) {
      out = static_cast<T*>(std::realloc(data_, size_ * sizeof(T)));
      if (!out) out = data_;  // a block that cannot shrink stays as it was
    } else {
      free_block();
    }
    data_ = room_;
    size_ = 0;
    capacity_ = room_capacity_;
    return out;
  }

 private:
  // Out of line: inlined, it made every push_back save registers it only
  // needs when the array grows.
  [[gnu::noinline]] void grow(size_t least) {
    // Half again, not double: the slack of the last step is what a large
    // function costs beyond its size.
    size_t room = capacity_ == 0 ? FIRST_ROOM : capacity_ < 16 ? 16 : capacity_ + capacity_ / 2;
    if (room < least) room = least;
    void* block;
    if (in_room()) {
      block = std::malloc(room * sizeof(T));
      if (block && size_) std::memcpy(block, data_, size_ * sizeof(T));
    } else {
      block = std::realloc(data_, room * sizeof(T));
    }
    if (!block) throw std::bad_alloc();
    data_ = static_cast<T*>(block);
    capacity_ = room;
  }

  bool in_room() const { return room_ != nullptr && data_ == room_; }
  void free_block() {
    if (!in_room()) std::free(data_);
  }

  // Every function being compiled holds its arrays while the functions
  // nested in it are compiled, so the first block fits a small function's
  // code and line numbers whole, and its constants without slack. Both lie
  // on the steps 16, 24, 36, ... that follow, so a large array ends as
  // large as it would from 16.
  static constexpr size_t FIRST_ROOM = sizeof(T) <= 4 ? 36 : sizeof(T) >= 16 ? 8 : 16;

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  T* room_ = nullptr;
  size_t room_capacity_ = 0;
};

}  // namespace lua
