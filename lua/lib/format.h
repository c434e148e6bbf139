// Lua 5.0's string.format over an abstract argument list: the conversions
// `%d %i %o %u %x %X %c %e %E %f %g %G %q %s %%` with C's flags, width and
// precision (two digits each at most), and 5.0's messages for a malformed
// format. The string library supplies the arguments (and their checks);
// tests supply their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lua::format {

// A malformed format: the message is 5.0's text, without position.
struct FormatError {
  std::string message;
};

// Where format takes its arguments, by 5.0's index (the format itself is
// argument 1). A missing or unfit argument is the implementation's error.
class Arguments {
 public:
  virtual double number(int index) = 0;
  virtual std::string_view string(int index) = 0;

 protected:
  ~Arguments() = default;
};

// Appends the formatted text to out.
void format(std::string_view form, Arguments& arguments, std::string& out);

// `%q': the bytes in double quotes, with `"', `\' and newline after a
// backslash and NUL as `\000'; every other byte as it is.
void append_quoted(std::string_view bytes, std::string& out);

// C's conversions of a double as the reference's 32-bit build makes them:
// to int, truncating, with anything out of range (and NaN) the lowest int;
// to unsigned int through a 64-bit integer, keeping its low 32 bits.
int32_t to_c_int(double value);
uint32_t to_c_unsigned(double value);

}  // namespace lua::format
