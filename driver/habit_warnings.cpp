// The lexer and parser only note what they saw (the habit, its line, its
// text); here each note becomes its advice, worked out from that text: a
// hexadecimal numeral's decimal value, a code point's UTF-8 bytes as decimal
// escapes, the string function a method call on a string stands for.
#include "driver/habit_warnings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lua/state.h"
#include "report/report.h"

namespace {

using lua::Habit;
using lua::HabitNote;

// The number a hexadecimal text (digits only) stands for, as a 5.0 numeral.
std::string decimal_of(const std::string& hex) {
  if (hex.size() > 13) return "its value in decimal";  // beyond what a double holds exactly
  return std::to_string(std::strtoull(hex.c_str(), nullptr, 16));
}

// The UTF-8 bytes of a code point, each as a decimal escape.
std::string utf8_escapes(unsigned long code) {
  unsigned char bytes[6];
  int n = 0;
  if (code < 0x80) {
    bytes[n++] = static_cast<unsigned char>(code);
  } else {
    // Continuation bytes from the last, then the lead byte with as many
    // high bits as the sequence has bytes.
    unsigned long limit = 0x3F;  // what the lead byte still holds
    unsigned char tail[6];
    int t = 0;
    while (code > limit) {
      tail[t++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      code >>= 6;
      limit >>= 1;
    }
    bytes[n++] = static_cast<unsigned char>(((0xFE << (6 - t)) & 0xFF) | code);
    while (t > 0) bytes[n++] = tail[--t];
  }
  std::string out;
  for (int i = 0; i < n; ++i) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\%u", bytes[i]);
    out += escape;
  }
  return out;
}

// What each habit is and what to write instead, after the construct as
// written; a %s stands for what warn_about_note works out from the note.
constexpr const char* HABIT_TEXTS[] = {
    // hex_numeral
    "is a hexadecimal numeral, which Lua 5.0 does not have: write %s",
    // hex_escape
    "is a hexadecimal escape, which Lua 5.0 does not have (it reads \"%s\"): write \\%s",
    // skip_blanks_escape
    "skips the blanks after it only from Lua 5.2 on (Lua 5.0 reads \"z\"): join the pieces with ..",
    // unicode_escape
    "is a UTF-8 escape, which Lua 5.0 does not have (it reads \"%s\"): write %s",
    // length_operator
    "is the length operator, which Lua 5.0 does not have: write table.getn(t) for a table, "
    "string.len(s) for a string",
    // modulo
    "is the modulo operator, which Lua 5.0 does not have: write math.mod(a, b)",
    // floor_division
    "is floor division, which Lua 5.0 does not have: write math.floor(a / b)",
    // bit_operator
    "is a bitwise operator, which Lua 5.0 does not have: write the arithmetic it stands for",
    // shift
    "is a bit shift, which Lua 5.0 does not have: multiply or divide by a power of 2",
    // vararg_expression
    "in an expression is the vararg expression, which Lua 5.0 does not have: a vararg function "
    "gets its extra arguments in the table arg (arg[1], ..., and arg.n for select('#', ...))",
    // level_long_bracket
    "is a long bracket with a level, which Lua 5.0 does not have: write [[, which nests in Lua 5.0",
    // level_long_comment
    "starts a long comment only from Lua 5.1 on: Lua 5.0 reads a comment to the end of the line "
    "and compiles the lines after it; write --[[",
    // goto_statement
    "is a goto, which Lua 5.0 does not have: write loops with break",
    // label
    "opens a label, which Lua 5.0 does not have: write loops with break",
    // attribute
    "is a variable attribute, which Lua 5.0 does not have: leave it out",
};
static_assert(std::size(HABIT_TEXTS) == static_cast<size_t>(Habit::string_method),
              "one text per habit but the method call, which is worded by string_method_text");

// text with its first %s replaced by first, its second by second.
std::string filled(const char* text, const std::string& first, const std::string& second) {
  std::string out;
  const std::string* next = &first;
  for (const char* c = text; *c; ++c) {
    if (c[0] == '%' && c[1] == 's') {
      out += *next;
      next = &second;
      ++c;
    } else {
      out += *c;
    }
  }
  return out;
}

// The warning line of a note other than a method call: the construct, what
// it is and what to write instead, worked out from the construct's text.
void warn_about_note(const HabitNote& note, const char* file) {
  const std::string& t = note.text;
  std::string read_as, write;  // what 5.0 reads, what to write
  switch (note.habit) {
    case Habit::hex_numeral:
      write = decimal_of(t.substr(2));
      break;
    case Habit::hex_escape:
      read_as = t.substr(1);
      write = decimal_of(t.substr(2));
      break;
    case Habit::unicode_escape: {
      read_as = t.substr(1);
      const unsigned long code = std::strtoul(t.substr(3, t.size() - 4).c_str(), nullptr, 16);
      const bool fits = t.size() - 4 <= 8 && code <= 0x7FFFFFFF;
      write = fits ? utf8_escapes(code) : "its UTF-8 bytes as decimal escapes";
      break;
    }
    default:
      break;
  }
  const char* text = HABIT_TEXTS[static_cast<size_t>(note.habit)];
  const std::string advice =
      read_as.empty() ? filled(text, write, "") : filled(text, read_as, write);
  report_warning("%s:%d: \"%s\" %s", file, note.line, t.c_str(), advice.c_str());
}

// A method call on a string literal: its text is the literal, ':' and the
// method's name.
void warn_about_literal_method(const HabitNote& note, const char* file) {
  const size_t colon = note.text.rfind(':');
  std::string literal = "(";
  literal.append(quoted_literal(std::string_view(note.text).substr(0, colon))).append(")");
  report_warning("%s:%d: %s", file, note.line,
                 string_method_text(literal, note.text.substr(colon + 1)).c_str());
}

// Lua 5.0's string functions, which a method call on a string stands for.
constexpr const char* STRING_FUNCTIONS[] = {"byte", "char", "dump",  "find", "format", "gfind",
                                            "gsub", "len",  "lower", "rep",  "sub",    "upper"};

std::string string_method_advice(std::string object, const std::string& method) {
  if (object.front() == '(') object = object.substr(1, object.size() - 2);  // a literal
  const auto call = [&object](const char* function, const char* after) {
    std::string text = "write ";
    return text.append(function).append("(").append(object).append(", ...)").append(after);
  };
  for (const char* name : STRING_FUNCTIONS)
    if (method == name) return call(("string." + method).c_str(), "");
  if (method == "match") return call("string.find", " with captures");
  if (method == "gmatch") return call("string.gfind", "");
  return "call a function with the string as its argument";
}

}  // namespace

[[gnu::cold]] std::string quoted_literal(std::string_view bytes) {
  std::string out = "\"";
  const size_t shown = std::min<size_t>(bytes.size(), 24);
  for (size_t i = 0; i < shown; ++i) {
    if (bytes[i] == '"' || bytes[i] == '\\') out += '\\';
    out += bytes[i];
  }
  if (bytes.size() > shown) out += "...";
  return out + "\"";
}

[[gnu::cold]] std::string string_method_text(const std::string& object, const std::string& method) {
  std::string text = "\"";
  text.append(object).append(":").append(method);
  text.append("\" calls a method on a string, and Lua 5.0's strings have none: ");
  return text.append(string_method_advice(object, method));
}

namespace {

[[gnu::cold, gnu::noinline]] void warn_about_notes(lua_State* L, const char* file) {
  for (const HabitNote& note : L->habit_notes) {
    if (note.habit == Habit::string_method) {
      warn_about_literal_method(note, file);
    } else {
      warn_about_note(note, file);
    }
  }
  L->habit_notes.clear();
}

}  // namespace

void warn_about_habits(lua_State* L, const char* file) {
  if (!L->habit_notes.empty()) warn_about_notes(L, file);
}
