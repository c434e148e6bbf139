// The code check, rule by rule: for each rule the case just inside the limit
// loads and the case just past it is refused with "bad code".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/loader/chunk_builder.h"
#include "tests/loader/load_support.h"

using namespace chunk_test;

namespace {

// RETURN with B 1 hands back no values. Code has to end in a RETURN, so most cases below close
// with this one and vary what comes before it.
constexpr uint32_t R = RETURN_NOTHING;
// Operands below 250 name registers. With the subject's three constants, K(2) = 252 is the last
// sound operand and K(3) = 253 the first past the end.
constexpr uint32_t K(uint32_t index) { return 250 + index; }  // B or C naming a constant

// The function under test: 8 registers, one upvalue, the constants 1, "g"
// and nil, and one nested function that has one upvalue.
Function subject() {
  // One upvalue here means that a CLOSURE of this function must be followed by a MOVE or GETUPVAL
  // that says where the upvalue comes from; the closure cases rely on it.
  Function inner;
  inner.nups = 1;
  inner.code = {abc(GETUPVAL, 0, 0, 0), abc(RETURN, 0, 2, 0)};

  Function f;
  f.line_defined = 1;
  f.nups = 1;
  f.upvalue_names = {"u"};
  // Registers 0 to 7 exist, so in the code cases 7 is the last sound register and 8 the first past
  // the stack.
  f.maxstacksize = 8;
  // The order matters, as the cases pick constants by index: 0 is a number, 1 the only string and
  // so the only one that can name a global, 2 is nil.
  f.constants = {{3, 1, {}}, {4, 0, "g"}, {0, 0, {}}};
  f.nested = {inner};
  return f;
}

// A main function that creates the subject as a closure, as a compiler would.
Function main_around(const Function& f) {
  // The subject can't be the chunk's main function itself: it has an upvalue, and a main function
  // with upvalues is refused with the very message the cases look for.
  Function main;
  main.maxstacksize = 1;
  main.code = {abx(CLOSURE, 0, 0)};
  // The count is read from the function as the case changed it, so a case that sets nups to 2 gets
  // two MOVEs and this wrapper stays sound.
  for (int i = 0; i < f.nups; ++i) main.code.push_back(abc(MOVE, 0, 0, 0));
  main.code.push_back(R);
  main.nested = {f};
  return main;
}

// Each case takes the same path: a changed subject is wrapped by main_around, written to bytes by
// build_chunk, loaded, and judged by the resulting message. The wrapper has to be sound by itself,
// since a fault in it would look like a fault in the subject.
class CodeCheckTest : public ::testing::Test {
 protected:
  // Gives an empty string when the chunk loads and the loader's message otherwise; a null function
  // in the outcome marks the refusal.
  std::string verdict(const Function& f) {
    const LoadOutcome outcome = load_bytes(state_.get(), build_chunk(main_around(f)).bytes);
    return outcome.f ? "" : outcome.message;
  }
  lua::StateGuard state_;
};

// The rules share this one message, so a refused case does not show which rule caught it. A new
// case should therefore break a single rule and, where possible, have a sound neighbour that
// differs only in the value at the limit.
const char* const BAD = "bad code in case.lua";

struct CodeCase {
  const char* what;
  std::vector<uint32_t> code;
  bool sound;
};

// Some limits worked out for the 8 registers. CALL 0 8 9 passes B - 1 = 7 arguments in registers 1
// to 7 and takes C - 1 = 8 results in 0 to 7. RETURN 6 3 returns registers 6 and 7. SETLIST with
// Bx 6 stores 6 % 32 + 1 = 7 values from registers 1 to 7, and Bx 38 again gives 7. A jump counts
// from the next instruction, so at index 0 an offset of 1 lands on index 2. C 0 in a CALL leaves
// the number of results open, and the next instruction must take them.
const CodeCase CODE_CASES[] = {
    // Registers
    {"MOVE into the last register", {abc(MOVE, 7, 0, 0), R}, true},
    {"MOVE into the first register past the stack", {abc(MOVE, 8, 0, 0), R}, false},
    {"MOVE from past the stack", {abc(MOVE, 0, 8, 0), R}, false},
    {"UNM from past the stack", {abc(UNM, 0, 8, 0), R}, false},
    {"NOT into past the stack", {abc(NOT, 8, 0, 0), R}, false},
    {"LOADNIL through the last register", {abc(LOADNIL, 0, 7, 0), R}, true},
    {"LOADNIL through past the stack", {abc(LOADNIL, 0, 8, 0), R}, false},
    {"NEWTABLE sizes are no registers", {abc(NEWTABLE, 7, 511, 511), R}, true},
    {"NEWTABLE into past the stack", {abc(NEWTABLE, 8, 0, 0), R}, false},
    {"CLOSE of the last register", {abc(CLOSE, 7, 0, 0), R}, true},
    {"CLOSE past the stack", {abc(CLOSE, 8, 0, 0), R}, false},
    // Constants
    {"LOADK of the last constant", {abx(LOADK, 0, 2), R}, true},
    {"LOADK past the constants", {abx(LOADK, 0, 3), R}, false},
    {"LOADK into past the stack", {abx(LOADK, 8, 0), R}, false},
    {"GETGLOBAL named by a string", {abx(GETGLOBAL, 7, 1), R}, true},
    {"GETGLOBAL named by a number", {abx(GETGLOBAL, 0, 0), R}, false},
    {"SETGLOBAL named by nil", {abx(SETGLOBAL, 0, 2), R}, false},
    {"SETGLOBAL named past the constants", {abx(SETGLOBAL, 0, 3), R}, false},
    {"SETGLOBAL from past the stack", {abx(SETGLOBAL, 8, 1), R}, false},
    {"GETTABLE with a constant key", {abc(GETTABLE, 0, 7, K(2)), R}, true},
    {"GETTABLE with a key past the constants", {abc(GETTABLE, 0, 1, K(3)), R}, false},
    {"GETTABLE of a table past the stack", {abc(GETTABLE, 0, 8, 0), R}, false},
    {"GETTABLE of a constant as table", {abc(GETTABLE, 0, K(0), 0), R}, false},
    {"SETTABLE with constant key and value", {abc(SETTABLE, 7, K(1), K(2)), R}, true},
    {"SETTABLE with a key past the constants", {abc(SETTABLE, 0, K(3), 0), R}, false},
    {"SETTABLE of a table past the stack", {abc(SETTABLE, 8, 0, 0), R}, false},
    {"DIV of two constants", {abc(DIV, 7, K(0), K(0)), R}, true},
    {"ADD of a register past the stack", {abc(ADD, 0, 8, 0), R}, false},
    {"POW of a constant past the constants", {abc(POW, 0, 0, K(3)), R}, false},
    {"SELF into the last two registers", {abc(SELF, 6, 7, K(1)), R}, true},
    {"SELF whose second register is past the stack", {abc(SELF, 7, 0, K(1)), R}, false},
    {"SELF with a key past the constants", {abc(SELF, 0, 0, K(3)), R}, false},
    {"CONCAT of the last two registers", {abc(CONCAT, 0, 6, 7), R}, true},
    {"CONCAT of a single register", {abc(CONCAT, 0, 7, 7), R}, false},
    {"CONCAT backwards", {abc(CONCAT, 0, 5, 4), R}, false},
    {"CONCAT through past the stack", {abc(CONCAT, 0, 6, 8), R}, false},
    // Upvalues
    {"GETUPVAL of the upvalue", {abc(GETUPVAL, 7, 0, 0), R}, true},
    {"GETUPVAL past the upvalues", {abc(GETUPVAL, 0, 1, 0), R}, false},
    {"SETUPVAL past the upvalues", {abc(SETUPVAL, 0, 1, 0), R}, false},
    {"SETUPVAL from past the stack", {abc(SETUPVAL, 8, 0, 0), R}, false},
    // Jumps
    {"JMP to the last instruction", {asbx(JMP, 0, 1), abc(MOVE, 0, 0, 0), R}, true},
    {"JMP to itself", {asbx(JMP, 0, -1), R}, true},
    {"JMP past the end", {asbx(JMP, 0, 2), abc(MOVE, 0, 0, 0), R}, false},
    {"JMP before the start", {asbx(JMP, 0, -2), R}, false},
    {"JMP whose unused A is the last register", {asbx(JMP, 7, 0), R}, true},
    {"JMP whose unused A is past the stack", {asbx(JMP, 8, 0), R}, false},
    {"FORLOOP with its three registers", {asbx(FORLOOP, 5, -1), R}, true},
    {"FORLOOP whose step is past the stack", {asbx(FORLOOP, 6, -1), R}, false},
    {"FORLOOP jumping past the end", {asbx(FORLOOP, 0, 1), R}, false},
    {"TFORPREP with its two registers", {asbx(TFORPREP, 6, 0), R}, true},
    {"TFORPREP whose second register is past the stack", {asbx(TFORPREP, 7, 0), R}, false},
    {"TFORPREP jumping past the end", {asbx(TFORPREP, 0, 1), R}, false},
    // Tests and skips
    {"EQ followed by its jump", {abc(EQ, 0, 0, K(0)), asbx(JMP, 0, 0), R}, true},
    {"EQ whose flag A is 1", {abc(EQ, 1, 0, 0), asbx(JMP, 0, 0), R}, true},
    {"EQ whose flag A is past the stack", {abc(EQ, 8, 0, 0), asbx(JMP, 0, 0), R}, false},
    {"LT whose flag A is past the stack", {abc(LT, 255, 0, 0), asbx(JMP, 0, 0), R}, false},
    {"LE whose flag A is past the stack", {abc(LE, 8, 0, 0), asbx(JMP, 0, 0), R}, false},
    {"LE followed by no jump", {abc(LE, 0, 0, 0), abc(MOVE, 0, 0, 0), R}, false},
    {"EQ right before the last instruction", {abc(EQ, 0, 0, 0), R}, false},
    {"EQ of a constant past the constants", {abc(EQ, 0, K(3), 0), asbx(JMP, 0, 0), R}, false},
    {"TEST followed by its jump", {abc(TEST, 7, 7, 1), asbx(JMP, 0, 0), R}, true},
    {"TEST of a register past the stack", {abc(TEST, 0, 8, 0), asbx(JMP, 0, 0), R}, false},
    {"TFORLOOP with room for its call", {abc(TFORLOOP, 0, 0, 2), asbx(JMP, 0, -2), R}, true},
    {"TFORLOOP without room for its call", {abc(TFORLOOP, 0, 0, 3), asbx(JMP, 0, -2), R}, false},
    {"TFORLOOP followed by no jump", {abc(TFORLOOP, 0, 0, 0), abc(MOVE, 0, 0, 0), R}, false},
    // B of a TFORLOOP is read as a jump from the next instruction.
    {"TFORLOOP whose B reaches the last instruction",
     {abc(TFORLOOP, 0, 1, 0), asbx(JMP, 0, -2), R},
     true},
    {"TFORLOOP whose B reaches past the end", {abc(TFORLOOP, 0, 2, 0), asbx(JMP, 0, -2), R}, false},
    {"LOADBOOL skipping to an instruction",
     {abc(LOADBOOL, 0, 1, 1), abc(LOADBOOL, 0, 0, 0), R},
     true},
    {"LOADBOOL skipping past the end", {abc(LOADBOOL, 0, 1, 1), R}, false},
    // Calls and returns
    {"CALL with arguments and results up to the last register", {abc(CALL, 0, 8, 9), R}, true},
    {"CALL with arguments past the stack", {abc(CALL, 0, 9, 1), R}, false},
    {"CALL with results past the stack", {abc(CALL, 0, 1, 10), R}, false},
    {"CALL of a function past the stack", {abc(CALL, 8, 1, 1), R}, false},
    {"open CALL taken by a CALL", {abc(CALL, 0, 1, 0), abc(CALL, 0, 0, 1), R}, true},
    {"open CALL taken by a RETURN", {abc(CALL, 1, 1, 0), abc(RETURN, 0, 0, 0), R}, true},
    {"open CALL taken by SETLISTO", {abc(CALL, 1, 1, 0), abx(SETLISTO, 0, 0), R}, true},
    {"open TAILCALL taken by a RETURN", {abc(TAILCALL, 0, 1, 0), abc(RETURN, 0, 0, 0), R}, true},
    {"open CALL followed by a fixed CALL", {abc(CALL, 0, 1, 0), abc(CALL, 0, 1, 1), R}, false},
    {"open CALL followed by a MOVE", {abc(CALL, 0, 1, 0), abc(MOVE, 0, 0, 0), R}, false},
    {"open CALL followed by a fixed RETURN", {abc(CALL, 0, 1, 0), abc(RETURN, 0, 2, 0)}, false},
    {"RETURN up to the last register", {abc(RETURN, 6, 3, 0)}, true},
    {"RETURN past the stack", {abc(RETURN, 7, 3, 0)}, false},
    {"RETURN of nothing from the last register", {abc(RETURN, 7, 1, 0)}, true},
    {"RETURN of nothing from past the stack", {abc(RETURN, 8, 1, 0)}, false},
    {"open RETURN from past the stack", {abc(RETURN, 8, 0, 0)}, false},
    {"SETLIST up to the last register", {abx(SETLIST, 0, 6), R}, true},
    {"SETLIST past the stack", {abx(SETLIST, 0, 7), R}, false},
    {"SETLIST of a later flush", {abx(SETLIST, 0, 32 + 6), R}, true},
    {"SETLISTO of a table past the stack", {abx(SETLISTO, 8, 0), R}, false},
    // Closures
    {"CLOSURE with its MOVE", {abx(CLOSURE, 0, 0), abc(MOVE, 0, 7, 0), R}, true},
    {"CLOSURE with its GETUPVAL", {abx(CLOSURE, 7, 0), abc(GETUPVAL, 0, 0, 0), R}, true},
    {"CLOSURE without the upvalue's instruction", {abx(CLOSURE, 0, 0), R}, false},
    {"CLOSURE followed by another instruction",
     {abx(CLOSURE, 0, 0), abc(LOADNIL, 0, 0, 0), R},
     false},
    {"CLOSURE of a function that is not there", {abx(CLOSURE, 0, 1), abc(MOVE, 0, 0, 0), R}, false},
    {"CLOSURE into past the stack", {abx(CLOSURE, 8, 0), abc(MOVE, 0, 0, 0), R}, false},
    {"CLOSURE whose MOVE reads past the stack", {abx(CLOSURE, 0, 0), abc(MOVE, 0, 8, 0), R}, false},
    {"CLOSURE whose GETUPVAL is past the upvalues",
     {abx(CLOSURE, 0, 0), abc(GETUPVAL, 0, 1, 0), R},
     false},
    // The instruction set and the end of the code
    {"opcode 35", {35, R}, false},
    {"opcode 63", {63 | abc(0, 1, 2, 3), R}, false},
    {"only a RETURN", {R}, true},
    {"no RETURN at the end", {abc(MOVE, 0, 0, 0)}, false},
    {"no code at all", {}, false},
};

TEST_F(CodeCheckTest, InstructionRules) {
  for (const CodeCase& c : CODE_CASES) {
    // A fresh subject per case keeps one case's code from reaching the next. It has no line
    // information, so code of any length gets past the rule on line counts.
    Function f = subject();
    f.code = c.code;
    EXPECT_EQ(verdict(f), c.sound ? "" : BAD) << c.what;
  }
}

// Cases on a function's sizes and tables instead of its instructions. The change edits a fresh
// subject in place.
struct TableCase {
  const char* what;
  std::function<void(Function&)> change;
  bool sound;
};

TEST_F(CodeCheckTest, TableRules) {
  // The bound of 250 registers fits the operand encoding: 250 in B or C already names constant 0,
  // so a register 250 could not be named there.
  const TableCase cases[] = {
      {"250 registers", [](Function& f) { f.maxstacksize = 250; }, true},
      {"251 registers", [](Function& f) { f.maxstacksize = 251; }, false},
      {"parameters fill the registers", [](Function& f) { f.numparams = 8; }, true},
      {"parameters and vararg table fill the registers",
       [](Function& f) {
         // The vararg table takes one register after the parameters: 7 + 1 = 8 just fits, while 8
         // + 1 = 9 in the next case does not.
         f.numparams = 7;
         f.is_vararg = 1;
       },
       true},
      {"vararg table past the registers",
       [](Function& f) {
         f.numparams = 8;
         f.is_vararg = 1;
       },
       false},
      {"parameters past the registers", [](Function& f) { f.numparams = 9; }, false},
      {"one line per instruction",
       [](Function& f) {
         f.code = {abc(MOVE, 0, 0, 0), R};
         f.lineinfo = {1, 2};
       },
       true},
      {"one line more than instructions",
       [](Function& f) {
         f.code = {abc(MOVE, 0, 0, 0), R};
         f.lineinfo = {1, 2, 3};
       },
       false},
      {"one line fewer than instructions",
       [](Function& f) {
         // With a single instruction, one line fewer would be an empty table, which loads as
         // absent line information; two instructions make it 1 against 2.
         f.code = {abc(MOVE, 0, 0, 0), R};
         f.lineinfo = {1};
       },
       false},
      {"an upvalue without its name",
       [](Function& f) {
         // Two names are still counted, the second being absent, so the count check passes and
         // only the missing name is left to refuse.
         f.nups = 2;
         f.upvalue_names = {"u", std::nullopt};
       },
       false},
      {"a string constant without its string", [](Function& f) { f.constants[1].text.reset(); },
       false},
      {"an empty string constant", [](Function& f) { f.constants[1].text = ""; }, true},
  };
  for (const TableCase& c : cases) {
    Function f = subject();
    // The change has to come before verdict(), which wraps and writes the function as it then
    // stands. In the two string cases, reset() leaves the constant with no text at all, while ""
    // is text of length 0 and is sound.
    c.change(f);
    EXPECT_EQ(verdict(f), c.sound ? "" : BAD) << c.what;
  }
}

}  // namespace
