// The searches over plain bytes; see the header for 5.0's rules they keep.
#include "lua/lib/pattern_search.h"

#include <cctype>
#include <cstring>

namespace lua::pattern {

// Neither `)' nor `]' is in the list, so a pattern such as `a)' is searched for as bytes and
// raises no pattern error.
bool has_specials(const char* pattern) { return std::strpbrk(pattern, "^$*+?.([%-") != nullptr; }

size_t find_start(int32_t init, size_t length) {
  // With length 5, init -2 becomes position 4 and offset 3; init 0 gives -1, clamped to 0; init 9
  // gives 5, the end, where an empty match can still succeed.
  int64_t start = static_cast<int64_t>(relative_position(init, length)) - 1;
  if (start < 0) return 0;
  if (static_cast<size_t>(start) > length) return length;
  return static_cast<size_t>(start);
}

Span find_plain(std::string_view subject, std::string_view needle, size_t from) {
  // Needs from <= subject.size(), or the size subtracted below wraps; find_start ensures it.
  if (needle.empty()) return {from, from};
  const void* hit =
      memmem(subject.data() + from, subject.size() - from, needle.data(), needle.size());
  if (hit == nullptr) return {};
  auto start = static_cast<size_t>(static_cast<const char*>(hit) - subject.data());
  return {start, start + needle.size()};
}

Span find_pattern(Matcher& matcher, const char* pattern, size_t from) {
  bool anchored = pattern[0] == '^';
  size_t pattern_at = anchored ? 1 : 0;
  size_t size = matcher.subject().size();
  // One attempt only: next_start could move past from, which the anchor forbids.
  if (anchored) {
    size_t end = matcher.match(from, pattern_at);
    return end != Matcher::npos ? Span{from, end} : Span{};
  }
  // The end offset is tried too, since `a*' can match empty there.
  for (size_t at = matcher.next_start(from, pattern_at); at != Matcher::npos;
       at = at < size ? matcher.next_start(at + 1, pattern_at) : Matcher::npos) {
    size_t end = matcher.match(at, pattern_at);
    if (end != Matcher::npos) return {at, end};
  }
  return {};
}

void append_capture(const Matcher& matcher, int i, std::string& out) {
  const Capture& capture = matcher.capture(i);
  // Reached by a pattern like `(a', which ends with its capture open. Both negative markers must
  // be handled before the cast to size_t below.
  if (capture.length == kCaptureUnfinished) throw PatternError{"unfinished capture"};
  if (capture.length == kCapturePosition) out.append(std::to_string(capture.start + 1));
  else
    out.append(matcher.subject().substr(capture.start, static_cast<size_t>(capture.length)));
}

void append_replacement(const Matcher& matcher, std::string_view replacement, std::string& out) {
  for (size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    ++i;
    char escaped = i < replacement.size() ? replacement[i] : '\0';
    // `%0' gives index -1, and `%1' without captures is out of range too; capture_index throws for
    // both.
    if (!std::isdigit(static_cast<unsigned char>(escaped))) out.push_back(escaped);
    else
      append_capture(matcher, matcher.capture_index(escaped), out);
  }
}

// The walk starts at pattern offset 0, so a leading `^' is matched as an ordinary byte.
Span next_match(Matcher& matcher, size_t& next) {
  size_t size = matcher.subject().size();
  for (size_t at = matcher.next_start(next, 0); at != Matcher::npos;
       at = at < size ? matcher.next_start(at + 1, 0) : Matcher::npos) {
    size_t end = matcher.match(at, 0);
    if (end != Matcher::npos) {
      // For `a*' on "ba" the spans are {0,0}, {1,2} and {2,2}; next is then 3, past the end, and
      // the search stops.
      next = end == at ? end + 1 : end;
      return {at, end};
    }
  }
  return {};
}

}  // namespace lua::pattern
