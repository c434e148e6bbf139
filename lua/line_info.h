// A function's line numbers, one for each instruction, as the compiler and
// loader keep them: each as its change from the line before (from 0 before
// the first), in one byte for a change of -126 to 128, else in six: a zero,
// the change in 32 bits (little-endian, wrapping), a zero. Kept as 32-bit
// words they took as much room as the code itself, written once and read
// only when a chunk is written or listed; most changes are 0 or 1. The zero
// at both ends of a long step lets the last step be taken off again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lua/grow_array.h"

namespace lua {

// The most bytes one line number takes.
constexpr size_t LINE_STEP_MAX = 6;

// The one byte of the step from last to line, or 0 where it takes six.
inline uint8_t short_line_step(int last, int line) {
  const uint32_t code = static_cast<uint32_t>(line) - static_cast<uint32_t>(last) + 127u;
  return code - 1u < 255u ? static_cast<uint8_t>(code) : 0;
}

// The change of a six-byte step, from the four bytes after its first zero.
inline uint32_t long_line_change(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Writes the step from last to line at out (LINE_STEP_MAX bytes of room);
// returns its length.
inline size_t encode_line_step(uint8_t* out, int last, int line) {
  out[0] = short_line_step(last, line);
  if (out[0] != 0) return 1;
  const uint32_t change = static_cast<uint32_t>(line) - static_cast<uint32_t>(last);
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(change >> (8 * i));
  out[5] = 0;
  return LINE_STEP_MAX;
}

// Appends line after last, which becomes line.
inline void append_line(GrowArray<uint8_t>& lines, int& last, int line) {
  lines.reserve_more(LINE_STEP_MAX);
  uint8_t step[LINE_STEP_MAX];
  const size_t n = encode_line_step(step, last, line);
  for (size_t i = 0; i < n; ++i) lines.push_back_in_room(step[i]);
  last = line;
}

// Takes the last line off; last becomes the line before it.
inline void drop_last_line(GrowArray<uint8_t>& lines, int& last) {
  const size_t size = lines.size();
  const uint8_t end = lines[size - 1];
  uint32_t change;
  if (end != 0) {
    change = static_cast<uint32_t>(end) - 127u;
    lines.shrink_to(size - 1);
  } else {
    change = long_line_change(&lines[size - 5]);
    lines.shrink_to(size - LINE_STEP_MAX);
  }
  last = static_cast<int>(static_cast<uint32_t>(last) - change);
}

// Reads the line numbers back, first to last.
class LineReader {
 public:
  explicit LineReader(const uint8_t* steps) : at_(steps) {}
  int next() {
    uint32_t change = at_[0];
    if (change != 0) {
      change -= 127u;
      at_ += 1;
    } else {
      change = long_line_change(at_ + 1);
      at_ += LINE_STEP_MAX;
    }
    line_ += change;
    return static_cast<int>(line_);
  }

 private:
  const uint8_t* at_;
  uint32_t line_ = 0;
};

// The steps of these line numbers.
inline std::vector<uint8_t> encode_lines(const std::vector<int>& lines) {
  std::vector<uint8_t> out;
  out.reserve(lines.size());
  int last = 0;
  uint8_t step[LINE_STEP_MAX];
  for (int line : lines) {
    const size_t n = encode_line_step(step, last, line);
    out.insert(out.end(), step, step + n);
    last = line;
  }
  return out;
}

// The count line numbers of these steps.
inline std::vector<int> decode_lines(const uint8_t* steps, int count) {
  std::vector<int> out;
  if (!steps) return out;
  LineReader reader(steps);
  for (int i = 0; i < count; ++i) out.push_back(reader.next());
  return out;
}

}  // namespace lua
