// Habits of Lua 5.1 and later met in a 5.0 source: constructs that 5.0
// refuses with a message about something else, or reads otherwise. The
// lexer notes them (numerals and escapes as it reads them, the rest where a
// syntax error stops it); the compile itself stays exactly 5.0's, and the
// driver words the warnings.
#pragma once

#include <string>

struct Proto;

namespace lua {

enum class Habit {
  hex_numeral,         // 0x10: 5.0 reads the numeral 0 and the name x10
  hex_escape,          // "\x41": 5.0 reads x41
  skip_blanks_escape,  // "\z": 5.0 reads z
  unicode_escape,      // "\u{41}": 5.0 reads u{41}
  length_operator,     // #t
  modulo,              // a % b
  floor_division,      // a // b
  bit_operator,        // a & b, a | b, ~a, a ~ b
  shift,               // a << n, a >> n
  vararg_expression,   // ... in an expression
  level_long_bracket,  // [==[ text ]==]
  level_long_comment,  // --[==[ over several lines: 5.0 compiles the lines after the first
  goto_statement,      // goto name
  label,               // ::name::
  attribute,           // local x <const>
  string_method,       // ("a"):rep(3): 5.0's strings have no methods
};

struct HabitNote {
  Habit habit;
  int line;
  std::string text;  // the construct as written (a method call: the literal, ':' and the name)
};

// A local that a string literal may start and that a method is called on:
// record local of the function's local variables.
struct StringLocal {
  const Proto* function;
  int local;
};

}  // namespace lua
