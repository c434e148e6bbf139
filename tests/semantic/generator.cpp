/*
 * Builds random Lua statements as source text. statement() opens a block that sets up a small pool
 * of variables, picks one statement form and fills its gaps with expressions from value(),
 * numeric() or headed_loop(). Expressions grow as trees: a leaf budget is split between the two
 * sides at each operator, and each Expr carries its text with the precedence of its outermost
 * operator. wrap() compares that precedence with what the surrounding operator needs, so the text
 * parses back into the tree that was drawn. Each statement prints its id with its results, so
 * output can be matched to the statement.
 */
#include "tests/semantic/generator.h"

#include <vector>

namespace semantic {
namespace {

// Precedences as the grammar ranks them; a leaf binds tightest.
constexpr int OR = 1, AND = 2, COMPARISON = 3, ADDITIVE = 5, UNARY = 7, LEAF = 9;

// Equal precedence goes without parentheses: "a and b" stays bare where AND is needed, while "a or
// b" becomes "(a or b)". Callers pass one level more when an equal operator must be wrapped too.
std::string wrap(const std::string& text, int precedence, int needed) {
  return precedence < needed ? "(" + text + ")" : text;
}

}  // namespace

// xorshift64*: the same sequence on every platform and library, so a seed
// names one run everywhere.
uint64_t StatementGenerator::next() {
  // The state must not be zero: shifts and xors of zero give zero, so the sequence would never
  // leave it.
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return state_ * 0x2545F4914F6CDD1DULL;
}

std::string StatementGenerator::number() {
  static const char* const numbers[] = {"0", "1", "2", "-1", "0.5"};
  return numbers[below(5)];
}

std::string StatementGenerator::constant() {
  static const char* const constants[] = {"nil", "false", "true"};
  // Picks 3 and 4 fall through to number(), so the numbers share two of the five outcomes.
  const int pick = below(5);
  return pick < 3 ? constants[pick] : number();
}

StatementGenerator::Expr StatementGenerator::leaf() {
  // The locals a, b and c are listed twice to come up more often than the globals. Picks 10 to 13
  // give a constant instead.
  static const char* const variables[] = {"a", "b", "c", "a", "b", "c", "A", "B", "n", "N"};
  const int pick = below(14);
  if (pick < 10) return {variables[pick], LEAF};
  const std::string text = constant();
  // "-1" is a minus applied to 1, so it ranks as a unary expression and not as a leaf.
  return {text, text[0] == '-' ? UNARY : LEAF};
}

StatementGenerator::Expr StatementGenerator::numeric_leaf() {
  const int pick = below(4);
  // n and N can stand here because statement() sets both from number() and no statement form
  // assigns them again. A new form that stores anything else in them would break numeric().
  if (pick == 0) return {"n", LEAF};
  if (pick == 1) return {"N", LEAF};
  const std::string text = number();
  return {text, text[0] == '-' ? UNARY : LEAF};
}

StatementGenerator::Expr StatementGenerator::maybe_parenthesized(Expr e) {
  // The added parentheses are redundant, and the result counts as a leaf so that wrap() doesn't
  // add a second pair.
  if (chance(10)) return {"(" + e.text + ")", LEAF};
  return e;
}

// An and/or tree of numbers, with now and then a sum or difference: its
// value is always a number, so it can stand where only numbers may (order
// comparisons, for limits, arithmetic).
StatementGenerator::Expr StatementGenerator::numeric(int leaves) {
  if (leaves == 1) return maybe_parenthesized(numeric_leaf());
  // Leaves both sides at least one leaf, so the recursion ends; with 4 leaves the left side gets 1
  // to 3.
  const int left = 1 + below(leaves - 1);
  const Expr l = numeric(left), r = numeric(leaves - left);
  if (chance(15)) {
    // The right side needs one level more because these operators group to the left: "1 - (n + 2)"
    // must keep its parentheses, while "1 - n + 2" already means (1 - n) + 2. The spaces around
    // the minus matter too, since "--1" would start a Lua comment.
    return maybe_parenthesized({wrap(l.text, l.precedence, ADDITIVE) +
                                    (chance(50) ? " + " : " - ") +
                                    wrap(r.text, r.precedence, ADDITIVE + 1),
                                ADDITIVE});
  }
  const bool is_or = chance(50);
  const int p = is_or ? OR : AND;
  return maybe_parenthesized({wrap(l.text, l.precedence, p) + (is_or ? " or " : " and ") +
                                  wrap(r.text, r.precedence, p + 1),
                              p});
}

StatementGenerator::Expr StatementGenerator::value(int leaves) {
  if (leaves == 1) {
    Expr e = leaf();
    if (chance(15)) e = {"not " + wrap(e.text, e.precedence, UNARY), UNARY};
    return maybe_parenthesized(e);
  }
  // Of twenty outcomes, 2 give "not", 2 an order comparison, 2 an equality, 7 "or" and 7 "and".
  const int kind = below(20);
  if (kind < 2) {
    // "not" uses up no leaf, so the same count is passed on.
    const Expr inner = value(leaves);
    return maybe_parenthesized({"not " + wrap(inner.text, inner.precedence, UNARY), UNARY});
  }
  const int left = 1 + below(leaves - 1);
  if (kind < 4) {
    static const char* const orders[] = {" < ", " <= ", " > ", " >= "};
    // Lua raises an error when nil or a boolean is ordered against a number, so both sides come
    // from numeric(). Equality accepts any values and uses value() below.
    const Expr l = numeric(left), r = numeric(leaves - left);
    return maybe_parenthesized({wrap(l.text, l.precedence, COMPARISON) + orders[below(4)] +
                                    wrap(r.text, r.precedence, COMPARISON + 1),
                                COMPARISON});
  }
  const Expr l = value(left), r = value(leaves - left);
  if (kind < 6) {
    return maybe_parenthesized({wrap(l.text, l.precedence, COMPARISON) +
                                    (chance(50) ? " == " : " ~= ") +
                                    wrap(r.text, r.precedence, COMPARISON + 1),
                                COMPARISON});
  }
  const bool is_or = kind < 13;
  const int p = is_or ? OR : AND;
  return maybe_parenthesized({wrap(l.text, l.precedence, p) + (is_or ? " or " : " and ") +
                                  wrap(r.text, r.precedence, p + 1),
                              p});
}

// Mostly up to five leaves, now and then up to seven.
std::string StatementGenerator::expression() {
  return value(1 + below(5) + (chance(10) ? below(3) : 0)).text;
}

std::string StatementGenerator::operand(int precedence, int leaves) {
  // leaves is an upper bound here, not the exact count.
  const Expr e = value(1 + below(leaves));
  // One level above the chain's own operator, so a nested "a and b" in an "and" chain is
  // parenthesized and remains a single term.
  return wrap(e.text, e.precedence, precedence + 1);
}

// head, then 8, 9 or 20 terms: around the length from which a list of
// pending jumps keeps a shortcut, and well past it. A while condition's
// terms are single leaves, which keeps it within the length a while
// condition may have.
std::string StatementGenerator::headed_chain(const char* head, const char* glue, int leaves) {
  static const int terms[] = {8, 9, 20};
  std::string out = head;
  // glue starts with a space, so its second character tells " and " from " or ".
  const int precedence = glue[1] == 'a' ? AND : OR;
  for (int i = terms[below(3)]; i > 0; --i) out += glue + operand(precedence, leaves);
  return out;
}

// A while whose condition starts with a jump that heads a long list, taken
// away and put behind the body, whose first statement starts with such a
// jump too, at the same pc; now and then in a loop of its own.
std::string StatementGenerator::headed_loop(const std::string& n) {
  std::string body;
  // The heads fix the outcomes: "false and ..." is always false and "true or ..." always true. So
  // the "if" takes its else branch, the "repeat" runs once and the inner "while" never enters its
  // body.
  switch (below(4)) {
    case 0:
      body = "x = (" + headed_chain("false", " and ", 4) + ") or " + operand(OR, 4);
      break;
    case 1:
      body = "if " + headed_chain("false", " and ", 4) + " then x = 1 else x = " + expression() +
             " end";
      break;
    case 2:
      body = "repeat until " + headed_chain("true", " or ", 4) + " x = " + expression();
      break;
    default:
      body = "while " + headed_chain("false", " and ", 1) + " do x = 1 end x = " + expression();
      break;
  }
  const std::string condition =
      chance(75) ? headed_chain("true", " or ", 1) : headed_chain("false", " and ", 1);
  // With a true condition the body runs twice, as j reaches 2 and breaks, leaving k at 2; with a
  // false one k stays 0.
  std::string loop = "local j = 0 while " + condition + " do " + body +
                     " j = j + 1 k = k + 1 if j == 2 then break end end";
  // j is declared inside the outer loop and restarts on each pass, but k lives outside and counts
  // on: up to 4 after two full passes.
  if (chance(50)) loop = "for i = 1, 2 do " + loop + " if " + expression() + " then break end end";
  return "local k, x = 0, 0 " + loop + " print(" + n + ", k, x)";
}

std::string StatementGenerator::statement(long id) {
  const std::string n = std::to_string(id);
  // The block confines the locals, and A, B and N are assigned afresh because globals outlive it.
  // Fragments are separated only by spaces, so none may begin with "(", which Lua would read as a
  // call on the expression before it.
  std::string s = "do local a, b, c, n = " + constant() + ", " + constant() + ", " + constant() +
                  ", " + number() + " A, B, N = " + constant() + ", " + constant() + ", " +
                  number() + " ";
  auto E = [this] { return expression(); };
  // Now and then a statement whose exits are still waiting for a target when
  // the statement under test starts, so that its first jump absorbs them.
  const int waiting = below(10);
  if (waiting == 0) s += "local z = 0 if " + E() + " then z = 1 end ";
  if (waiting == 1) s += "local z = 0 if " + E() + " then z = 1 elseif " + E() + " then z = 2 end ";
  // The condition can't change while looping, because expressions never mention z; the break at 2
  // is what ends a true one.
  if (waiting == 2) s += "local z = 0 while " + E() + " do z = z + 1 if z == 2 then break end end ";
  auto E_operand_of_and = [this] {
    const Expr e = value(1 + below(5));
    // Meant for the left side of "and", so only an "or" expression needs parentheses.
    return wrap(e.text, e.precedence, AND);
  };
  // Cases 0 to 23 are explicit and default takes 24; a new case needs a larger bound. No form may
  // end in a bare return or break, since more text can follow it.
  switch (below(25)) {
    case 0:
      s += "local x = " + E() + " print(" + n + ", x)";
      break;
    case 1:
      s += "X = " + E() + " print(" + n + ", X)";
      break;
    case 2:
      s += "local x, y = " + E() + ", " + E() + " print(" + n + ", x, y)";
      break;
    case 3:
      s += "local x, y = 0, 0 x, y = " + E() + ", " + E() + " print(" + n + ", x, y)";
      break;
    case 4:
      s += "a = " + E() + " print(" + n + ", a)";
      break;
    case 5:
      s += "A, b = " + E() + ", " + E() + " print(" + n + ", A, b)";
      break;
    case 6:
      s += "b, a = " + E() + ", " + E() + " print(" + n + ", a, b)";
      break;
    case 7:
      s +=
          "local t = {" + E() + ", " + E() + ", f = " + E() + "} print(" + n + ", t[1], t[2], t.f)";
      break;
    case 8:
      s += "local t = {} t.f = " + E() + " t[1] = " + E() + " print(" + n + ", t.f, t[1])";
      break;
    case 9:
      s += "print(" + n + ", " + E() + ", " + E() + ")";
      break;
    case 10:
      s += "local function f() return " + E() + " end print(" + n + ", f())";
      break;
    case 11:
      // The parameters shadow the outer a and b, and the call passes them swapped.
      s += "local function f(a, b) return " + E() + ", " + E() + " end print(" + n + ", f(b, a))";
      break;
    case 12:
      s += "local x = 0 local function f() x = " + E() + " end f() print(" + n + ", x)";
      break;
    case 13:
      s += "if " + E() + " then print(" + n + ", 1) else print(" + n + ", 2) end";
      break;
    case 14:
      s += "if " + E() + " then print(" + n + ", 1) elseif " + E() + " then print(" + n +
           ", 2) else print(" + n + ", 3) end";
      break;
    case 15:
      s += "if " + E() + " then print(" + n + ", 1) end print(" + n + ", 0)";
      break;
    case 16:
      s += "local k = 0 while " + E() + " do k = k + 1 if k == 3 then break end end print(" + n +
           ", k)";
      break;
    case 17:
      // k ends at 1 if the condition is true and at 3 otherwise, since the condition doesn't
      // depend on k.
      s += "local k = 0 repeat k = k + 1 if k == 3 then break end until " + E() + " print(" + n +
           ", k)";
      break;
    case 18:
      s += "while " + E() + " do print(" + n + ", 1) break end print(" + n + ", 0)";
      break;
    case 19:
      // Lua requires numeric loop limits, hence numeric(). The closing print gives a line even if
      // the loop runs no pass.
      s += "for i = " + numeric(1 + below(3)).text + ", " + numeric(1 + below(3)).text +
           " do print(" + n + ", i) end print(" + n + ", 0)";
      break;
    case 20:
      s += "local function f() if " + E() + " then return " + E() + " end return " + E() +
           " end print(" + n + ", f())";
      break;
    case 21:
      // The key is always "f" or "g", so the lookup finds 1 or 2. The second choice is
      // parenthesized because ".." binds tighter than "and" and "or".
      s += "local t = {f = 1, g = 2} print(" + n + ", t[" + E_operand_of_and() +
           " and \"f\" or \"g\"], " + "\"v\" .. (" + E_operand_of_and() + " and \"y\" or \"n\"))";
      break;
    case 22:
      // At least two leaves, so there is always an operator to evaluate.
      s += "local x = " + numeric(2 + below(3)).text + " print(" + n + ", x)";
      break;
    case 23:
      s += headed_loop(n);
      break;
    default:
      s += "local function g(p, q) return q, p end print(" + n + ", g(" + E() + ", " + E() + "))";
      break;
  }
  // z is declared only by the three prefixes above, so it is printed only when one of them was
  // added.
  if (waiting <= 2) s += " print(" + n + ", z)";
  return s + " end\n";
}

}  // namespace semantic
