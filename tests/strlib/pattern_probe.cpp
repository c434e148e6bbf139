// Runs string.find, string.gsub (string replacement) and string.gfind cases
// through our matcher and prints each result on one line, in the form that
// compare_patterns.lua prints for another Lua; compare_patterns.py compares.
//
// Input lines: KIND SUBJECT PATTERN EXTRA, blank-separated, each operand in
// hexadecimal (EXTRA: find's init in decimal; gsub's replacement).
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "lua/lib/pattern.h"
#include "lua/lib/pattern_search.h"

namespace {

using lua::pattern::Matcher;
using lua::pattern::Span;

// Takes the digits without their prefix letter. An odd digit at the end is ignored, and an empty
// text gives an empty string.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The leading "s" keeps an empty string visible as a field and tells a string from a number: the
// string "3" prints as s33, the position 3 as 3.
std::string to_hex(std::string_view bytes) {
  std::string hex = "s";
  char digits[3];
  // The bytes are taken as unsigned because a negative char would widen to ffffffe4 instead of e4,
  // and the three-byte buffer would keep only "ff".
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    hex += digits;
  }
  return hex;
}

// Each value gets a blank in front, so the result can be appended directly to find's two
// positions. The flag covers the difference between the callers: gfind yields the whole match when
// the pattern has no captures, while find adds nothing.
std::string captures(const Matcher& matcher, Span span, bool whole_without_captures) {
  std::string line;
  if (matcher.capture_count() == 0 && whole_without_captures) {
    line.push_back(' ');
    line.append(to_hex(matcher.subject().substr(span.start, span.end - span.start)));
    return line;
  }
  for (int i = 0; i < matcher.capture_count(); ++i) {
    const lua::pattern::Capture& capture = matcher.capture(i);
    line.push_back(' ');
    if (capture.length == lua::pattern::kCapturePosition) {
      line.append(std::to_string(capture.start + 1));
    } else {
      std::string text;
      lua::pattern::append_capture(matcher, i, text);
      line.append(to_hex(text));
    }
  }
  return line;
}

std::string run_find(const std::string& subject, const std::string& pattern, int init) {
  size_t from = lua::pattern::find_start(init, subject.size());
  // has_specials sees the pattern only up to its first NUL, but find_plain receives all its bytes,
  // so a special character after a NUL does not turn the search into a pattern match.
  if (!lua::pattern::has_specials(pattern.c_str())) {
    Span span = lua::pattern::find_plain(subject, pattern, from);
    if (!span.found()) return "nil";
    // The span is zero-based with an exclusive end, so only the start needs 1 added: bytes 4 up to
    // 9 print as "5 9".
    return std::to_string(span.start + 1) + " " + std::to_string(span.end);
  }
  Matcher matcher(subject, pattern.c_str());
  Span span = lua::pattern::find_pattern(matcher, pattern.c_str(), from);
  if (!span.found()) return "nil";
  return std::to_string(span.start + 1) + " " + std::to_string(span.end) +
         captures(matcher, span, false);
}

std::string run_gsub(const std::string& subject, const std::string& pattern,
                     const std::string& replacement) {
  Matcher matcher(subject, pattern.c_str());
  std::string out;
  // The limit of size + 1 allows one match at each offset and one at the end, as an empty pattern
  // needs: "hello" gives 6.
  int64_t count = lua::pattern::substitute(
      matcher, pattern.c_str(), static_cast<int64_t>(subject.size()) + 1, out,
      [&](size_t, size_t) { lua::pattern::append_replacement(matcher, replacement, out); });
  return to_hex(out) + " " + std::to_string(count);
}

std::string run_gfind(const std::string& subject, const std::string& pattern) {
  Matcher matcher(subject, pattern.c_str());
  std::string line = "[";
  size_t next = 0;
  for (;;) {
    // next_match moves next forward itself; the loop must not touch it.
    Span span = lua::pattern::next_match(matcher, next);
    if (!span.found()) return line + "]";
    line += captures(matcher, span, true) + ";";
  }
}

}  // namespace

// Prints exactly one line for each input line, errors included, so that the results can be paired
// with another Lua's by position.
int main() {
  std::string input;
  while (std::getline(std::cin, input)) {
    std::istringstream fields(input);
    std::string kind, subject, pattern, extra;
    fields >> kind >> subject >> pattern >> extra;
    // Drops the prefix letter that each hexadecimal operand carries. Without that letter an empty
    // operand would vanish between the blanks and the fields after it would shift.
    subject = from_hex(subject.substr(1));
    pattern = from_hex(pattern.substr(1));
    std::string result;
    try {
      // The init of find is plain decimal and has no prefix to drop. A kind other than find and
      // gsub runs as gfind, which ignores the last field.
      if (kind == "find") result = run_find(subject, pattern, std::stoi(extra));
      else if (kind == "gsub")
        result = run_gsub(subject, pattern, from_hex(extra.substr(1)));
      else
        result = run_gfind(subject, pattern);
    } catch (const lua::pattern::PatternError& error) {
      // Replaces the whole result, so matches that gfind collected before the error are not
      // printed.
      result = "error ";
      result.append(error.message);
    }
    std::cout << result << '\n';
  }
}
