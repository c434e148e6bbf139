// Lexical rules: numerals, strings, long strings, comments, line counting and
// what the error messages show of the token they stop at.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/compiler/compile_support.h"

namespace {

struct LexCase {
  const char* name;
  // A std::string rather than a const char*, because a source may hold a zero byte: the
  // nul_character row passes the length 5, without which the text would end before that byte.
  std::string source;
  std::string error;  // empty: the source must compile
};

// Names the case where the tests are listed, instead of its bytes.
void PrintTo(const LexCase& c, std::ostream* out) { *out << c.name; }

class LexerTest : public ::testing::TestWithParam<LexCase> {};

// Each row gets a Compiler of its own, so nothing left by one source can show in the message of
// another. Messages are compared whole, with compile()'s default t.lua as the file name.
TEST_P(LexerTest, MessageOrSuccess) {
  const LexCase& c = GetParam();
  Compiler compiler;
  CompileResult r = compiler.compile(c.source);
  if (c.error.empty()) {
    EXPECT_EQ(r.status, 0) << r.message;
  } else {
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.message, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LexerTest,
    ::testing::Values(
        LexCase{"exponent_without_digits", "x = 1e", "t.lua:1: malformed number near `1e'"},
        LexCase{"exponent_sign_without_digits", "x = 2e+", "t.lua:1: malformed number near `2e+'"},
        LexCase{"numeral_then_concat", "x = 3..2",
                "t.lua:1: ambiguous syntax (decimal point x string concatenation) near `3..'"},
        LexCase{"second_decimal_point_starts_a_numeral", "x = 1.2.3",
                "t.lua:1: unexpected symbol near `.3'"},
        LexCase{"leading_dot", "x = .5", ""}, LexCase{"leading_zero", "x = 08", ""},
        LexCase{"hex_is_a_zero_then_a_name", "x = 0x1A", "t.lua:1: `=' expected near `<eof>'"},
        LexCase{"decimal_escape_too_large", "x = 'a\\300'",
                "t.lua:1: escape sequence too large near `'a'"},
        LexCase{"decimal_escape_of_255", "x = '\\255'", ""},
        LexCase{"decimal_escape_of_256", "x = \"\\256\"",
                "t.lua:1: escape sequence too large near `\"'"},
        LexCase{"escaped_newline", "x = 'a\\\nb'\ny = ", "t.lua:3: unexpected symbol near `<eof>'"},
        LexCase{"newline_in_string", "x = 'abc\ny'", "t.lua:1: unfinished string near `'abc'"},
        LexCase{"end_in_string", "x = \"abc", "t.lua:1: unfinished string near `<eof>'"},
        LexCase{"string_token_in_message", "x = 'abc' 'def'",
                "t.lua:1: unexpected symbol near `'def''"},
        LexCase{"number_token_in_message", "x = 1 2", "t.lua:1: unexpected symbol near `2'"},
        LexCase{"long_string_nests",
                "x = [[a [[b]] c]] y = ", "t.lua:1: unexpected symbol near `<eof>'"},
        LexCase{"long_string_counts_lines",
                "x = [[\na\nb]] y = ", "t.lua:3: unexpected symbol near `<eof>'"},
        LexCase{"unfinished_long_string", "x = [[a\n",
                "t.lua:2: unfinished long string near `<eof>'"},
        LexCase{"long_comment", "--[[ a\nb ]] x = ", "t.lua:2: unexpected symbol near `<eof>'"},
        LexCase{"short_comment_after_bracket", "--[ x = \ny = 1", ""},
        LexCase{"first_line_skipped",
                "#!/usr/bin/lua x = = =\nx = ", "t.lua:2: unexpected symbol near `<eof>'"},
        LexCase{"carriage_return_is_blank",
                "x = 1\r\r\ny = ", "t.lua:2: unexpected symbol near `<eof>'"},
        LexCase{"control_character", "x = \x7f", "t.lua:1: invalid control char near `char(127)'"},
        LexCase{"nul_character", std::string("x = \0", 5),
                "t.lua:1: invalid control char near `char(0)'"},
        LexCase{"high_byte_is_a_symbol", "x = \x80", "t.lua:1: unexpected symbol near `\x80'"},
        LexCase{"dots_are_not_an_expression", "x = ...", "t.lua:1: unexpected symbol near `...'"},
        LexCase{"name_in_message", "x = y z w", "t.lua:1: `=' expected near `w'"},
        LexCase{"reserved_word_in_message", "x = = 1", "t.lua:1: unexpected symbol near `='"}),
    [](const ::testing::TestParamInfo<LexCase>& info) { return std::string(info.param.name); });

TEST(LexerValues, NumbersAndStringsAsConstants) {
  Compiler compiler;
  // The newline right after the opening brackets is dropped from the value. In the quoted string
  // \066 is B, and \0677 is \067, which is C, followed by the character 7.
  CompileResult r = compiler.compile("a = 1.5e+3 b = .25 c = 'A\\066\\0677' d = [[\nline]]");
  ASSERT_EQ(r.status, 0) << r.message;
  const Proto* f = r.main;
  // Neither lambda checks its index or the constant's type, so the table's size is asserted before
  // the first call.
  auto number = [f](int i) { return f->k[i].value.n; };
  // Built with the stored length, so that a zero byte would not cut the text short.
  auto text = [f](int i) { return std::string(getstr(f->k[i].value.s), f->k[i].value.s->len); };
  // Constants in order of first use: a, 1500, b, 0.25, c, "ABC7", d, "line".
  ASSERT_EQ(f->sizek, 8);
  EXPECT_EQ(number(1), 1500.0);
  EXPECT_EQ(number(3), 0.25);
  EXPECT_EQ(text(5), "ABC7");
  EXPECT_EQ(text(7), "line");
}

TEST(LexerValues, StringWithEmbeddedZero) {
  Compiler compiler;
  CompileResult r = compiler.compile("a = 'x\\0y'");
  ASSERT_EQ(r.status, 0) << r.message;
  // x, the zero byte and y: strlen would give 1. k[0] is the name a.
  EXPECT_EQ(r.main->k[1].value.s->len, 3u);
}

TEST(LexerValues, DecimalEscapeOf255IsOneByte) {
  Compiler compiler;
  CompileResult r = compiler.compile("a = '\\255\\0255'");
  ASSERT_EQ(r.status, 0) << r.message;
  // At most three digits: "\0255" is byte 25 and the character 5.
  EXPECT_EQ(std::string(getstr(r.main->k[1].value.s), r.main->k[1].value.s->len), "\xff\x19"
                                                                                  "5");
}

TEST(LexerMessages, LongFileNameKeepsItsEnd) {
  Compiler compiler;
  const std::string name = std::string(76, 'n') + ".lua";  // 80 characters
  CompileResult r = compiler.compile("x = = 1", name);
  // The first 8 of the 80 characters are cut; the last 72, which are 68 times n and then .lua,
  // follow the three dots.
  EXPECT_EQ(r.message, "..." + name.substr(name.size() - 72) + ":1: unexpected symbol near `='");
}

}  // namespace
