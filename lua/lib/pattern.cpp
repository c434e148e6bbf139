// The pattern matcher. It walks the pattern forward from a position of the
// subject; each item that leaves a choice (an optional item, a repetition,
// a capture being tried) pushes a frame on the matcher's own stack, and a
// failure resumes the newest frame's next choice, undoing the captures the
// abandoned path had opened or closed. A success needs nothing undone, so
// the walk returns at the pattern's end. This is the order of 5.0's matcher
// exactly, so every match, capture and error comes out as there.
#include "lua/lib/pattern.h"

#include <cctype>
#include <cstring>

namespace lua::pattern {

namespace {

constexpr char kEscape = '%';

[[noreturn]] void fail(std::string_view message) { throw PatternError{std::string(message)}; }

}  // namespace

bool class_match(unsigned char c, unsigned char class_letter) {
  // Setting bit 5 lowers an ASCII capital and changes no other letter below.
  bool result;
  switch (class_letter | 0x20) {
    case 'a':
      result = std::isalpha(c);
      break;
    case 'c':
      result = std::iscntrl(c);
      break;
    case 'd':
      result = std::isdigit(c);
      break;
    case 'l':
      result = std::islower(c);
      break;
    case 'p':
      result = std::ispunct(c);
      break;
    case 's':
      result = std::isspace(c);
      break;
    case 'u':
      result = std::isupper(c);
      break;
    case 'w':
      result = std::isalnum(c);
      break;
    case 'x':
      result = std::isxdigit(c);
      break;
    case 'z':
      result = (c == 0);
      break;
    default:
      return class_letter == c;
  }
  // A capital letter stands for the complement.
  return (class_letter & 0x20) ? result : !result;
}

Matcher::Matcher(std::string_view subject, const char* pattern)
    : subject_(subject), pattern_(pattern) {}

int Matcher::capture_index(char c) const {
  int index = c - '1';
  if (index < 0 || index >= level_ || captures_[index].length == kCaptureUnfinished)
    fail("invalid capture index");
  return index;
}

int Matcher::capture_to_close() const {
  for (int index = level_ - 1; index >= 0; --index)
    if (captures_[index].length == kCaptureUnfinished) return index;
  fail("invalid pattern capture");
}

// Where the single-character item at p ends: after `%x', after a set's `]',
// or after the character itself.
size_t Matcher::item_end(size_t p) const {
  const char* pat = pattern_;
  char first = pat[p++];
  if (first == kEscape) {
    if (pat[p] == '\0') fail(kEndsWithPercent);
    return p + 1;
  }
  if (first == '[') {
    if (pat[p] == '^') ++p;
    do {  // the set's first character may be `]' itself
      if (pat[p] == '\0') fail("malformed pattern (missing `]')");
      if (pat[p++] == kEscape && pat[p] != '\0') ++p;
    } while (pat[p] != ']');
    return p + 1;
  }
  return p;
}

// Whether c is in the set whose `[' is at p and whose `]' is at close.
bool Matcher::bracket_match(unsigned char c, size_t p, size_t close) const {
  const auto* pat = reinterpret_cast<const unsigned char*>(pattern_);
  bool in_set = true;
  if (pat[p + 1] == '^') {
    in_set = false;
    ++p;
  }
  while (++p < close) {
    if (pat[p] == kEscape) {
      ++p;
      if (class_match(c, pat[p])) return in_set;
    } else if (pat[p + 1] == '-' && p + 2 < close) {
      p += 2;
      if (pat[p - 2] <= c && c <= pat[p]) return in_set;
    } else if (pat[p] == c) {
      return in_set;
    }
  }
  return !in_set;
}

bool Matcher::single_match(size_t at, size_t p, size_t ep) const {
  auto c = static_cast<unsigned char>(subject_[at]);
  switch (pattern_[p]) {
    case '.':
      return true;
    case kEscape:
      return class_match(c, static_cast<unsigned char>(pattern_[p + 1]));
    case '[':
      return bracket_match(c, p, ep - 1);
    default:
      return static_cast<unsigned char>(pattern_[p]) == c;
  }
}

// `%bxy' at the subject's offset at; p is the offset of x.
size_t Matcher::match_balance(size_t at, size_t p) const {
  char open = pattern_[p];
  if (open == '\0' || pattern_[p + 1] == '\0') fail("unbalanced pattern");
  if (at >= subject_.size() || subject_[at] != open) return npos;
  char close = pattern_[p + 1];
  int depth = 1;
  while (++at < subject_.size()) {
    char c = subject_[at];
    if (c == close) {
      if (--depth == 0) return at + 1;
    } else if (c == open) {
      ++depth;
    }
  }
  return npos;
}

size_t Matcher::match_back_reference(size_t at, char c) const {
  const Capture& capture = captures_[capture_index(c)];
  // A position capture's length, taken as unsigned, exceeds any rest.
  auto length = static_cast<size_t>(capture.length);
  if (subject_.size() - at >= length &&
      std::memcmp(subject_.data() + capture.start, subject_.data() + at, length) == 0)
    return at + length;
  return npos;
}

void Matcher::push(Frame frame) {
  if (stack_.size() >= kMaxDepth) fail("pattern too complex");
  stack_.push_back(frame);
}

// Walks forward from (at, p); true when the pattern's end is reached, with
// at where the match ends; false at the first item that fails.
bool Matcher::run(size_t& at, size_t& p) {
  const char* pat = pattern_;
  const size_t size = subject_.size();
  for (;;) {
    switch (pat[p]) {
      case '(': {
        if (level_ >= kMaxCaptures) fail("too many captures");
        bool position = pat[p + 1] == ')';
        captures_[level_] = {at, position ? kCapturePosition : kCaptureUnfinished};
        ++level_;
        push({Choice::Opened, 0, at, 0, 0, 0});
        p += position ? 2 : 1;
        continue;
      }
      case ')': {
        int index = capture_to_close();
        captures_[index].length = static_cast<ptrdiff_t>(at - captures_[index].start);
        push({Choice::Closed, index, at, 0, 0, 0});
        ++p;
        continue;
      }
      case '\0':
        return true;
      case '$':
        if (pat[p + 1] == '\0') return at == size;
        break;
      case kEscape:
        if (pat[p + 1] == 'b') {
          size_t end = match_balance(at, p + 2);
          if (end == npos) return false;
          at = end;
          p += 4;
          continue;
        }
        if (std::isdigit(static_cast<unsigned char>(pat[p + 1]))) {
          size_t end = match_back_reference(at, pat[p + 1]);
          if (end == npos) return false;
          at = end;
          p += 2;
          continue;
        }
        break;
      default:
        break;
    }
    // A single-character item, perhaps quantified.
    size_t ep = item_end(p);
    bool matched = at < size && single_match(at, p, ep);
    switch (pat[ep]) {
      case '?':
        if (matched) {
          push({Choice::Optional, 0, at, ep + 1, 0, 0});
          ++at;
        }
        p = ep + 1;
        continue;
      case '+':
        if (!matched) return false;
        [[fallthrough]];
      case '*': {
        size_t from = at + (pat[ep] == '+' ? 1 : 0);
        size_t count = 0;
        while (from + count < size && single_match(from + count, p, ep)) ++count;
        push({Choice::Greedy, 0, from, p, ep, static_cast<ptrdiff_t>(count)});
        at = from + count;
        p = ep + 1;
        continue;
      }
      case '-':
        push({Choice::Lazy, 0, at, p, ep, 0});
        p = ep + 1;
        continue;
      default:
        if (!matched) return false;
        ++at;
        p = ep;
        continue;
    }
  }
}

// Resumes the newest frame with a choice left; false when none is left.
bool Matcher::backtrack(size_t& at, size_t& p) {
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    switch (frame.kind) {
      case Choice::Optional:
        at = frame.at;
        p = frame.item;
        stack_.pop_back();
        return true;
      case Choice::Greedy:
        if (frame.count > 0) {
          --frame.count;
          at = frame.at + static_cast<size_t>(frame.count);
          p = frame.item_end + 1;
          return true;
        }
        break;
      case Choice::Lazy:
        if (frame.at < subject_.size() && single_match(frame.at, frame.item, frame.item_end)) {
          at = ++frame.at;
          p = frame.item_end + 1;
          return true;
        }
        break;
      case Choice::Opened:
        --level_;
        break;
      case Choice::Closed:
        captures_[frame.capture].length = kCaptureUnfinished;
        break;
    }
    stack_.pop_back();
  }
  return false;
}

void Matcher::find_lead(size_t pattern_at) {
  lead_pattern_at_ = pattern_at;
  lead_ = Lead::Any;
  const char* pat = pattern_;
  size_t p = pattern_at;
  int opened = 0;
  while (pat[p] == '(') {
    p += pat[p + 1] == ')' ? 2 : 1;
    // Past the capture limit every attempt must end in its error.
    if (++opened >= kMaxCaptures) return;
  }
  char first = pat[p];
  if (first == '\0' || first == ')' || first == '$') return;
  if (first == kEscape &&
      (pat[p + 1] == 'b' || std::isdigit(static_cast<unsigned char>(pat[p + 1]))))
    return;
  // Any attempt computes this end first, and fails with its error if the
  // item is malformed; so may we.
  size_t ep = item_end(p);
  char quantifier = pat[ep];
  if (quantifier == '*' || quantifier == '?' || quantifier == '-') return;
  lead_item_ = p;
  lead_item_end_ = ep;
  lead_ = (first == '.' || first == '[' || first == kEscape) ? Lead::Item : Lead::Byte;
}

size_t Matcher::next_start(size_t at, size_t pattern_at) {
  if (lead_ == Lead::Unknown || lead_pattern_at_ != pattern_at) find_lead(pattern_at);
  const size_t size = subject_.size();
  switch (lead_) {
    case Lead::Byte: {
      if (at >= size) return npos;
      const void* hit = std::memchr(subject_.data() + at, pattern_[lead_item_], size - at);
      return hit ? static_cast<size_t>(static_cast<const char*>(hit) - subject_.data()) : npos;
    }
    case Lead::Item:
      while (at < size && !single_match(at, lead_item_, lead_item_end_)) ++at;
      return at < size ? at : npos;
    default:
      return at <= size ? at : npos;
  }
}

size_t Matcher::match(size_t at, size_t pattern_at) {
  level_ = 0;
  stack_.clear();
  size_t p = pattern_at;
  for (;;) {
    if (run(at, p)) return at;
    if (!backtrack(at, p)) return npos;
  }
}

}  // namespace lua::pattern
