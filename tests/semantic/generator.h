// Random statements of and/or/not and comparisons over nil, false, true and
// numbers, and locals, globals and upvalues holding them, in every context
// that takes a value or a condition. Each statement is one line of Lua that
// sets up its own variables and prints its results on lines that start with
// its number, so that many of them can run as one program.
#pragma once

#include <cstdint>
#include <string>

namespace semantic {

class StatementGenerator {
 public:
  explicit StatementGenerator(uint64_t seed) : state_(seed ? seed : 1) {}

  // Statement number id (printed first on each of its output lines).
  std::string statement(long id);

 private:
  struct Expr {
    std::string text;
    int precedence;  // of its outermost operator; leaves bind tightest
  };

  uint64_t next();
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  Expr value(int leaves);
  Expr numeric(int leaves);
  Expr leaf();
  Expr numeric_leaf();
  Expr maybe_parenthesized(Expr e);
  std::string expression();  // a value or condition of one to five leaves
  // An expression of up to leaves leaves that needs no parentheses as an
  // operand of the operator of this precedence.
  std::string operand(int precedence, int leaves);
  std::string headed_chain(const char* head, const char* glue, int leaves);
  std::string headed_loop(const std::string& n);
  std::string constant();
  std::string number();

  uint64_t state_;
};

}  // namespace semantic
