// The format engine on its own, with arguments given as numbers or strings,
// against what Lua 5.0.3's string.format gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "lua/lib/format.h"

namespace {

using Argument = std::variant<double, std::string>;

// Thrown by ListArguments::at when an item asks for a value the case did not give. The index
// counts as in Lua, where the format string is argument 1, so a case without values reports #2. It
// is a type of its own so that format() can tell it from the engine's FormatError.
struct MissingArgument {
  int index;
};

// Arguments as the string library passes them: a number where a string is
// wanted is written with %.14g; a string where a number is wanted is read.
class ListArguments final : public lua::format::Arguments {
 public:
  explicit ListArguments(std::vector<Argument> values) : values_(std::move(values)) {}

  // A string is read with std::stod, which throws on text that does not start with a number.
  // format() does not catch that exception, so a case that gives a string to a numeric item must
  // give a numeral, such as "12" for %d.
  double number(int index) override {
    const Argument& value = at(index);
    if (const double* number = std::get_if<double>(&value)) return *number;
    return std::stod(std::get<std::string>(value));
  }

  // The view points into values_ or converted_, so it holds only while this object lives, and one
  // made from a number only until the next number is converted.
  std::string_view string(int index) override {
    const Argument& value = at(index);
    if (const std::string* text = std::get_if<std::string>(&value)) return *text;
    // %.14g writes at most 21 characters (sign, 14 digits, point, and an exponent such as e-308),
    // so 32 bytes leave room for the terminator.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.14g", std::get<double>(value));
    converted_ = buffer;
    return converted_;
  }

 private:
  const Argument& at(int index) {
    // Values start at argument 2: with two values, index 4 gives 4 - 2 = 2, which is not below the
    // size, so it throws and the case reads "missing #4".
    if (index - 2 >= static_cast<int>(values_.size())) throw MissingArgument{index};
    return values_[index - 2];
  }

  std::vector<Argument> values_;
  std::string converted_;
};

// Folds the three ways a run can end into one string, so that a table row needs a single expected
// text. Output written before a failure is dropped: "%s %s %d" with two values gives "missing #4",
// not "a b ".
std::string format(const std::string& form, std::vector<Argument> values) {
  ListArguments arguments(std::move(values));
  std::string out;
  try {
    lua::format::format(form, arguments, out);
  } catch (const lua::format::FormatError& error) {
    return "error: " + error.message;
  } catch (const MissingArgument& missing) {
    return "missing #" + std::to_string(missing.index);
  }
  return out;
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores, or GoogleTest rejects it.
struct FormatCase {
  const char* name;
  std::string form;
  std::vector<Argument> values;
  std::string expected;
};

// GoogleTest finds this overload by argument type and uses it to show the parameter; without it a
// failure would dump the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

const double kInf = HUGE_VAL;

// Strings that contain a NUL are built with an explicit length, since a plain literal would end
// there; the 28 in "quoted" counts the NUL and "end" too. 4294967301 is 2^32 + 5, hence 5 under
// %u, while 1e30 as a double is a multiple of 2^47, so its low 32 bits are zero. The strings of
// 100 bytes and more cover a separate path: they ignore the width and keep their NULs unless a
// precision is given.
const std::vector<FormatCase> kCases = {
    {"integers",
     "%d|%5d|%-5d|%05d|%+d|% d",
     {42.0, 42.0, 42.0, 42.0, 42.0, 42.0},
     "42|   42|42   |00042|+42| 42"},
    {"truncation", "%i|%d|%d|%d", {-7.0, 3.99, -3.99, 2147483647.0}, "-7|3|-3|2147483647"},
    {"int_overflow_is_lowest", "%d|%d", {2147483648.0, -1e300}, "-2147483648|-2147483648"},
    {"int_of_nan_is_lowest", "%d", {std::nan("")}, "-2147483648"},
    {"chars", "%u|%c%c%c|%5c|%-3c.", {42.0, 76.0, 117.0, 97.0, 65.0, 66.0}, "42|Lua|    A|B  ."},
    {"char_zero_adds_nothing", "[%c]", {0.0}, "[]"},
    {"char_zero_keeps_padding_before", "[%3c]", {0.0}, "[  ]"},
    {"hex_and_octal",
     "%x|%X|%#X|%08x|%o|%#o",
     {255.0, 255.0, 255.0, 48879.0, 8.0, 8.0},
     "ff|FF|0XFF|0000beef|10|010"},
    {"unsigned_of_negative", "%u|%x", {-1.0, -2.0}, "4294967295|fffffffe"},
    {"unsigned_keeps_low_bits", "%u|%x", {4294967301.0, 1e30}, "5|0"},
    {"exponents",
     "%e|%E|%.2e|%12.4E|%-12.1e|",
     {12345.6789, 0.000123, 1.0, -5.5, 100.0},
     "1.234568e+04|1.230000E-04|1.00e+00| -5.5000E+00|1.0e+02     |"},
    {"fixed",
     "%f|%.0f|%.1f|%10.3f|%-10.2f|%+f",
     {3.14159, 2.5, 0.05, -1.0 / 3, 7.0, 1.0},
     "3.141590|2|0.1|    -0.333|7.00      |+1.000000"},
    {"general",
     "%g|%g|%g|%g|%G|%.3g|%10g|",
     {100000.0, 1000000.0, 1e-4, 1e-5, 1e-20, 3.14159, 2.5},
     "100000|1e+06|0.0001|1e-05|1E-20|3.14|       2.5|"},
    {"infinities", "%f %g %e %d", {kInf, -kInf, kInf, kInf}, "inf -inf inf -2147483648"},
    {"widest_item", "%99.99f", {0.5}, "0.5" + std::string(98, '0')},
    {"strings",
     "%s|%10s|%-10s|%.2s|%5.1s|",
     {"str", "right", "left", "trunc", "xy"},
     "str|     right|left      |tr|    x|"},
    {"number_as_string", "%s %s", {1.0, 2.5}, "1 2.5"},
    {"string_as_number", "%d", {"12"}, "12"},
    {"short_string_stops_at_nul", "[%s]", {std::string("a\0b", 3)}, "[a]"},
    {"long_string_kept_whole",
     "[%s]",
     {std::string(100, 'x') + std::string("\0y", 2)},
     "[" + std::string(100, 'x') + std::string("\0y", 2) + "]"},
    {"long_string_ignores_width",
     "[%5s]",
     {std::string(120, 'x')},
     "[" + std::string(120, 'x') + "]"},
    {"long_string_with_precision", "[%.3s]", {std::string(120, 'x')}, "[xxx]"},
    {"quoted",
     "%q",
     {std::string("he said \"hi\"\n\tand \\ left\0end", 28)},
     std::string("\"he said \\\"hi\\\"\\\n\tand \\\\ left\\000end\"")},
    {"quoted_plain_and_number", "%q %q %q", {"plain", "", 12.0}, "\"plain\" \"\" \"12\""},
    {"quoted_keeps_carriage_return", "%q", {"a\rb"}, "\"a\rb\""},
    {"quoted_ignores_width", "%10q", {"a"}, "\"a\""},
    {"percents", "100%%|%%d|%s%%%s", {"a", "b"}, "100%|%d|a%b"},
    {"no_items", "no conversions", {}, "no conversions"},
    {"extra_arguments_ignored", "%s", {"x", "extra"}, "x"},
    {"missing_number", "%d", {}, "missing #2"},
    {"missing_after_some", "%s %s %d", {"a", "b"}, "missing #4"},
    {"unknown_option", "%y", {1.0}, "error: invalid option to `format'"},
    {"length_modifier_refused", "%ld", {1.0}, "error: invalid option to `format'"},
    {"percent_at_end", "abc%", {}, "error: invalid option to `format'"},
    {"obsolete_position", "%1$d", {1.0}, "error: obsolete option (d$) to `format'"},
    {"five_flags", "%-+ #0d|", {1.0}, "+1|"},
    {"six_flags", "%-+ #0-d", {1.0}, "error: invalid format (repeated flags)"},
    {"three_digit_width", "%100d", {1.0}, "error: invalid format (width or precision too long)"},
    {"three_digit_precision",
     "%.100f",
     {1.0},
     "error: invalid format (width or precision too long)"},
    {"two_digits_each", "%12.10d", {1.0}, "  0000000001"},
    {"arguments_checked_in_order", "%d %y", {}, "missing #2"},
};

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, GivesTheTextOf50) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(format(c.form, c.values), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fractions are cut before the range matters: 2147483647.9 still fits an int, and -0.9 becomes 0
// instead of wrapping to 4294967295. As unsigned, 2^32 wraps to 0. NaN gives 0 here, although the
// table expects the lowest int for it under %d.
TEST(FormatConversions, CIntLikeThe32BitReference) {
  EXPECT_EQ(lua::format::to_c_int(-0.5), 0);
  EXPECT_EQ(lua::format::to_c_int(-2147483648.0), INT32_MIN);
  EXPECT_EQ(lua::format::to_c_int(2147483647.9), INT32_MAX);
  EXPECT_EQ(lua::format::to_c_unsigned(-0.9), 0u);
  EXPECT_EQ(lua::format::to_c_unsigned(4294967296.0), 0u);
  EXPECT_EQ(lua::format::to_c_unsigned(std::nan("")), 0u);
}

}  // namespace
