// A buffered byte stream over an open file, read piece by piece so that no
// input, however large, is held in memory at once, or over bytes in memory.
#pragma once

#include <cstddef>
#include <cstdio>

namespace lua {

class Reader {
 public:
  static constexpr int END = -1;

  explicit Reader(std::FILE* f) : file_(f) {}
  // Over bytes in memory, which must outlive the reader: they are copied
  // into the buffer piece by piece as from a file, so that the bytes after
  // the buffered ones are zero here too.
  Reader(const void* data, size_t size)
      : file_(nullptr), memory_(static_cast<const char*>(data)), memory_left_(size) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next byte (0..255), or END.
  int get() {
    if (pos_ == len_ && !refill()) return END;
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  int peek() {
    if (pos_ == len_ && !refill()) return END;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  // For scanning without a copy per byte: the byte get() returned last,
  // followed by the unread bytes already in the buffer (count of them all).
  // Valid only right after get() returned a byte; skip(n) then consumes n
  // of the unread ones, as n calls of get() would.
  const char* last_and_buffered(size_t& count) const {
    count = len_ - pos_ + 1;
    return buf_ + pos_ - 1;
  }
  void skip(size_t n) { pos_ += n; }
  // The bytes of the buffer already consumed (get() returned them): what
  // stands before the unread ones, back to the last fill.
  const char* consumed(size_t& count) const {
    count = pos_;
    return buf_;
  }
  // How many times the buffer has been filled: a position in it keeps its
  // bytes only while this stays the same.
  size_t refills() const { return refills_; }
  // The bytes after the buffered ones are readable (and zero) this far: a
  // load of up to SLACK bytes that starts at a buffered byte stays in the
  // buffer, and a scan for a byte other than zero stops there.
  static constexpr size_t SLACK = 16;
  // Copies up to n bytes; returns how many were there.
  size_t read(void* out, size_t n);
  // True when a read of the file failed (not merely ended).
  bool failed() const { return failed_; }
  int error_number() const { return errno_; }

 private:
  bool refill();
  size_t fill_from_memory();
  std::FILE* file_;
  const char* memory_ = nullptr;
  size_t memory_left_ = 0;
  static constexpr size_t CAPACITY = 16384;
  char buf_[CAPACITY + SLACK];
  size_t pos_ = 0;
  size_t len_ = 0;
  size_t refills_ = 0;
  bool failed_ = false;
  int errno_ = 0;
};

}  // namespace lua
