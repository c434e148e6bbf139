/*
 * Runs a compiled Lua 5.0 chunk and collects what it prints. run_chunk makes an Interpreter whose
 * call sends each function either to its builtin or to execute, which interprets instructions over
 * a window of the shared stack_ and comes back through call for nested calls and metamethods.
 * stack_, frames_, depth_ and open_ move together: a normal return restores them in execute and
 * call, a caught error in unwind. Errors travel as LuaError exceptions to pcall or run_chunk.
 * Tables, functions, strings and upvalues belong to the Interpreter and are freed with it, so
 * values hold plain pointers to them.
 */
#include "tests/semantic/interpreter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lua/line_info.h"
#include "lua/opcodes.h"

namespace semantic {
namespace {

struct Table;
struct Function;

enum class Tag : uint8_t { Nil, Boolean, Number, String, Table, Function };

// The tag says which union member holds; reading another is undefined. Values are copied freely
// and own nothing, since the pointers lead to objects the Interpreter keeps.
struct Value {
  Tag tag = Tag::Nil;
  union {
    bool b;
    double n;
    const std::string* s;  // interned: equal strings share one object
    Table* t;
    Function* f;
  };
  Value() : n(0) {}
  static Value boolean(bool v) {
    Value x;
    x.tag = Tag::Boolean;
    x.b = v;
    return x;
  }
  static Value number(double v) {
    Value x;
    x.tag = Tag::Number;
    x.n = v;
    return x;
  }
  static Value string(const std::string* v) {
    Value x;
    x.tag = Tag::String;
    x.s = v;
    return x;
  }
  static Value table(Table* v) {
    Value x;
    x.tag = Tag::Table;
    x.t = v;
    return x;
  }
  static Value function(Function* v) {
    Value x;
    x.tag = Tag::Function;
    x.f = v;
    return x;
  }
  bool is_nil() const { return tag == Tag::Nil; }
};

using Values = std::vector<Value>;

// Value n of a list, nil past its end, as missing arguments and results are.
Value arg(const Values& values, size_t n) { return n < values.size() ? values[n] : Value(); }

bool truthy(const Value& v) { return !(v.tag == Tag::Nil || (v.tag == Tag::Boolean && !v.b)); }

// Compares without metamethods. Strings compare by address, which works because intern gives equal
// text one object; 1 and "1" differ by tag, and NaN does not equal itself.
bool raw_equal(const Value& x, const Value& y) {
  if (x.tag != y.tag) return false;
  switch (x.tag) {
    case Tag::Nil: return true;
    case Tag::Boolean: return x.b == y.b;
    case Tag::Number: return x.n == y.n;
    case Tag::String: return x.s == y.s;
    case Tag::Table: return x.t == y.t;
    case Tag::Function: return x.f == y.f;
  }
  return false;
}

// Has to agree with raw_equal: values that compare equal must hash alike, or index would miss
// stored keys. Addresses serve for strings because they are interned.
struct ValueHash {
  size_t operator()(const Value& v) const {
    switch (v.tag) {
      case Tag::Nil: return 0;
      case Tag::Boolean: return v.b ? 1 : 2;
      case Tag::Number: return v.n == 0 ? 3 : std::hash<double>()(v.n);  // 0 and -0 are one key
      case Tag::String: return std::hash<const void*>()(v.s);
      case Tag::Table: return std::hash<const void*>()(v.t);
      case Tag::Function: return std::hash<const void*>()(v.f);
    }
    return 0;
  }
};
struct ValueEqual {
  bool operator()(const Value& x, const Value& y) const { return raw_equal(x, y); }
};

// Entries keep the order they were first stored in, and a field set to nil
// keeps its slot, so that next goes on from a key cleared while traversing.
struct Table {
  std::vector<std::pair<Value, Value>> slots;
  // Position of each key in slots. No entry is ever erased, so a position stays right once given.
  std::unordered_map<Value, size_t, ValueHash, ValueEqual> index;
  Table* metatable = nullptr;

  Value get(const Value& key) const {
    auto it = index.find(key);
    return it == index.end() ? Value() : slots[it->second].second;
  }
  void set(const Value& key, const Value& value) {
    auto it = index.find(key);
    if (it != index.end()) {
      slots[it->second].second = value;
    } else if (!value.is_nil()) {
      // The size before the append is the new entry's position: 0 for the first key. Storing nil
      // under an unknown key adds nothing.
      index.emplace(key, slots.size());
      slots.emplace_back(key, value);
    }
  }
  // The first live slot at or after position.
  size_t live_from(size_t position) const {
    while (position < slots.size() && slots[position].second.is_nil()) ++position;
    return position;
  }
};

// Open while its variable lives in a register (index into the value stack),
// closed afterwards (index -1, the value in closed).
struct Upvalue {
  long index;
  Value closed;
};

class Interpreter;
using Builtin = Values (*)(Interpreter&, Values&);

struct Function {
  const Proto* proto = nullptr;  // null for a builtin
  // Closures over the same variable hold the same Upvalue, so an assignment made by one is seen by
  // the others.
  std::vector<Upvalue*> upvalues;
  Builtin builtin = nullptr;
};

struct LuaError {
  Value value;
};

// What a running Lua function shows to error messages.
struct Frame {
  const Proto* proto;
  // The address of the pc local to execute, so the frame follows the running position without
  // updates; it is valid only while that execute is active.
  const int* pc;
};

constexpr int MAX_CALL_DEPTH = 180;

std::string number_text(double n) {
  char out[64];
  std::snprintf(out, sizeof out, "%.14g", n);
  return out;
}

// A string converts to a number as lua5.1 converts it: decimal or
// hexadecimal, blanks around it allowed, nothing else.
bool string_to_number(const std::string& s, double& out) {
  const char* begin = s.c_str();
  char* end;
  out = std::strtod(begin, &end);
  if (end == begin) return false;
  if (*end == 'x' || *end == 'X') out = static_cast<double>(std::strtoul(begin, &end, 16));
  while (*end == ' ' || (*end >= '\t' && *end <= '\r')) ++end;
  // Everything must have been used up: "1 2" stops at the 2, and a zero byte inside the string
  // stops short of size().
  return end == begin + s.size();
}

const char* type_name(const Value& v) {
  switch (v.tag) {
    case Tag::Nil: return "nil";
    case Tag::Boolean: return "boolean";
    case Tag::Number: return "number";
    case Tag::String: return "string";
    case Tag::Table: return "table";
    case Tag::Function: return "function";
  }
  return "?";
}

class Interpreter {
 public:
  explicit Interpreter(long instruction_limit) : budget_(instruction_limit) {
    globals_ = new_table();
    register_base_library();
  }

  std::string output;

  // Everything the values of one run refer to lives here until the run ends.
  Table* new_table() { return &tables_.emplace_back(); }
  Function* new_function() { return &functions_.emplace_back(); }
  // insert returns the element already there if the text is known, so equal strings share a
  // pointer; the set keeps its elements in place when it grows.
  const std::string* intern(std::string s) { return &*strings_.insert(std::move(s)).first; }
  Value str(std::string s) { return Value::string(intern(std::move(s))); }

  // Checks the callee, counts the depth and hands over to the builtin or to execute. An error
  // leaves depth_ and frames_ as they are; whoever catches it and goes on must call unwind.
  Values call(Value f, Values args) {
    if (f.tag != Tag::Function) {
      const Value handler = metamethod(f, "__call");
      if (handler.tag != Tag::Function) error("attempt to call a " + std::string(type_name(f)) + " value");
      // The called object goes in front of the arguments: t(1) with a handler h becomes h(t, 1).
      // The handler may itself be a table with __call.
      args.insert(args.begin(), f);
      return call(handler, std::move(args));
    }
    if (depth_ >= MAX_CALL_DEPTH) error("stack overflow");
    ++depth_;
    Values results;
    if (f.f->builtin) {
      // A frame without a proto marks a builtin, which error uses to blame the caller's line
      // instead.
      frames_.push_back({nullptr, nullptr});
      results = f.f->builtin(*this, args);
      frames_.pop_back();
    } else {
      results = execute(f.f, args);
    }
    --depth_;
    return results;
  }

  Values run_main(const Proto* main) {
    Function* f = new_function();
    f->proto = main;
    return call(Value::function(f), {});
  }

  // A runtime error of the running Lua function names its line; one raised
  // by a builtin names the line of the function that called it.
  [[noreturn]] void error(const std::string& message) {
    const bool in_builtin = !frames_.empty() && !frames_.back().proto;
    throw LuaError{str(where(in_builtin ? 1 : 0) + message)};
  }

  // "source:line: " of the function level steps up the call chain (0: the
  // running one), or nothing for a builtin or beyond the chain.
  std::string where(int level) const {
    if (level < 0 || static_cast<size_t>(level) >= frames_.size()) return "";
    const Frame& frame = frames_[frames_.size() - 1 - level];
    const Proto* p = frame.proto;
    if (!p) return "";
    // execute has already moved pc past the running instruction, so that one is at pc - 1.
    const int pc = *frame.pc - 1;
    if (!p->lineinfo || pc < 0 || pc >= p->sizelineinfo || !p->source) return "";
    const char* source = getstr(p->source);
    std::string name = (*source == '@' || *source == '=') ? source + 1 : "?";
    lua::LineReader lines(p->lineinfo);
    int line = 0;
    for (int i = 0; i <= pc; ++i) line = lines.next();
    return name + ":" + std::to_string(line) + ": ";
  }

  Value metamethod(const Value& v, const char* event) {
    if (v.tag != Tag::Table || !v.t->metatable) return Value();
    return v.t->metatable->get(str(event));
  }

  Value index(Value object, const Value& key) {
    // Follows __index from table to table: a key missing in one is looked up in its handler table
    // next. The cap turns a cycle of such tables into an error instead of an endless loop.
    for (int loop = 0; loop < 100; ++loop) {
      Value handler;
      if (object.tag == Tag::Table) {
        const Value v = object.t->get(key);
        if (!v.is_nil()) return v;
        handler = metamethod(object, "__index");
        if (handler.is_nil()) return Value();
      } else {
        error("attempt to index a " + std::string(type_name(object)) + " value");
      }
      if (handler.tag == Tag::Function) return first(call(handler, {object, key}));
      object = handler;
    }
    error("loop in gettable");
  }

  void set_index(Value object, const Value& key, const Value& value) {
    for (int loop = 0; loop < 100; ++loop) {
      Value handler;
      if (object.tag == Tag::Table) {
        // A key that already has a value is overwritten directly; __newindex is asked only for
        // absent keys. The assignment inside the condition leaves handler non-nil for the code
        // below.
        if (!object.t->get(key).is_nil() || (handler = metamethod(object, "__newindex")).is_nil()) {
          raw_set(object.t, key, value);
          return;
        }
      } else {
        error("attempt to index a " + std::string(type_name(object)) + " value");
      }
      if (handler.tag == Tag::Function) {
        call(handler, {object, key, value});
        return;
      }
      object = handler;
    }
    error("loop in settable");
  }

  void raw_set(Table* t, const Value& key, const Value& value) {
    if (key.is_nil()) error("table index is nil");
    // NaN never equals itself, so an entry stored under it could not be found again.
    if (key.tag == Tag::Number && std::isnan(key.n)) error("table index is NaN");
    t->set(key, value);
  }

  std::string to_display(const Value& v) {
    const Value handler = metamethod(v, "__tostring");
    if (!handler.is_nil()) {
      const Value text = first(call(handler, {v}));
      if (text.tag != Tag::String) error("`tostring' must return a string to `print'");
      return *text.s;
    }
    char out[64];
    switch (v.tag) {
      case Tag::Nil: return "nil";
      case Tag::Boolean: return v.b ? "true" : "false";
      case Tag::Number: return number_text(v.n);
      case Tag::String: return *v.s;
      case Tag::Table: std::snprintf(out, sizeof out, "table: %p", static_cast<void*>(v.t)); return out;
      case Tag::Function:
        std::snprintf(out, sizeof out, "function: %p", static_cast<void*>(v.f));
        return out;
    }
    return "?";
  }

  static Value first(const Values& values) { return values.empty() ? Value() : values[0]; }

  bool equal(const Value& x, const Value& y) {
    if (raw_equal(x, y)) return true;
    if (x.tag != Tag::Table || y.tag != Tag::Table) return false;
    // __eq counts only when both tables have the same handler, and it is not called for one table
    // compared with itself.
    const Value h1 = metamethod(x, "__eq"), h2 = metamethod(y, "__eq");
    if (h1.is_nil() || !raw_equal(h1, h2)) return false;
    return truthy(first(call(h1, {x, y})));
  }

  bool less(const Value& x, const Value& y, bool or_equal) {
    if (x.tag == Tag::Number && y.tag == Tag::Number) return or_equal ? x.n <= y.n : x.n < y.n;
    if (x.tag == Tag::String && y.tag == Tag::String) {
      const int order = x.s->compare(*y.s);
      return or_equal ? order <= 0 : order < 0;
    }
    if (x.tag == y.tag && x.tag == Tag::Table) {
      const char* event = or_equal ? "__le" : "__lt";
      Value h1 = metamethod(x, event), h2 = metamethod(y, event);
      if (!h1.is_nil() && raw_equal(h1, h2)) return truthy(first(call(h1, {x, y})));
      if (or_equal) {  // a <= b as not (b < a)
        h1 = metamethod(x, "__lt");
        h2 = metamethod(y, "__lt");
        if (!h1.is_nil() && raw_equal(h1, h2)) return !truthy(first(call(h1, {y, x})));
      }
    }
    // No conversion takes place, so 1 < "2" does not compare as numbers but ends in an error;
    // error does not return, hence no value after it.
    if (x.tag == y.tag) error("attempt to compare two " + std::string(type_name(x)) + " values");
    error("attempt to compare " + std::string(type_name(x)) + " with " + type_name(y));
  }

  static bool to_number(const Value& v, double& out) {
    if (v.tag == Tag::Number) {
      out = v.n;
      return true;
    }
    return v.tag == Tag::String && string_to_number(*v.s, out);
  }

  Value arith(OpCode op, const Value& x, const Value& y) {
    double a, b;
    if (to_number(x, a) && to_number(y, b)) {
      switch (op) {
        case OP_ADD: return Value::number(a + b);
        case OP_SUB: return Value::number(a - b);
        case OP_MUL: return Value::number(a * b);
        case OP_DIV: return Value::number(a / b);
        case OP_POW: return Value::number(std::pow(a, b));
        default: return Value::number(-a);  // OP_UNM
      }
    }
    static const char* const events[] = {"__add", "__sub", "__mul", "__div", "__pow", "__unm"};
    // Needs OP_ADD to OP_POW to be consecutive opcodes: OP_MUL - OP_ADD is 2, which picks __mul.
    const char* event = events[op == OP_UNM ? 5 : op - OP_ADD];
    Value handler = metamethod(x, event);
    if (handler.is_nil()) handler = metamethod(y, event);
    if (handler.is_nil()) {
      const Value& culprit = to_number(x, a) ? y : x;
      error("attempt to perform arithmetic on a " + std::string(type_name(culprit)) + " value");
    }
    return first(call(handler, {x, y}));
  }

  Value concat(const Value& x, const Value& y) {
    auto piece = [](const Value& v, std::string& out) {
      if (v.tag == Tag::String) out = *v.s;
      else if (v.tag == Tag::Number) out = number_text(v.n);
      else return false;
      return true;
    };
    std::string left, right;
    if (piece(x, left) && piece(y, right)) return str(left + right);
    Value handler = metamethod(x, "__concat");
    if (handler.is_nil()) handler = metamethod(y, "__concat");
    if (handler.is_nil()) {
      const Value& culprit = piece(x, left) ? y : x;
      error("attempt to concatenate a " + std::string(type_name(culprit)) + " value");
    }
    return first(call(handler, {x, y}));
  }

  // next(t, key): the entry after key, or nothing at the end.
  Values next(Table* t, const Value& key) {
    size_t position = 0;
    if (!key.is_nil()) {
      auto it = t->index.find(key);
      if (it == t->index.end()) error("invalid key to `next'");
      position = it->second + 1;
    }
    // Skips cleared slots: with a, b and c stored and b set to nil, next after a starts at 1 and
    // returns c at 2.
    position = t->live_from(position);
    if (position >= t->slots.size()) return {Value()};
    return {t->slots[position].first, t->slots[position].second};
  }

  // Unwinding after an error caught by pcall: the registers and open
  // upvalues of the functions the error left.
  struct Mark {
    size_t stack, frames;
    int depth;
  };
  Mark mark() const { return {stack_.size(), frames_.size(), depth_}; }
  void unwind(const Mark& m) {
    // Must come before the resize, because closing copies the captured values out of the registers
    // about to go.
    close_upvalues(static_cast<long>(m.stack));
    stack_.resize(m.stack);
    frames_.resize(m.frames);
    depth_ = m.depth;
  }

  Table* globals() { return globals_; }
  Value next_function;  // the builtin next, for pairs and TFORPREP

 private:
  void register_base_library();
  Values execute(Function* closure, Values& args);

  const Values& constants(const Proto* p) {
    // Converted once per proto and kept. References into an unordered_map survive later
    // insertions, so execute can hold its list while nested calls add others.
    auto it = constants_.find(p);
    if (it != constants_.end()) return it->second;
    Values k;
    for (int i = 0; i < p->sizek; ++i) {
      const TObject& o = p->k[i];
      if (o.tt == LUA_TNUMBER) k.push_back(Value::number(o.value.n));
      else if (o.tt == LUA_TSTRING) k.push_back(str(std::string(getstr(o.value.s), o.value.s->len)));
      else if (o.tt == LUA_TBOOLEAN) k.push_back(Value::boolean(o.value.n != 0));
      else k.push_back(Value());
    }
    return constants_.emplace(p, std::move(k)).first->second;
  }

  Upvalue* find_upvalue(long index) {
    auto it = open_.begin();
    while (it != open_.end() && (*it)->index < index) ++it;
    // One Upvalue per register is what makes closures share a variable. With 3 and 7 open, asking
    // for 5 inserts a new one between them, keeping the order close_upvalues needs.
    if (it != open_.end() && (*it)->index == index) return *it;
    Upvalue* u = &upvalues_.emplace_back(Upvalue{index, Value()});
    open_.insert(it, u);
    return u;
  }

  void close_upvalues(long level) {
    while (!open_.empty() && open_.back()->index >= level) {
      Upvalue* u = open_.back();
      u->closed = stack_[u->index];
      u->index = -1;
      open_.pop_back();
    }
  }

  // The reference may point into stack_, so use it before anything can resize that.
  Value& upvalue_ref(Upvalue* u) { return u->index >= 0 ? stack_[u->index] : u->closed; }

  long budget_;
  int depth_ = 0;
  Table* globals_;
  Values stack_;
  std::vector<Upvalue*> open_;  // ordered by register
  std::vector<Frame> frames_;
  // Deques, because adding at the end leaves earlier elements where they are, and values hold
  // their addresses.
  std::deque<Table> tables_;
  std::deque<Function> functions_;
  std::deque<Upvalue> upvalues_;
  std::unordered_set<std::string> strings_;
  std::unordered_map<const Proto*, Values> constants_;
};

// Runs one Lua function in registers base and up, and gives them back through leave. Any call it
// makes may reallocate stack_, so reach registers through R each time and keep no reference to one
// across a call.
Values Interpreter::execute(Function* closure, Values& args) {
  using namespace lua;
  const Proto* p = closure->proto;
  const Values& k = constants(p);
  const size_t base = stack_.size();
  stack_.resize(base + p->maxstacksize + 1);
  // Never resizes the stack, so that a reference it gives stays valid until
  // the next call.
  auto R = [&](int r) -> Value& {
    if (base + r >= stack_.size()) error("register out of range");
    return stack_[base + r];
  };
  // An operand of MAXSTACK or more names constant x - MAXSTACK, a smaller one a register. It
  // returns a copy, which outlasts a resize of stack_.
  auto RK = [&](int x) -> Value { return x >= MAXSTACK ? k[x - MAXSTACK] : R(x); };
  for (int i = 0; i < p->numparams; ++i) R(i) = arg(args, i);
  if (p->is_vararg) {
    Table* extra = new_table();
    int n = 0;
    for (size_t i = p->numparams; i < args.size(); ++i) extra->set(Value::number(++n), args[i]);
    // n records the count because nil arguments leave no entry: for f(...) called with 1, nil, 3
    // the table holds keys 1 and 3 and n = 3.
    extra->set(str("n"), Value::number(n));
    R(p->numparams) = Value::table(extra);
  }

  int pc = 0;
  int top = 0;  // the register after the last value of a call with open results
  frames_.push_back({p, &pc});
  auto results_from = [&](int first_register, int count) {
    Values out;
    for (int r = first_register; r < first_register + count; ++r) out.push_back(R(r));
    return out;
  };
  // The results are copies by now; captured registers are closed before the resize drops them.
  auto leave = [&](Values results) {
    close_upvalues(static_cast<long>(base));
    stack_.resize(base);
    frames_.pop_back();
    return results;
  };
  for (;;) {
    // The budget covers the whole run, nested calls included. unwind does not refill it, so code
    // that catches this error with pcall meets it again at the next instruction.
    if (--budget_ < 0) error("instruction limit reached");
    if (pc < 0 || pc >= p->sizecode) error("pc out of code");
    // pc moves on first, so jump offsets count from the following instruction and where subtracts
    // 1.
    const Instruction i = p->code[pc++];
    const int a = getarg_A(i), b = getarg_B(i), c = getarg_C(i);
    switch (get_opcode(i)) {
      case OP_MOVE: R(a) = R(b); break;
      case OP_LOADK: R(a) = k[getarg_Bx(i)]; break;
      case OP_LOADBOOL:
        R(a) = Value::boolean(b != 0);
        // Skipping one instruction lets two LOADBOOLs in a row serve as the false and true ends of
        // a condition.
        if (c) ++pc;
        break;
      case OP_LOADNIL:
        for (int r = a; r <= b; ++r) R(r) = Value();
        break;
      case OP_GETUPVAL: R(a) = upvalue_ref(closure->upvalues[b]); break;
      case OP_GETGLOBAL: {
        // Kept in a local because index may run a handler that resizes stack_; R(a) is taken only
        // afterwards.
        const Value v = index(Value::table(globals_), k[getarg_Bx(i)]);
        R(a) = v;
        break;
      }
      case OP_GETTABLE: {
        const Value v = index(R(b), RK(c));
        R(a) = v;
        break;
      }
      case OP_SETGLOBAL: set_index(Value::table(globals_), k[getarg_Bx(i)], R(a)); break;
      case OP_SETUPVAL: upvalue_ref(closure->upvalues[b]) = R(a); break;
      case OP_SETTABLE: set_index(R(a), RK(b), RK(c)); break;
      case OP_NEWTABLE: R(a) = Value::table(new_table()); break;
      case OP_SELF: {
        // For object:name() this leaves the function in R(a) and the object in R(a + 1) as first
        // argument. The object is copied first, as a may be the same register as b.
        const Value object = R(b);
        const Value method = index(object, RK(c));
        R(a + 1) = object;
        R(a) = method;
        break;
      }
      case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_POW: {
        const Value v = arith(get_opcode(i), RK(b), RK(c));
        R(a) = v;
        break;
      }
      case OP_UNM: {
        const Value v = arith(OP_UNM, R(b), R(b));
        R(a) = v;
        break;
      }
      case OP_NOT: R(a) = Value::boolean(!truthy(R(b))); break;
      case OP_CONCAT: {
        Value v = R(c);
        for (int r = c - 1; r >= b; --r) v = concat(R(r), v);
        R(a) = v;
        break;
      }
      case OP_JMP: pc += getarg_sBx(i); break;
      case OP_EQ:
        // The next instruction, a jump, runs only when the outcome matches a: with a = 1 on
        // equality, with a = 0 on inequality.
        if (equal(RK(b), RK(c)) != (a != 0)) ++pc;
        break;
      case OP_LT:
        if (less(RK(b), RK(c), false) != (a != 0)) ++pc;
        break;
      case OP_LE:
        if (less(RK(b), RK(c), true) != (a != 0)) ++pc;
        break;
      case OP_TEST: {
        // Lua 5.0: when R(B)'s truth is C, R(A) := R(B) and the jump that
        // follows is taken; otherwise the jump is skipped.
        const Value v = R(b);
        if (truthy(v) == (c != 0)) R(a) = v;
        else ++pc;
        break;
      }
      case OP_CALL:
      case OP_TAILCALL: {
        // b - 1 arguments, or with b = 0 all up to top, left by a call with open results: a = 4
        // and top = 7 pass registers 5 and 6.
        const int nargs = b != 0 ? b - 1 : top - a - 1;
        Values results = call(R(a), results_from(a + 1, nargs));
        if (get_opcode(i) == OP_TAILCALL) return leave(std::move(results));
        if (c != 0) {
          for (int r = 0; r < c - 1; ++r) R(a + r) = arg(results, r);
        } else {
          // Open results may be more than the frame has room for, so the stack grows before R
          // writes them.
          if (base + a + results.size() > stack_.size()) stack_.resize(base + a + results.size());
          for (size_t r = 0; r < results.size(); ++r) R(a + static_cast<int>(r)) = results[r];
          top = a + static_cast<int>(results.size());
        }
        break;
      }
      case OP_RETURN: return leave(results_from(a, b != 0 ? b - 1 : top - a));
      case OP_FORLOOP: {
        double index_value, limit, step;
        if (R(a).tag != Tag::Number) error("`for' initial value must be a number");
        if (!to_number(R(a + 1), limit)) error("`for' limit must be a number");
        if (!to_number(R(a + 2), step)) error("`for' step must be a number");
        // The step is added before the test, so R(a) must start one step below the first value:
        // for 1 to 2 it goes from 0 to 1, 2, and at 3 the loop falls through with R(a) still 2.
        index_value = R(a).n + step;
        if (step > 0 ? index_value <= limit : index_value >= limit) {
          pc += getarg_sBx(i);
          R(a) = Value::number(index_value);
        }
        break;
      }
      case OP_TFORLOOP: {
        Values results = call(R(a), {R(a + 1), R(a + 2)});
        for (int r = 0; r <= c; ++r) R(a + 2 + r) = arg(results, r);
        if (R(a + 2).is_nil()) ++pc;  // skip the jump back: the loop ends
        break;
      }
      case OP_TFORPREP:
        // Lua 5.0 lets a for loop name a table directly; it then runs as next over that table. The
        // copy to R(a + 1) must come before R(a) is overwritten.
        if (R(a).tag == Tag::Table) {
          R(a + 1) = R(a);
          R(a) = next_function;
        }
        pc += getarg_sBx(i);
        break;
      case OP_SETLIST:
      case OP_SETLISTO: {
        const int bx = getarg_Bx(i);
        // For SETLIST, bx is the last index minus 1. With LFIELDS_PER_FLUSH at 32, bx = 33 gives
        // first_index 32 and count 2, which fills indexes 33 and 34. SETLISTO takes its count from
        // top.
        const int count = get_opcode(i) == OP_SETLIST ? bx % LFIELDS_PER_FLUSH + 1 : top - a - 1;
        const int first_index = bx - bx % LFIELDS_PER_FLUSH;
        const Value t = R(a);
        if (t.tag != Tag::Table) error("SETLIST on a non-table");
        for (int n = 1; n <= count; ++n) raw_set(t.t, Value::number(first_index + n), R(a + n));
        break;
      }
      // Gives each pass of a loop its own variable: closures made earlier keep the value they
      // captured while the register is used again.
      case OP_CLOSE: close_upvalues(static_cast<long>(base + a)); break;
      case OP_CLOSURE: {
        const Proto* inner = p->p[getarg_Bx(i)];
        Function* f = new_function();
        f->proto = inner;
        for (int u = 0; u < inner->nups; ++u) {
          // One pseudo instruction per upvalue follows and is consumed here, not executed:
          // GETUPVAL shares one of the enclosing closure's upvalues, anything else captures a
          // register of this frame.
          const Instruction pseudo = p->code[pc++];
          const int from = getarg_B(pseudo);
          if (get_opcode(pseudo) == OP_GETUPVAL) f->upvalues.push_back(closure->upvalues[from]);
          else f->upvalues.push_back(find_upvalue(static_cast<long>(base + from)));
        }
        R(a) = Value::function(f);
        break;
      }
    }
  }
}

// The base library.

Table* table_arg(Interpreter& in, const Values& args, size_t n, const char* name) {
  if (arg(args, n).tag != Tag::Table)
    in.error("bad argument #" + std::to_string(n + 1) + " to `" + name + "' (table expected, got " +
             (n < args.size() ? type_name(args[n]) : "no value") + ")");
  return args[n].t;
}

Values base_print(Interpreter& in, Values& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += '\t';
    line += in.to_display(args[i]);
  }
  in.output += line;
  in.output += '\n';
  return {};
}

Values base_type(Interpreter& in, Values& args) {
  if (args.empty()) in.error("bad argument #1 to `type' (value expected)");
  return {in.str(type_name(args[0]))};
}

Values base_tostring(Interpreter& in, Values& args) {
  if (args.empty()) in.error("bad argument #1 to `tostring' (value expected)");
  return {in.str(in.to_display(args[0]))};
}

Values base_tonumber(Interpreter&, Values& args) {
  double n;
  if (Interpreter::to_number(arg(args, 0), n)) return {Value::number(n)};
  return {Value()};
}

Values base_pcall(Interpreter& in, Values& args) {
  if (args.empty()) in.error("bad argument #1 to `pcall' (value expected)");
  const Value f = args[0];
  args.erase(args.begin());
  // Taken while pcall's own frame and depth are in place, so that call can take those down as
  // usual after an unwind.
  const Interpreter::Mark m = in.mark();
  try {
    Values results = in.call(f, std::move(args));
    results.insert(results.begin(), Value::boolean(true));
    return results;
  } catch (const LuaError& e) {
    in.unwind(m);
    return {Value::boolean(false), e.value};
  }
}

Values base_error(Interpreter& in, Values& args) {
  Value message = arg(args, 0);
  const Value level = arg(args, 1);
  const int n = level.tag == Tag::Number ? static_cast<int>(level.n) : 1;
  // Level 1 is the function that called error, 2 the one that called that; with level 0, or a
  // message that is not a string, the message goes out unchanged.
  if (message.tag == Tag::String && n > 0) message = in.str(in.where(n) + *message.s);
  throw LuaError{message};
}

Values base_assert(Interpreter& in, Values& args) {
  if (!truthy(arg(args, 0))) {
    const Value message = arg(args, 1);
    if (message.tag == Tag::String) in.error(*message.s);
    in.error("assertion failed!");
  }
  return args;
}

Values base_next(Interpreter& in, Values& args) {
  return in.next(table_arg(in, args, 0, "next"), arg(args, 1));
}

Values base_pairs(Interpreter& in, Values& args) {
  table_arg(in, args, 0, "pairs");
  return {in.next_function, args[0], Value()};
}

Values ipairs_step(Interpreter& in, Values& args) {
  Table* t = table_arg(in, args, 0, "ipairs");
  // Starts from the 0 that ipairs hands over, so the first step reads index 1; the first nil ends
  // the loop.
  const double n = arg(args, 1).tag == Tag::Number ? args[1].n + 1 : 1;
  const Value v = t->get(Value::number(n));
  if (v.is_nil()) return {Value()};
  return {Value::number(n), v};
}

Values base_ipairs(Interpreter& in, Values& args) {
  table_arg(in, args, 0, "ipairs");
  Function* step = in.new_function();
  step->builtin = ipairs_step;
  return {Value::function(step), args[0], Value::number(0)};
}

Values base_unpack(Interpreter& in, Values& args) {
  Table* t = table_arg(in, args, 0, "unpack");
  const Value count = t->get(in.str("n"));
  Values out;
  for (double i = 1;; ++i) {
    // A numeric n sets the count, so nil values inside survive, as in the table of extra
    // arguments; without it the first nil ends the list.
    if (count.tag == Tag::Number ? i > count.n : t->get(Value::number(i)).is_nil()) break;
    out.push_back(t->get(Value::number(i)));
  }
  return out;
}

Values base_setmetatable(Interpreter& in, Values& args) {
  Table* t = table_arg(in, args, 0, "setmetatable");
  const Value mt = arg(args, 1);
  if (!mt.is_nil() && mt.tag != Tag::Table)
    in.error("bad argument #2 to `setmetatable' (nil or table expected)");
  t->metatable = mt.is_nil() ? nullptr : mt.t;
  return {args[0]};
}

Values base_getmetatable(Interpreter&, Values& args) {
  const Value v = arg(args, 0);
  if (v.tag != Tag::Table || !v.t->metatable) return {Value()};
  return {Value::table(v.t->metatable)};
}

Values base_rawget(Interpreter& in, Values& args) {
  return {table_arg(in, args, 0, "rawget")->get(arg(args, 1))};
}

Values base_rawset(Interpreter& in, Values& args) {
  in.raw_set(table_arg(in, args, 0, "rawset"), arg(args, 1), arg(args, 2));
  return {args[0]};
}

Values base_rawequal(Interpreter&, Values& args) {
  return {Value::boolean(raw_equal(arg(args, 0), arg(args, 1)))};
}

void Interpreter::register_base_library() {
  static const std::pair<const char*, Builtin> library[] = {
      {"print", base_print},   {"type", base_type},       {"tostring", base_tostring},
      {"tonumber", base_tonumber}, {"pcall", base_pcall}, {"error", base_error},
      {"assert", base_assert}, {"next", base_next},       {"pairs", base_pairs},
      {"ipairs", base_ipairs}, {"unpack", base_unpack},   {"setmetatable", base_setmetatable},
      {"getmetatable", base_getmetatable}, {"rawget", base_rawget}, {"rawset", base_rawset},
      {"rawequal", base_rawequal},
  };
  for (const auto& [name, builtin] : library) {
    Function* f = new_function();
    f->builtin = builtin;
    globals_->set(str(name), Value::function(f));
    // pairs and OP_TFORPREP hand out this very object, so they go on working if a script changes
    // the global next.
    if (builtin == base_next) next_function = Value::function(f);
  }
  globals_->set(str("_G"), Value::table(globals_));
}

}  // namespace

RunResult run_chunk(const Proto* main, long instruction_limit) {
  Interpreter in(instruction_limit);
  RunResult result;
  try {
    in.run_main(main);
  } catch (const LuaError& e) {
    result.ok = false;
    result.error = e.value.tag == Tag::String ? *e.value.s : std::string("(error object is a ") +
                                                                  type_name(e.value) + " value)";
  }
  // Output is handed over after an error too, so what was printed before it is kept.
  result.output = std::move(in.output);
  return result;
}

}  // namespace semantic
