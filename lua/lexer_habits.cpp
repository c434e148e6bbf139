// The lexer's notes of later Lua versions' habits. Each looks only at the
// current token and the bytes the reader's buffer holds around it; none
// consumes a byte, so the tokens and every message stay exactly 5.0's. A
// construct whose bytes lie past the buffer's ends is not noted.
#include <cstring>

#include "lua/lexer.h"
#include "lua/state.h"

namespace lua {

namespace {

bool is_hex_digit(char c) { return std::strchr("0123456789abcdefABCDEF", c) && c != '\0'; }
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// How many hex digits start text.
size_t hex_digits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && is_hex_digit(text[n])) ++n;
  return n;
}

// "[", then "=" one or more times, then "[": a long bracket with a level.
size_t level_bracket_length(std::string_view after_bracket) {
  size_t n = 0;
  while (n < after_bracket.size() && after_bracket[n] == '=') ++n;
  if (n == 0 || n >= after_bracket.size() || after_bracket[n] != '[') return 0;
  return n + 2;
}

// "const>" or "close>" after "<", blanks allowed around the name.
bool is_attribute(std::string_view after_angle, std::string& name) {
  size_t i = 0;
  while (i < after_angle.size() && is_blank(after_angle[i])) ++i;
  const size_t start = i;
  while (i < after_angle.size() && is_name_character(after_angle[i])) ++i;
  name = after_angle.substr(start, i - start);
  while (i < after_angle.size() && is_blank(after_angle[i])) ++i;
  return (name == "const" || name == "close") && i < after_angle.size() && after_angle[i] == '>';
}

// Whether, before the last token_length bytes of before and the blanks
// ahead of them, a name ends.
bool follows_name(std::string_view before, size_t token_length) {
  if (before.size() < token_length) return false;
  size_t end = before.size() - token_length;
  while (end > 0 && (is_blank(before[end - 1]) || before[end - 1] == '\n')) --end;
  return end > 0 && is_name_character(before[end - 1]);
}

// Whether that name is word.
bool follows_word(std::string_view before, size_t token_length, std::string_view word) {
  if (!follows_name(before, token_length)) return false;
  size_t end = before.size() - token_length;
  while (is_blank(before[end - 1]) || before[end - 1] == '\n') --end;
  if (end < word.size() || before.substr(end - word.size(), word.size()) != word) return false;
  return end == word.size() || !is_name_character(before[end - word.size() - 1]);
}

}  // namespace

std::string_view Lexer::current_and_buffered() const {
  if (current_ == Reader::END) return {};
  size_t count;
  const char* text = in_.last_and_buffered(count);
  return {text, count};
}

std::string_view Lexer::before_current() const {
  if (ahead_.token != TK_EOS) return {};
  size_t count;
  const char* text = in_.consumed(count);
  if (current_ != Reader::END && count > 0) --count;
  return {text, count};
}

void Lexer::note(Habit habit, std::string text) const {
  L_->habit_notes.push_back(HabitNote{habit, linenumber_, std::move(text)});
}

void Lexer::note_hex_numeral() {
  if (std::strcmp(buffer_text(), "0") != 0) return;
  const std::string_view rest = current_and_buffered();  // from the x
  const size_t digits = hex_digits(rest.substr(1));
  // Digits up to the buffer's end may go on after it: unknown, not noted.
  if (digits == 0 || digits + 1 >= rest.size() || is_name_character(rest[digits + 1])) return;
  note(Habit::hex_numeral, "0" + std::string(rest.substr(0, digits + 1)));
}

void Lexer::note_level_comment() {
  // Noted when the comment goes on past its line: 5.0 then compiles what
  // later versions skip. On one line the two read the same.
  const std::string_view rest = current_and_buffered();  // from the first "="
  size_t level = 0;
  while (level < rest.size() && rest[level] == '=') ++level;
  if (level >= rest.size() || rest[level] != '[') return;
  const std::string close = "]" + std::string(level, '=') + "]";
  const size_t line_end = rest.find('\n');
  if (line_end == std::string_view::npos) return;  // the line runs past the buffer
  if (rest.substr(0, line_end).find(close) != std::string_view::npos) return;
  note(Habit::level_long_comment, "--[" + std::string(rest.substr(0, level + 1)));
}

void Lexer::note_escape() {
  const std::string_view rest = current_and_buffered();  // from the letter
  switch (rest[0]) {
    case 'x':
      if (hex_digits(rest.substr(1, 2)) == 2)
        note(Habit::hex_escape, "\\" + std::string(rest.substr(0, 3)));
      return;
    case 'z':
      note(Habit::skip_blanks_escape, "\\z");
      return;
    default: {  // 'u'
      if (rest.size() < 2 || rest[1] != '{') return;
      const size_t digits = hex_digits(rest.substr(2));
      if (digits == 0 || digits + 2 >= rest.size() || rest[digits + 2] != '}') return;
      note(Habit::unicode_escape, "\\" + std::string(rest.substr(0, digits + 3)));
    }
  }
}

void Lexer::note_habit_at_error() const {
  const std::string_view after = current_and_buffered();
  const std::string_view before = before_current();
  // The byte right before the current one-byte token, when that token ends
  // what was read.
  const auto doubled = [&before](char c) {
    return before.size() >= 2 && before.back() == c && before[before.size() - 2] == c;
  };
  switch (t_.token) {
    case '#':
      return note(Habit::length_operator, "#");
    case '%':
      return note(Habit::modulo, "%");
    case '&':
    case '|':
    case '~':
      return note(Habit::bit_operator, std::string(1, static_cast<char>(t_.token)));
    case '/':
      if (doubled('/')) note(Habit::floor_division, "//");
      return;
    case '>':
      if (doubled('>')) note(Habit::shift, ">>");
      return;
    case '<': {
      std::string name;
      if (doubled('<')) note(Habit::shift, "<<");
      else if (follows_name(before, 1) && is_attribute(after, name))
        note(Habit::attribute, "<" + name + ">");
      return;
    }
    case TK_DOTS:
      return note(Habit::vararg_expression, "...");
    case '[':
      if (const size_t length = level_bracket_length(after))
        note(Habit::level_long_bracket, "[" + std::string(after.substr(0, length - 1)));
      return;
    case ':':
      if (!after.empty() && after[0] == ':') note(Habit::label, "::");
      return;
    case TK_NAME:
      if (follows_word(before, t_.string->len, "goto"))
        note(Habit::goto_statement, "goto " + std::string(getstr(t_.string)));
      return;
    default:
      return;
  }
}

}  // namespace lua
