// The compile limits at their exact boundaries, and the chunk buffer.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/compiler/compile_support.h"
#include "driver/chunk.h"

namespace {

std::string repeat(const std::string& piece, int count) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// "{a0 = 1, a1 = 1, ...}" with count name-keyed fields.
std::string named_fields(int count) {
  std::string out = "t = {";
  // The comma after the last field stays, as a constructor may end in one: a count of 2 gives "t =
  // {a0 = 1, a1 = 1, }".
  for (int i = 0; i < count; ++i) out += 'a' + std::to_string(i) + " = 1, ";
  return out + "}";
}

TEST(LineLimit, At32766NewlinesTheSourceLoads) {
  Compiler c;
  EXPECT_EQ(c.compile(repeat("x = 1\n", 32766)).status, 0);
}

TEST(LineLimit, The32767thNewlineFailsAtLine32768) {
  Compiler c;
  CompileResult r = c.compile(repeat("x = 1\n", 32767));
  EXPECT_EQ(r.message, "t.lua:32768: too many lines in a chunk (limit=32767) near `1'");
}

TEST(LineLimit, NewlinesInsideStringsAndCommentsCount) {
  Compiler c;
  EXPECT_EQ(c.compile("x = [[" + repeat("\n", 32766) + "]]").status, 0);
  CompileResult r = c.compile("-- comment" + repeat("\n", 32767));
  // Only the line and the limit are compared here; which token the message names is left to the
  // next test.
  EXPECT_NE(r.message.find("t.lua:32768: too many lines in a chunk (limit=32767)"),
            std::string::npos)
      << r.message;
}

TEST(LineLimit, BeforeTheFirstTokenTheMessageNamesTheTokenBefore) {
  const std::string blank_lines = repeat("\n", 32767);
  const std::string message = "t.lua:32768: too many lines in a chunk (limit=32767) near `";
  Compiler c;
  // In the first source there is no token before: an empty text.
  EXPECT_EQ(c.compile(blank_lines).message, message + "'");
  // This must run on the same Compiler: the state carries its last token, <eof>, into the next
  // compile, where a new one would show the empty text again.
  EXPECT_EQ(c.compile("x = 1").status, 0);
  // In a later one it is the end of the source before.
  EXPECT_EQ(c.compile(blank_lines).message, message + "<eof>'");
}

TEST(LineLimit, A32767LineSourceWithoutFinalNewlineLoads) {
  Compiler c;
  EXPECT_EQ(c.compile(repeat("x = 1\n", 32766) + "x = 1").status, 0);
}

TEST(ConstructorLimit, NameKeyedFields) {
  Compiler c;
  // The message's limit is one less than the number of fields that fit: a0 to a32767 are 32768
  // fields and load, and the next one, a32768, is refused.
  EXPECT_EQ(c.compile(named_fields(32768)).status, 0);
  CompileResult r = c.compile(named_fields(32769));
  EXPECT_EQ(r.message, "t.lua:1: too many items in a constructor (limit=32767) near `a32768'");
}

TEST(ConstructorLimit, BracketedKeysAndListItemsDoNotCount) {
  Compiler c;
  std::string keys = "t = {";
  // Appended piece by piece: GCC 12 warns (-Wrestrict, falsely) about "[" + std::string.
  for (int i = 0; i < 40000; ++i) {
    keys += '[';
    keys += std::to_string(i);
    keys += "] = 1, ";
  }
  // 40000 is well past the 32768 name-keyed fields that fit, so either source would fail if its
  // items were counted the same way.
  EXPECT_EQ(c.compile(keys + "}").status, 0);
  EXPECT_EQ(c.compile("t = {" + repeat("1, ", 40000) + "}").status, 0);
}

TEST(FunctionLimits, Parameters) {
  Compiler c;
  auto params = [](int n) {
    std::string s = "function f(";
    for (int i = 0; i < n; ++i) s += (i ? ", p" : "p") + std::to_string(i);
    return s + ") end";
  };
  EXPECT_EQ(c.compile(params(100)).status, 0);
  EXPECT_EQ(c.compile(params(101)).message, "t.lua:1: too many parameters (limit=100) near `)'");
}

TEST(FunctionLimits, LocalVariables) {
  Compiler c;
  auto locals = [](int n) {
    std::string s;
    // One declaration to a line, so that the line in the message is also the number of the
    // variable that was one too many.
    for (int i = 0; i < n; ++i) s += "local v" + std::to_string(i) + " = 1\n";
    return s;
  };
  EXPECT_EQ(c.compile(locals(200)).status, 0);
  EXPECT_EQ(c.compile(locals(201)).message,
            "t.lua:201: too many local variables (limit=200) near `='");
}

TEST(FunctionLimits, Registers) {
  Compiler c;
  auto call = [](int args) {
    std::string s = "f(";
    for (int i = 0; i < args; ++i) s += (i ? ", " : "") + std::to_string(i);
    return s + ")";
  };
  // The function and 248 arguments take registers 0 to 248.
  CompileResult ok = c.compile(call(248));
  ASSERT_EQ(ok.status, 0) << ok.message;
  // maxstacksize is a number of registers, not the highest index, hence 249 for registers 0 to
  // 248.
  EXPECT_EQ(ok.main->maxstacksize, 249);
  EXPECT_EQ(c.compile(call(249)).message,
            "t.lua:1: function or expression too complex near `<eof>'");
}

TEST(FunctionLimits, ConstantTable) {
  Compiler c;
  // "x" and then one number per assignment.
  auto assignments = [](int numbers) {
    std::string s;
    s.reserve(static_cast<size_t>(numbers) * 10);
    // Each number is new and so takes a constant, while x is shared. A newline after every 20th
    // assignment keeps the source at some 13100 lines; with one per line it would hit the line
    // limit long before the constant table was full.
    for (int i = 0; i < numbers; ++i) s += "x=" + std::to_string(i) + (i % 20 == 19 ? "\n" : " ");
    return s;
  };
  CompileResult full = c.compile(assignments(262142));
  ASSERT_EQ(full.status, 0) << full.message;
  EXPECT_EQ(full.main->sizek, 262143);
  // Unlike the other limits, this message carries no file name, line or token.
  EXPECT_EQ(c.compile(assignments(262143)).message, "constant table overflow");
}

TEST(FunctionLimits, WhileConditionSize) {
  const std::string too_complex = "t.lua:1: `while' condition too complex near `do'";
  // 32 globals tested in turn take 96 instructions; the last operand adds
  // its own: GETGLOBAL, GETTABLE (one per field), TEST, JMP.
  auto condition = [](const char* last) {
    std::string s = "while ";
    for (int i = 0; i < 32; ++i) s += 'a' + std::to_string(i) + " and ";
    return s + last + " do end";
  };
  Compiler c;
  EXPECT_EQ(c.compile("while a and b do end").status, 0);
  CompileResult at_limit = c.compile(condition("x.y"));  // 100 instructions
  ASSERT_EQ(at_limit.status, 0) << at_limit.message;
  // The jump to the condition, the condition after the empty body, RETURN.
  EXPECT_EQ(at_limit.main->sizecode, 1 + 100 + 1);
  EXPECT_EQ(c.compile(condition("x.y.z")).message, too_complex);  // 101
  // The limit is on instructions, not on operands of `and': each a.b.c takes a GETGLOBAL and two
  // GETTABLEs, so 60 of them make 180 before any addition.
  EXPECT_EQ(c.compile("while " + repeat("a.b.c + ", 60) + "1 do end").message, too_complex);
}

// Each shape nests count times around "1"; with the main chunk and the
// expression of the assignment, 198 make 200 syntax levels, the most allowed.
struct LevelCase {
  const char* shape;
  const char* open;
  const char* close;
};

class SyntaxLevels : public ::testing::TestWithParam<LevelCase> {
 protected:
  static std::string nested(const LevelCase& c, int count) {
    // Blocks are statements and cannot stand behind "x = ", so for them the assignment goes
    // innermost: a count of 2 gives "do do x = 1 end end", but "x = ((1))" for parentheses. The
    // string_view makes == compare the text; on two const char* it would compare addresses.
    return std::string(std::string_view(c.open) == "do " ? "" : "x = ") + repeat(c.open, count) +
           (std::string_view(c.open) == "do " ? "x = 1" : "1") + repeat(c.close, count);
  }
};

TEST_P(SyntaxLevels, TwoHundredAreAllowedAndNoMore) {
  Compiler c;
  const CompileResult at_limit = c.compile(nested(GetParam(), 198));
  EXPECT_EQ(at_limit.status, 0) << at_limit.message;
  EXPECT_EQ(c.compile(nested(GetParam(), 199)).message, "t.lua:1: too many syntax levels near `1'");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SyntaxLevels,
    ::testing::Values(LevelCase{"blocks", "do ", " end"}, LevelCase{"parentheses", "(", ")"},
                      LevelCase{"constructors", "{", "}"}, LevelCase{"call_arguments", "f(", ")"}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.shape); });

// Chunks of the given size, from a program holding one string constant.
class ChunkBuffer : public ::testing::Test {
 protected:
  std::string program_of_size(size_t target) {
    Compiler c;
    CompileResult probe = c.compile("local s = \"x\"");
    // EXPECT, since an ASSERT returns without a value and so cannot be used in a function that
    // returns a string.
    EXPECT_EQ(probe.status, 0);
    // The size of the chunk without the string's single x. Each further x adds one byte, so target
    // - base of them give exactly target: with a base of 100, a target of 500 takes 400. The
    // target must not be below base, as the unsigned difference would wrap round.
    const size_t base = dump_chunk(probe.main) - 1;
    return "local s = \"" + std::string(target - base, 'x') + "\"";
  }
};

TEST_F(ChunkBuffer, ExactlyFullIsAccepted) {
  Compiler c;
  CompileResult r = c.compile(program_of_size(CHUNK_BUFFER_SIZE));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(dump_chunk(r.main), CHUNK_BUFFER_SIZE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk_buffer), 4), "\x1bLua");
}

TEST_F(ChunkBuffer, OneByteMoreEndsTheRun) {
  const std::string text = program_of_size(CHUNK_BUFFER_SIZE + 1);
  // The block runs in a child process, so that ending the run does not end the tests. Should the
  // compile fail or dump_chunk return, the child leaves with code 0 and the test fails, since it
  // wants code 1 and the message on standard error.
  EXPECT_EXIT(
      {
        Compiler c;
        CompileResult r = c.compile(text);
        if (r.status == 0) dump_chunk(r.main);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "drel2c: compiled chunk too large");
}

}  // namespace
