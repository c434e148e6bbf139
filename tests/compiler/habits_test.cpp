// The notes of later Lua versions' habits where the reader's buffer ends:
// the lexer looks at the bytes around a token only as far as the buffer
// holds them, so a construct that straddles a fill may go unnoted, but is
// never noted as anything else, and the compile's result and message stay
// what they are anywhere else in the file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lua/habits.h"
#include "lua/state.h"
#include "tests/compiler/compile_support.h"

namespace {

constexpr size_t READER_FILL = 16384;  // what the reader reads at a time

struct HabitCase {
  const char* name;
  std::string construct;  // a statement, after blanks that move it about
  lua::Habit habit;
  std::string text;  // the note's text
};

void PrintTo(const HabitCase& c, std::ostream* out) { *out << c.name; }

class HabitAtBufferEnd : public ::testing::TestWithParam<HabitCase> {};

// The notes of one compile, and its message.
struct Noted {
  std::vector<lua::HabitNote> notes;
  std::string message;
};

Noted compile_at(const HabitCase& c, size_t padding) {
  Compiler compiler;
  const CompileResult r = compiler.compile(std::string(padding, ' ') + c.construct + "\n");
  Noted noted{compiler.state()->habit_notes, r.message};
  return noted;
}

TEST_P(HabitAtBufferEnd, NotedOrLeftOutNeverMisnoted) {
  const HabitCase& c = GetParam();
  const Noted far = compile_at(c, 10);
  ASSERT_EQ(far.notes.size(), 1u);
  EXPECT_EQ(far.notes[0].habit, c.habit);
  EXPECT_EQ(far.notes[0].text, c.text);
  int noted = 0;
  for (size_t padding = READER_FILL - c.construct.size() - 2; padding <= READER_FILL + 2;
       ++padding) {
    const Noted near = compile_at(c, padding);
    EXPECT_EQ(near.message, far.message) << "padding " << padding;
    ASSERT_LE(near.notes.size(), 1u) << "padding " << padding;
    if (near.notes.empty()) continue;
    EXPECT_EQ(near.notes[0].habit, c.habit) << "padding " << padding;
    EXPECT_EQ(near.notes[0].text, c.text) << "padding " << padding;
    ++noted;
  }
  // Most places lie clear of the fill.
  EXPECT_GT(noted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Constructs, HabitAtBufferEnd,
    ::testing::Values(
        HabitCase{"floor_division", "x = 7 // 2", lua::Habit::floor_division, "//"},
        HabitCase{"left_shift", "x = a << 2", lua::Habit::shift, "<<"},
        HabitCase{"goto", "goto done", lua::Habit::goto_statement, "goto done"},
        HabitCase{"attribute", "local x <const> = 1", lua::Habit::attribute, "<const>"},
        HabitCase{"level_long_bracket", "x = [==[a]==]", lua::Habit::level_long_bracket, "[==["},
        HabitCase{"label", "::done::", lua::Habit::label, "::"},
        HabitCase{"level_long_comment", "--[==[\nx = 1\n]==]", lua::Habit::level_long_comment,
                  "--[==["},
        HabitCase{"hex_numeral", "x = 0x10", lua::Habit::hex_numeral, "0x10"},
        HabitCase{"hex_escape", "x = \"\\x41\"", lua::Habit::hex_escape, "\\x41"},
        HabitCase{"unicode_escape", "x = \"\\u{e9}\"", lua::Habit::unicode_escape, "\\u{e9}"},
        HabitCase{"string_method", "x = (\"a\"):rep(3)", lua::Habit::string_method, "a:rep"}),
    [](const ::testing::TestParamInfo<HabitCase>& info) { return std::string(info.param.name); });

}  // namespace
