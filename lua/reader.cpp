// The buffer is refilled one fread (or one copy from memory) at a time, and a few zero bytes past
// its end let the lexer look ahead without a bounds test. A read error is kept, with its errno, for
// the caller's message.
#include "lua/reader.h"

#include <cerrno>
#include <cstring>

namespace lua {

size_t Reader::fill_from_memory() {
  const size_t n = memory_left_ < CAPACITY ? memory_left_ : CAPACITY;
  std::memcpy(buf_, memory_, n);
  memory_ += n;
  memory_left_ -= n;
  return n;
}

bool Reader::refill() {
  if (failed_ || (!file_ && !memory_)) return false;
  pos_ = 0;
  ++refills_;
  len_ = file_ ? std::fread(buf_, 1, CAPACITY, file_) : fill_from_memory();
  std::memset(buf_ + len_, 0, SLACK);
  if (len_ == 0) {
    if (file_ && std::ferror(file_)) {
      failed_ = true;
      errno_ = errno;
    }
    return false;
  }
  return true;
}

size_t Reader::read(void* out, size_t n) {
  auto* dst = static_cast<char*>(out);
  size_t done = 0;
  while (done < n) {
    // Refilling overwrites the buffer, so it waits until the buffer is drained.
    if (pos_ == len_ && !refill()) break;
    size_t take = len_ - pos_;
    if (take > n - done) take = n - done;
    std::memcpy(dst + done, buf_ + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

}  // namespace lua
