// The searches of Lua 5.0's string.find, string.gsub and string.gfind over
// plain bytes, with 5.0's rules for the start position, the anchor, empty
// matches and the replacement text. Values and calls are the caller's: a
// gsub replacement is a function object that appends what replaces a match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lua/lib/pattern.h"

namespace lua::pattern {

// 5.0's relative position: a negative one counts from the end (-1 is the last byte).
inline int32_t relative_position(int32_t position, size_t length) {
  return position >= 0 ? position : static_cast<int32_t>(length) + position + 1;
}

// Whether find must run the matcher: the pattern, up to its first NUL, holds
// one of 5.0's special characters. Otherwise it searches for the bytes.
bool has_specials(const char* pattern);

// string.find's start offset from its 1-based init, clamped to the subject.
size_t find_start(int32_t init, size_t length);

struct Span {
  size_t start = Matcher::npos;  // offset of the first byte; npos when not found
  size_t end = 0;                // offset after the last byte
  bool found() const { return start != Matcher::npos; }
};

// The first occurrence of the bytes of needle from offset from.
Span find_plain(std::string_view subject, std::string_view needle, size_t from);

// The first match of the matcher's pattern from offset from; with a leading
// `^' only there. The matcher keeps the match's captures.
Span find_pattern(Matcher& matcher, const char* pattern, size_t from);

// Appends a string replacement for the match [start, end): `%d' is capture d
// (a position capture as its number), `%' before any other byte that byte
// (at the very end, a NUL, as 5.0 reads its terminator).
void append_replacement(const Matcher& matcher, std::string_view replacement, std::string& out);

// Appends capture i of the last match: its bytes, or the decimal 1-based
// position; an unfinished capture is an error.
void append_capture(const Matcher& matcher, int i, std::string& out);

// gsub's loop: replaces up to max_count matches of pattern in the matcher's
// subject, calling replace(start, end) for each match (which appends to out
// what replaces it); copies the rest. Returns the number of matches.
template <class Replace>
int64_t substitute(Matcher& matcher, const char* pattern, int64_t max_count, std::string& out,
                   Replace&& replace) {
  std::string_view subject = matcher.subject();
  size_t pattern_at = 0;
  bool anchored = pattern[0] == '^';
  if (anchored) pattern_at = 1;
  size_t at = 0;
  int64_t count = 0;
  while (count < max_count) {
    if (!anchored) {
      // Offsets where no match can start are copied as they are.
      size_t start = matcher.next_start(at, pattern_at);
      if (start == Matcher::npos) break;
      out.append(subject.substr(at, start - at));
      at = start;
    }
    size_t end = matcher.match(at, pattern_at);
    if (end != Matcher::npos) {
      ++count;
      replace(at, end);
    }
    if (end != Matcher::npos && end > at) {
      at = end;
    } else if (at < subject.size()) {
      out.push_back(subject[at++]);
    } else {
      break;
    }
    if (anchored) break;
  }
  out.append(subject.substr(at));
  return count;
}

// gfind's step: the next match at or after offset next; sets next to where
// the following search starts (one further after an empty match).
Span next_match(Matcher& matcher, size_t& next);

}  // namespace lua::pattern
