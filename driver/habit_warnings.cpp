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

// What the construct is, and what to write instead.
std::string describe(const HabitNote& note) {
  const std::string& t = note.text;
  switch (note.habit) {
    case Habit::string_method: {
      const size_t colon = t.rfind(':');
      std::string literal = "(";
      literal.append(quoted_literal(std::string_view(t).substr(0, colon))).append(")");
      return string_method_text(literal, t.substr(colon + 1));
    }
    case Habit::hex_numeral:
      return "is a hexadecimal numeral, which Lua 5.0 does not have: write " + decimal_of(t.substr(2));
    case Habit::hex_escape:
      return "is a hexadecimal escape, which Lua 5.0 does not have (it reads \"" + t.substr(1) +
             "\"): write \\" + decimal_of(t.substr(2));
    case Habit::skip_blanks_escape:
      return "skips the blanks after it only from Lua 5.2 on (Lua 5.0 reads \"z\"): join the "
             "pieces with ..";
    case Habit::unicode_escape: {
      const unsigned long code = std::strtoul(t.substr(3, t.size() - 4).c_str(), nullptr, 16);
      const bool fits = t.size() - 4 <= 8 && code <= 0x7FFFFFFF;
      return "is a UTF-8 escape, which Lua 5.0 does not have (it reads \"" + t.substr(1) +
             "\"): write " + (fits ? utf8_escapes(code) : "its UTF-8 bytes as decimal escapes");
    }
    case Habit::length_operator:
      return "is the length operator, which Lua 5.0 does not have: write table.getn(t) for a "
             "table, string.len(s) for a string";
    case Habit::modulo:
      return "is the modulo operator, which Lua 5.0 does not have: write math.mod(a, b)";
    case Habit::floor_division:
      return "is floor division, which Lua 5.0 does not have: write math.floor(a / b)";
    case Habit::bit_operator:
      return "is a bitwise operator, which Lua 5.0 does not have: write the arithmetic it "
             "stands for";
    case Habit::shift:
      return "is a bit shift, which Lua 5.0 does not have: multiply or divide by a power of 2";
    case Habit::vararg_expression:
      return "in an expression is the vararg expression, which Lua 5.0 does not have: a vararg "
             "function gets its extra arguments in the table arg (arg[1], ..., and arg.n for "
             "select('#', ...))";
    case Habit::level_long_bracket:
      return "is a long bracket with a level, which Lua 5.0 does not have: write [[, which "
             "nests in Lua 5.0";
    case Habit::level_long_comment:
      return "starts a long comment only from Lua 5.1 on: Lua 5.0 reads a comment to the end "
             "of the line and compiles the lines after it; write --[[";
    case Habit::goto_statement:
      return "is a goto, which Lua 5.0 does not have: write loops with break";
    case Habit::label:
      return "opens a label, which Lua 5.0 does not have: write loops with break";
    case Habit::attribute:
      return "is a variable attribute, which Lua 5.0 does not have: leave it out";
  }
  return "";
}

// Lua 5.0's string functions, which a method call on a string stands for.
constexpr const char* STRING_FUNCTIONS[] = {"byte", "char", "dump", "find", "format", "gfind",
                                            "gsub", "len", "lower", "rep", "sub", "upper"};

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

std::string quoted_literal(std::string_view bytes) {
  std::string out = "\"";
  const size_t shown = std::min<size_t>(bytes.size(), 24);
  for (size_t i = 0; i < shown; ++i) {
    if (bytes[i] == '"' || bytes[i] == '\\') out += '\\';
    out += bytes[i];
  }
  if (bytes.size() > shown) out += "...";
  return out + "\"";
}

std::string string_method_text(const std::string& object, const std::string& method) {
  std::string text = "\"";
  text.append(object).append(":").append(method);
  text.append("\" calls a method on a string, and Lua 5.0's strings have none: ");
  return text.append(string_method_advice(object, method));
}

void warn_about_habits(lua_State* L, const char* file) {
  for (const HabitNote& note : L->habit_notes) {
    if (note.habit == Habit::string_method)
      report_warning("%s:%d: %s", file, note.line, describe(note).c_str());
    else
      report_warning("%s:%d: \"%s\" %s", file, note.line, note.text.c_str(), describe(note).c_str());
  }
  L->habit_notes.clear();
}
