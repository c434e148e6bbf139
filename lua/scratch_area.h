// Memory a caller lends the compiler for a compile's short-lived buffers:
// the reader of the source being compiled and the main function's first
// arrays. A caller that needs memory of its own after the compiles (the
// driver's chunk buffer) lends it, so that the dump finds those pages
// already touched instead of touching a second set. Taken and given back
// in stack order, through ScratchScope.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lua {

class ScratchArea {
 public:
  // From now on, take() cuts from these bytes (none: null or 0); the caller
  // must not use them until it lends something else.
  void lend(void* at, size_t bytes) {
    begin_ = static_cast<char*>(at);
    size_ = at ? bytes : 0;
    used_ = 0;
  }
  // bytes aligned for any object (whatever the lent memory's own
  // alignment), or null when they do not fit.
  void* take(size_t bytes) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(begin_ + used_);
    const size_t padding = (ALIGNMENT - at % ALIGNMENT) % ALIGNMENT;
    if (padding > size_ - used_ || bytes > size_ - used_ - padding) return nullptr;
    char* out = begin_ + used_ + padding;
    used_ += padding + bytes;
    return out;
  }
  size_t mark() const { return used_; }
  void release_to(size_t mark) { used_ = mark; }

 private:
  static constexpr size_t ALIGNMENT = alignof(std::max_align_t);
  char* begin_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
};

// Gives back, when it goes, what was taken from an area while it lived.
class ScratchScope {
 public:
  explicit ScratchScope(ScratchArea& area) : area_(area), mark_(area.mark()) {}
  ~ScratchScope() { area_.release_to(mark_); }
  ScratchScope(const ScratchScope&) = delete;
  ScratchScope& operator=(const ScratchScope&) = delete;
  template <typename T>
  T* take_array(size_t count) {
    return static_cast<T*>(area_.take(count * sizeof(T)));
  }
  void* take(size_t bytes) { return area_.take(bytes); }

 private:
  ScratchArea& area_;
  size_t mark_;
};

}  // namespace lua
