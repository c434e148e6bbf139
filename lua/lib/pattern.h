// Lua 5.0's pattern matching, on plain bytes: one Matcher per subject and
// pattern, matching at a chosen position and leaving the captures of the
// last success. It knows nothing of the virtual machine; the string
// library turns its captures into values and its errors into Lua errors.
//
// The matcher backtracks on a stack of its own instead of recursing in C,
// so a pathological pattern can be slow but never overflows the C stack;
// past kMaxDepth pending choices it stops with "pattern too complex".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lua::pattern {

inline constexpr int kMaxCaptures = 32;
// Pending choices (one per quantified item or capture being tried, as deep
// as 5.0's recursion would go), a depth that 5.0's C stack held comfortably.
inline constexpr size_t kMaxDepth = 200000;

// A malformed pattern, a bad capture reference or a match too complex: the
// message is 5.0's text, without position.
struct PatternError {
  std::string message;
};

// The text 5.0 means for a pattern that ends with `%'. Its own error routine
// drops the quote and puts the `%' in front of the message as the value
// below it on the stack; the string library rebuilds that.
inline constexpr std::string_view kEndsWithPercent = "malformed pattern (ends with `%')";

inline constexpr ptrdiff_t kCapturePosition = -2;
inline constexpr ptrdiff_t kCaptureUnfinished = -1;

struct Capture {
  size_t start;
  ptrdiff_t length;  // or kCapturePosition, kCaptureUnfinished
};

class Matcher {
 public:
  // The pattern ends at its first NUL, as 5.0's does; pattern[size] must be
  // readable and NUL (Lua's strings and std::string are).
  Matcher(std::string_view subject, const char* pattern);

  // Matches the pattern from byte offset pattern_at against the subject from
  // offset at; returns the offset where the match ends, or npos.
  size_t match(size_t at, size_t pattern_at);

  static constexpr size_t npos = static_cast<size_t>(-1);

  // The first offset from at where a match of the pattern from pattern_at
  // can start, or npos. Where the first item must match a byte (no
  // quantifier or `+', after nothing but captures being opened), every
  // attempt at an offset whose byte fails it fails before anything else is
  // done, so skipping those offsets changes no result and no error.
  size_t next_start(size_t at, size_t pattern_at);

  int capture_count() const { return level_; }
  const Capture& capture(int i) const { return captures_[i]; }
  std::string_view subject() const { return subject_; }
  // 5.0's check of a back reference `%c': the capture's index, or an error.
  int capture_index(char c) const;

 private:
  enum class Choice : uint8_t { Optional, Greedy, Lazy, Opened, Closed };
  struct Frame {
    Choice kind;
    int capture;
    size_t at;
    size_t item;      // the quantified item
    size_t item_end;  // its quantifier
    ptrdiff_t count;
  };

  bool run(size_t& at, size_t& p);
  bool backtrack(size_t& at, size_t& p);
  void push(Frame frame);
  size_t item_end(size_t p) const;
  bool single_match(size_t at, size_t p, size_t ep) const;
  bool bracket_match(unsigned char c, size_t p, size_t close) const;
  size_t match_balance(size_t at, size_t p) const;
  size_t match_back_reference(size_t at, char c) const;
  int capture_to_close() const;

  // What next_start knows of the pattern from lead_pattern_at_.
  enum class Lead : uint8_t { Unknown, Any, Byte, Item };
  void find_lead(size_t pattern_at);

  std::string_view subject_;
  const char* pattern_;
  Lead lead_ = Lead::Unknown;
  size_t lead_pattern_at_ = 0;
  size_t lead_item_ = 0;
  size_t lead_item_end_ = 0;
  int level_ = 0;
  Capture captures_[kMaxCaptures];
  std::vector<Frame> stack_;
};

// 5.0's class letters: a c d l p s u w x z, their capitals for complements;
// any other character stands for itself.
bool class_match(unsigned char c, unsigned char class_letter);

}  // namespace lua::pattern
