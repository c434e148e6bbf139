// What compiled and/or/not code computes. A small runner executes the few
// instructions such code consists of, over every assignment of nil, false,
// true and 1 to the globals a, b and c, and compares x with Lua's result.
// Byte equality with the reference is not enough here: for some of these
// shapes the reference's own code computes a wrong value.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "tests/compiler/compile_support.h"
#include "lua/opcodes.h"

namespace {

enum class Value { Nil, False, True, One };

bool truthy(Value v) { return v != Value::Nil && v != Value::False; }
Value boolean(bool b) { return b ? Value::True : Value::False; }
Value lua_and(Value x, Value y) { return truthy(x) ? y : x; }
Value lua_or(Value x, Value y) { return truthy(x) ? x : y; }
Value lua_not(Value x) { return boolean(!truthy(x)); }

const char* name_of(Value v) {
  switch (v) {
    case Value::Nil:
      return "nil";
    case Value::False:
      return "false";
    case Value::True:
      return "true";
    case Value::One:
      return "1";
  }
  return "?";
}

using Globals = std::map<std::string, Value>;

std::string constant_text(const Proto* f, int index) {
  const TString* s = f->k[index].value.s;
  return std::string(getstr(s), s->len);
}

// Runs a main function made of the instructions above; false when it steps
// outside them (an instruction it does not know, a jump out of the code).
bool run(const Proto* f, Globals& globals) {
  using namespace lua;
  std::vector<Value> regs(f->maxstacksize, Value::Nil);
  auto rk = [&](int x) {
    if (x < MAXSTACK) return regs[static_cast<size_t>(x)];
    const TObject& k = f->k[x - MAXSTACK];
    return k.tt == LUA_TNUMBER ? Value::One : Value::Nil;  // the shapes use 1 and nil only
  };
  int pc = 0;
  for (int steps = 0; steps < 10000; ++steps) {
    if (pc < 0 || pc >= f->sizecode) return false;
    const Instruction i = f->code[pc++];
    const size_t a = static_cast<size_t>(getarg_A(i));
    const int b = getarg_B(i), c = getarg_C(i);
    switch (get_opcode(i)) {
      case OP_MOVE:
        regs[a] = regs[static_cast<size_t>(b)];
        break;
      case OP_LOADK:
        if (f->k[getarg_Bx(i)].value.n != 1) return false;
        regs[a] = Value::One;
        break;
      case OP_LOADBOOL:
        regs[a] = boolean(b != 0);
        if (c) ++pc;
        break;
      case OP_LOADNIL:
        for (int r = static_cast<int>(a); r <= b; ++r) regs[static_cast<size_t>(r)] = Value::Nil;
        break;
      case OP_GETGLOBAL:
        regs[a] = globals[constant_text(f, getarg_Bx(i))];
        break;
      case OP_SETGLOBAL:
        globals[constant_text(f, getarg_Bx(i))] = regs[a];
        break;
      case OP_NOT:
        regs[a] = lua_not(regs[static_cast<size_t>(b)]);
        break;
      case OP_JMP:
        pc += getarg_sBx(i);
        break;
      case OP_EQ:  // skips the jump that follows unless (B == C) is A
        if ((rk(b) == rk(c)) != (a != 0)) ++pc;
        break;
      case OP_TEST:  // takes the jump, copying B into A, when B's truth is C
        if (truthy(regs[static_cast<size_t>(b)]) == (c != 0))
          regs[a] = regs[static_cast<size_t>(b)];
        else
          ++pc;
        break;
      case OP_RETURN:
        return true;
      default:
        return false;
    }
  }
  return false;
}

struct Shape {
  const char* source;
  std::function<Value(Value, Value, Value)> value;
};

// The shapes where a TEST's value and the jumps pending to a new JMP meet.
const Shape SHAPES[] = {
    {"not b and a or true or a",
     [](Value a, Value b, Value) {
       return lua_or(lua_or(lua_and(lua_not(b), a), Value::True), a);
     }},
    {"a and b or true or c",
     [](Value a, Value b, Value c) { return lua_or(lua_or(lua_and(a, b), Value::True), c); }},
    {"a and a or false and a",
     [](Value a, Value, Value) { return lua_or(lua_and(a, a), lua_and(Value::False, a)); }},
    {"((1 or true) and true) or a",
     [](Value a, Value, Value) {
       return lua_or(lua_and(lua_or(Value::One, Value::True), Value::True), a);
     }},
    {"not (a and b) or c",
     [](Value a, Value b, Value c) { return lua_or(lua_not(lua_and(a, b)), c); }},
    {"not a or b and c",
     [](Value a, Value b, Value c) { return lua_or(lua_not(a), lua_and(b, c)); }},
    {"a or not b", [](Value a, Value b, Value) { return lua_or(a, lua_not(b)); }},
    {"(a or b) and not c",
     [](Value a, Value b, Value c) { return lua_and(lua_or(a, b), lua_not(c)); }},
    {"not not (a or b) and c",
     [](Value a, Value b, Value c) { return lua_and(lua_not(lua_not(lua_or(a, b))), c); }},
    {"a and (b or nil) or c and false",
     [](Value a, Value b, Value c) {
       return lua_or(lua_and(a, lua_or(b, Value::Nil)), lua_and(c, Value::False));
     }},
    {"not (a == b) and c or a",
     [](Value a, Value b, Value c) { return lua_or(lua_and(boolean(a != b), c), a); }},
    {"a == 1 or b and not c",
     [](Value a, Value b, Value c) {
       return lua_or(boolean(a == Value::One), lua_and(b, lua_not(c)));
     }},
};

// How each shape is used: its value, as a condition, in a local, negated.
struct Context {
  const char* name;
  std::string (*source)(const std::string& e);
  Value (*value)(Value e);
};

const Context CONTEXTS[] = {
    {"global", [](const std::string& e) { return "x = " + e; }, [](Value v) { return v; }},
    {"condition",
     [](const std::string& e) { return "if " + e + " then x = true else x = false end"; },
     [](Value v) { return boolean(truthy(v)); }},
    {"new local", [](const std::string& e) { return "local y = " + e + "\nx = y"; },
     [](Value v) { return v; }},
    {"old local", [](const std::string& e) { return "local y, z = 1, 1\ny = " + e + "\nx = y"; },
     [](Value v) { return v; }},
    {"negated", [](const std::string& e) { return "x = not (" + e + ")"; }, lua_not},
};

TEST(AndOrValues, EveryShapeComputesLuasValueInEveryContext) {
  const Value values[] = {Value::Nil, Value::False, Value::True, Value::One};
  Compiler compiler;
  for (const Shape& shape : SHAPES) {
    for (const Context& context : CONTEXTS) {
      const std::string source = context.source(shape.source);
      const CompileResult r = compiler.compile(source);
      ASSERT_EQ(r.status, 0) << r.message;
      for (Value a : values) {
        for (Value b : values) {
          for (Value c : values) {
            Globals globals{{"a", a}, {"b", b}, {"c", c}};
            ASSERT_TRUE(run(r.main, globals)) << source;
            const Value expected = context.value(shape.value(a, b, c));
            EXPECT_EQ(globals["x"], expected)
                << source << "\n  with a = " << name_of(a) << ", b = " << name_of(b)
                << ", c = " << name_of(c) << ": got " << name_of(globals["x"]) << ", expected "
                << name_of(expected);
          }
        }
      }
    }
  }
}

}  // namespace
