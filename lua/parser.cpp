// Recursive descent that emits code as it reads: each routine reads one rule
// of the grammar (written above it) and drives the code generator, so no tree
// is built. Binary operators are read by one routine, subexpression, from a
// table of left and right binding powers. Closing a function moves its arrays
// into its prototype; nesting is bounded by a level count and the stack left.
#include "lua/parser.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "lua/codegen.h"
#include "lua/debug_check.h"
#include "lua/error.h"
#include "lua/lexer.h"
#include "lua/lua.h"
#include "lua/stack_room.h"
#include "lua/state.h"

namespace lua {

namespace {

constexpr int MAX_SYNTAX_LEVELS = 200;
// The stack a level needs at most, with what it calls (the lexer, an error
// message and the unwinding of its exception); the address sanitizer's frames
// are several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t STACK_PER_LEVEL = 32768;
#else
constexpr size_t STACK_PER_LEVEL = 8192;
#endif
// Largest code of a while condition, which is moved behind the loop body.
constexpr int MAX_WHILE_CONDITION = 100;
constexpr int UNARY_PRIORITY = 8;

struct Priority {
  int left;
  int right;
};

// Binding powers, indexed by BinOpr; ^ and .. associate to the right.
constexpr Priority PRIORITY[] = {
    {6, 6}, {6, 6}, {7, 7}, {7, 7}, {10, 9}, {5, 4},  // + - * / ^ ..
    {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3},  {3, 3},  // ~= == < <= > >=
    {2, 2}, {1, 1},                                   // and or
};

UnOpr unary_operator(int token) {
  switch (token) {
    case TK_NOT:
      return UnOpr::Not;
    case '-':
      return UnOpr::Minus;
    default:
      return UnOpr::None;
  }
}

// Every token's binary operator in one table: asked after every operand,
// where a switch over the token was three jump tables and their branches.
class BinaryOperators {
 public:
  constexpr BinaryOperators() {
    for (uint8_t& o : of_) o = static_cast<uint8_t>(BinOpr::None);
    const std::pair<int, BinOpr> operators[] = {
        {'+', BinOpr::Add},    {'-', BinOpr::Sub},  {'*', BinOpr::Mul},
        {'/', BinOpr::Div},    {'^', BinOpr::Pow},  {TK_CONCAT, BinOpr::Concat},
        {TK_NE, BinOpr::Ne},   {TK_EQ, BinOpr::Eq}, {'<', BinOpr::Lt},
        {TK_LE, BinOpr::Le},   {'>', BinOpr::Gt},   {TK_GE, BinOpr::Ge},
        {TK_AND, BinOpr::And}, {TK_OR, BinOpr::Or},
    };
    for (const auto& [token, op] : operators) of_[token] = static_cast<uint8_t>(op);
  }
  // token is a byte or a Token.
  BinOpr of(int token) const { return static_cast<BinOpr>(of_[token]); }

 private:
  uint8_t of_[TK_EOS + 1] = {};
};
constexpr BinaryOperators BINARY_OPERATORS;

BinOpr binary_operator(int token) { return BINARY_OPERATORS.of(token); }

bool block_follow(int token) {
  switch (token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_UNTIL:
    case TK_EOS:
      return true;
    default:
      return false;
  }
}

// Floor of log2(x), -1 for 0.
int log2_floor(unsigned x) {
  int l = -1;
  while (x) {
    ++l;
    x >>= 1;
  }
  return l;
}

// An array size as NEWTABLE's "floating byte": eeeeexxx means (1xxx) * 2^(eeeee-1).
int int_to_fb(unsigned x) {
  int m = 0;
  while (x >= 8) {
    x = (x + 1) >> 1;
    ++m;
  }
  return (m << 3) | static_cast<int>(x);
}

// Whether the function's line steps hold one line for each instruction, the
// last of them the line the code generator holds as the last.
[[maybe_unused]] bool lines_match_code(const FuncState& fs) {
  size_t at = 0, lines = 0;
  while (at < fs.lineinfo.size()) {
    at += fs.lineinfo[at] != 0 ? 1 : LINE_STEP_MAX;
    ++lines;
  }
  if (at != fs.lineinfo.size() || lines != fs.code.size()) return false;
  LineReader reader(fs.lineinfo.begin());
  int last = 0;
  for (size_t i = 0; i < lines; ++i) last = reader.next();
  return last == fs.last_line;
}

struct ConstructorState {
  ExpDesc v;        // the last list item read
  ExpDesc* t;       // the table
  int nh = 0;       // name-keyed fields
  int na = 0;       // list items
  int tostore = 0;  // list items not yet flushed
};

class Parser {
 public:
  Parser(lua_State* L, Reader& in, TString* source)
      : ls_(L, in, source), cg_(nullptr), stack_limit_(stack_limit(STACK_PER_LEVEL)) {}

  // main -> chunk <eof>
  Proto* parse_main() {
    FuncState fs;
    open_function(fs);
    ls_.next();
    chunk();
    if (ls_.token() != TK_EOS) ls_.syntax_error("<eof> expected");
    close_function();
    return fs.f;
  }

 private:
  // --- helpers over the lexer ---
  int token() const { return ls_.token(); }
  void next() { ls_.next(); }
  bool test_next(int c) {
    if (token() != c) return false;
    next();
    return true;
  }
  // "`token'" as messages quote it.
  std::string quoted(int token) const {
    std::string text(1, '`');
    text += ls_.token_text(token);
    text += '\'';
    return text;
  }
  [[noreturn]] void error_expected(int token) { ls_.syntax_error(quoted(token) + " expected"); }
  void check(int c) {
    if (token() != c) error_expected(c);
    next();
  }
  void check_condition(bool ok, const char* message) {
    if (!ok) ls_.syntax_error(message);
  }
  void check_match(int what, int who, int where) {
    if (test_next(what)) return;
    if (where == ls_.line()) error_expected(what);
    ls_.syntax_error(quoted(what) + " expected (to close " + quoted(who) + " at line " +
                     std::to_string(where) + ")");
  }
  TString* check_name() {
    check_condition(token() == TK_NAME, "<name> expected");
    TString* ts = ls_.current().string;
    next();
    return ts;
  }
  void code_string(ExpDesc& e, TString* s) {
    e = ExpDesc(ExpKind::Constant, cg_.string_constant(s));
  }
  void check_name(ExpDesc& e) { code_string(e, check_name()); }

  void enter_level() {
    if (++nest_level_ > MAX_SYNTAX_LEVELS) ls_.syntax_error("too many syntax levels");
    // Under a small stack limit a nest ends here, short of the limit above.
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stack_limit_)
      ls_.syntax_error("chunk has too many syntax levels");
  }
  void leave_level() { --nest_level_; }

  // --- variables and scopes ---
  // The function's active local i (the one in register i), or the one it
  // is about to have there.
  auto& active_local(int i) { return active_[fs_->first_active + static_cast<size_t>(i)]; }
  LocVar& local_var(int i) { return fs_->locvars[active_local(i).locvar]; }

  void new_local_var(TString* name, int n) {
    ls_.check_limit(fs_->nactvar + n + 1, MAX_LOCALS, "local variables");
    fs_->locvars.push_back(LocVar{name, 0, 0});
    const size_t at = fs_->first_active + static_cast<size_t>(fs_->nactvar + n);
    if (at >= active_.size()) active_.resize(at + 1);
    active_[at] = ActiveLocal{name, static_cast<uint32_t>(fs_->locvars.size() - 1), false};
  }
  void new_local_var(const char* name, int n) { new_local_var(luaS_new(ls_.state(), name), n); }

  void adjust_local_vars(int nvars) {
    fs_->nactvar += nvars;
    for (; nvars; --nvars) local_var(fs_->nactvar - nvars).startpc = fs_->pc();
  }

  void remove_vars(int tolevel) {
    while (fs_->nactvar > tolevel) local_var(--fs_->nactvar).endpc = fs_->pc();
  }

  void create_local(const char* name) {
    new_local_var(name, 0);
    adjust_local_vars(1);
  }

  int index_upvalue(FuncState* fs, TString* name, const ExpDesc& v) {
    const int nups = fs->f->nups;
    for (int i = 0; i < nups; ++i) {
      const UpvalueRef& u = fs->upvalues[static_cast<size_t>(i)];
      if (u.k == v.k && u.info == v.info) return i;
    }
    ls_.check_limit(nups + 1, MAX_UPVALUES, "upvalues");
    fs->upvalue_names.push_back(name);
    fs->upvalues.push_back(UpvalueRef{v.k, v.info});
    return fs->f->nups++;
  }

  int search_var(const FuncState* fs, const TString* n) const {
    const ActiveLocal* first = active_.data() + fs->first_active;
    for (int i = fs->nactvar - 1; i >= 0; --i) {
      if (first[i].name == n) return i;
    }
    return -1;
  }

  static void mark_upvalue(FuncState* fs, int level) {
    BlockScope* bl = fs->bl;
    while (bl && bl->nactvar > level) bl = bl->previous;
    if (bl) bl->upval = true;
  }

  // Resolves a name from base outward. A local found some levels out becomes
  // an upvalue of every function inside that level, the outermost of them
  // first, each referring to the one around it; a name found nowhere is a
  // global, whose name base holds as a constant. A loop rather than a descent
  // through the levels: under the deepest nest of functions a frame per
  // level, taken where no level check runs, could run out of a small stack.
  void resolve_name(FuncState* base, TString* n, ExpDesc& var) {
    int depth = 0;
    FuncState* holder = base;
    int local = -1;
    for (; holder; holder = holder->prev, ++depth) {
      local = search_var(holder, n);
      if (local >= 0) break;
    }
    if (!holder) {
      var = ExpDesc(ExpKind::Global, CodeGen(base).string_constant(n));
      return;
    }
    var = ExpDesc(ExpKind::Local, local);
    if (depth > 0) mark_upvalue(holder, local);
    for (int level = depth - 1; level >= 0; --level) {
      FuncState* fs = base;
      for (int i = 0; i < level; ++i) fs = fs->prev;
      var.info = index_upvalue(fs, n, var);
      var.k = ExpKind::Upvalue;
    }
  }

  // Out of line: inlined into subexpression, the lookup's registers enlarged
  // the frame that every nested level holds.
  // singlevar -> NAME
  [[gnu::noinline]] void single_var(ExpDesc& var) { resolve_name(fs_, check_name(), var); }

  void enter_block(BlockScope& bl, bool breakable) {
    bl.breaklist = NO_JUMP;
    bl.breakable = breakable;
    bl.nactvar = fs_->nactvar;
    bl.upval = false;
    bl.previous = fs_->bl;
    fs_->bl = &bl;
  }

  void leave_block() {
    BlockScope* bl = fs_->bl;
    fs_->bl = bl->previous;
    remove_vars(bl->nactvar);
    DREL2C_CHECK(fs_->nactvar == bl->nactvar);  // no local of the block outlives it
    if (bl->upval) cg_.code_ABC(OP_CLOSE, bl->nactvar, 0, 0);
    fs_->freereg = fs_->nactvar;
    cg_.patch_to_here(bl->breaklist);
  }

  // --- functions ---
  void open_function(FuncState& fs) {
    fs.f = luaF_newproto(ls_.state());
    fs.prev = fs_;
    fs.ls = &ls_;
    fs.L = ls_.state();
    fs.f->source = ls_.source();
    fs.f->maxstacksize = 2;  // registers 0 and 1 are always valid
    // Past every entry the enclosing function has written, including the
    // locals it has declared but not yet activated (local f = function ...).
    fs.first_active = active_.size();
    fs_ = &fs;
    cg_.set(fs_);
  }

  void close_function() {
    lua_State* L = ls_.state();
    FuncState* fs = fs_;
    Proto* f = fs->f;
    remove_vars(0);
    cg_.code_ABC(OP_RETURN, 0, 1, 0);
    // Every block is left, every jump to "the next instruction" was patched
    // by the final RETURN, and each instruction has its line.
    DREL2C_CHECK(fs->bl == nullptr && fs->nactvar == 0);
    DREL2C_CHECK(fs->jpc == NO_JUMP);
    DREL2C_CHECK(lines_match_code(*fs));
    DREL2C_CHECK(f->maxstacksize >= 2 && f->maxstacksize < MAXSTACK);
    f->sizecode = fs->pc();
    f->sizelineinfo = fs->pc();
    f->sizek = static_cast<int>(fs->k.size());
    f->sizep = static_cast<int>(fs->p.size());
    f->sizelocvars = static_cast<int>(fs->locvars.size());
    f->sizeupvalues = f->nups;
    move_arrays(L, *fs, *f);
    active_.resize(fs->first_active);
    fs->string_constants.restore();
    fs_ = fs->prev;
    cg_.set(fs_);
  }

  // Gives the function's arrays to its prototype. A large array gives its
  // own block away; all others are copied into one block: a program of
  // thousands of small functions made six allocations for each, and touched
  // as many scattered places of the heap.
  static void move_arrays(lua_State* L, FuncState& fs, Proto& f) {
    const auto shared_bytes = [](const auto& items) {
      return has_large_block(items) ? 0 : items.size() * sizeof(items[0]);
    };
    // Eight-byte records first, so that every array is aligned.
    const size_t bytes = shared_bytes(fs.k) + shared_bytes(fs.p) + shared_bytes(fs.locvars) +
                         shared_bytes(fs.upvalue_names) + shared_bytes(fs.code) +
                         shared_bytes(fs.lineinfo);
    char* at = bytes ? static_cast<char*>(luaM_realloc(L, nullptr, 0, bytes)) : nullptr;
    f.arrays_block = at;
    f.arrays_block_size = bytes;
    const auto move = [&at](auto& items, auto*& out) {
      using T = std::remove_reference_t<decltype(items[0])>;
      if (has_large_block(items)) {
        out = items.release();
        return;
      }
      const size_t size = items.size() * sizeof(T);
      out = size ? reinterpret_cast<T*>(at) : nullptr;
      if (size) std::memcpy(at, items.begin(), size);
      at += size;
      items.clear();
    };
    move(fs.k, f.k);
    move(fs.p, f.p);
    move(fs.locvars, f.locvars);
    move(fs.upvalue_names, f.upvalues);
    move(fs.code, f.code);
    move(fs.lineinfo, f.lineinfo);
  }

  void push_closure(FuncState& func, ExpDesc& v) {
    if (fs_->p.size() >= static_cast<size_t>(MAXARG_Bx))
      throw LuaError{LUA_ERRRUN, "constant table overflow"};
    fs_->p.push_back(func.f);
    v = ExpDesc(ExpKind::Relocable,
                cg_.code_ABx(OP_CLOSURE, 0, static_cast<int>(fs_->p.size()) - 1));
    for (int i = 0; i < func.f->nups; ++i) {
      const UpvalueRef& u = func.upvalues[static_cast<size_t>(i)];
      cg_.code_ABC(u.k == ExpKind::Local ? OP_MOVE : OP_GETUPVAL, 0, u.info, 0);
    }
  }

  // parlist -> [ { NAME ',' } ( NAME | '...' ) ]
  void parameter_list() {
    int nparams = 0;
    bool dots = false;
    if (token() != ')') {
      do {
        switch (token()) {
          case TK_DOTS:
            dots = true;
            next();
            break;
          case TK_NAME:
            new_local_var(check_name(), nparams++);
            break;
          default:
            ls_.syntax_error("<name> or `...' expected");
        }
      } while (!dots && test_next(','));
    }
    adjust_local_vars(nparams);
    ls_.check_limit(fs_->nactvar, MAX_PARAMS, "parameters");
    fs_->f->numparams = static_cast<uint8_t>(fs_->nactvar);
    fs_->f->is_vararg = dots;
    if (dots) create_local("arg");
    cg_.reserve_regs(fs_->nactvar);
  }

  // The state of a function nested depth levels deep. States are kept and
  // reused by depth, so that their vectors do not grow anew for every function.
  FuncState& nested_state(size_t depth) {
    if (depth == nested_states_.size()) nested_states_.push_back(std::make_unique<FuncState>());
    else
      nested_states_[depth]->reset();
    return *nested_states_[depth];
  }

  // body -> '(' parlist ')' chunk END
  void body(ExpDesc& e, bool needself, int line) {
    FuncState& new_fs = nested_state(nested_depth_++);
    open_function(new_fs);
    new_fs.f->lineDefined = line;
    check('(');
    if (needself) create_local("self");
    parameter_list();
    check(')');
    chunk();
    check_match(TK_END, TK_FUNCTION, line);
    close_function();
    push_closure(new_fs, e);
    --nested_depth_;
  }

  // explist1 -> expr { ',' expr }
  // --- expressions ---
  int expression_list(ExpDesc& v) {
    int n = 1;
    expression(v);
    while (test_next(',')) {
      cg_.exp_to_next_reg(v);
      expression(v);
      ++n;
    }
    return n;
  }

  bool is_string_constant(const ExpDesc& v) const {
    return v.k == ExpKind::Constant && fs_->k[v.info].tt == LUA_TSTRING;
  }

  // The same, noting whether any of the expressions is a string literal.
  int expression_list(ExpDesc& v, bool& any_string) {
    int n = 1;
    expression(v);
    while (test_next(',')) {
      any_string |= is_string_constant(v);
      cg_.exp_to_next_reg(v);
      expression(v);
      ++n;
    }
    any_string |= is_string_constant(v);
    return n;
  }

  // funcargs -> '(' [ explist1 ] ')' | constructor | STRING
  void function_arguments(ExpDesc& f) {
    ExpDesc args;
    const int line = ls_.line();
    switch (token()) {
      case '(':
        if (line != ls_.last_line())
          ls_.syntax_error("ambiguous syntax (function call x new statement)");
        next();
        if (token() == ')') {
          args.k = ExpKind::Void;
        } else {
          expression_list(args);
          cg_.set_call_returns(args, MULTRET);
        }
        check_match(')', '(', line);
        break;
      case '{':
        constructor(args);
        break;
      case TK_STRING:
        code_string(args, ls_.current().string);
        next();
        break;
      default:
        ls_.syntax_error("function arguments expected");
    }
    const int base = f.info;
    int nparams;
    if (args.k == ExpKind::Call) {
      nparams = MULTRET;
    } else {
      if (args.k != ExpKind::Void) cg_.exp_to_next_reg(args);
      nparams = fs_->freereg - (base + 1);
    }
    f = ExpDesc(ExpKind::Call, cg_.code_ABC(OP_CALL, base, nparams + 1, 2));
    cg_.fix_line(line);
    fs_->freereg = base + 1;  // the call leaves one result, unless changed
  }

  // prefixexp -> NAME | '(' expr ')'
  void prefix_expression(ExpDesc& v) {
    switch (token()) {
      case '(': {
        const int line = ls_.line();
        next();
        expression(v);
        check_match(')', '(', line);
        cg_.discharge_vars(v);
        return;
      }
      case TK_NAME:
        single_var(v);
        return;
      default:
        ls_.syntax_error("unexpected symbol");
    }
  }

  // field -> ( '.' | ':' ) NAME
  void field(ExpDesc& v) {
    ExpDesc key;
    cg_.exp_to_any_reg(v);
    next();  // the dot or colon
    check_name(key);
    cg_.indexed(v, key);
  }

  // index -> '[' expr ']'
  void index(ExpDesc& v) {
    next();  // the '['
    expression(v);
    cg_.exp_to_val(v);
    check(']');
  }

  // The suffixes of a primary expression are read out of line (gnu::noinline):
  // a parenthesis nests a level through primary_expression, and the locals
  // and registers they need made its frame, held at every level, larger.
  // primaryexp -> prefixexp { '.' NAME | index | ':' NAME funcargs | funcargs }
  void primary_expression(ExpDesc& v) {
    prefix_expression(v);
    switch (token()) {
      case '.':
      case '[':
      case ':':
      case '(':
      case TK_STRING:
      case '{':
        suffixes(v);
        break;
      default:
        break;
    }
  }

  // primaryexp's { ... } after the prefixexp
  [[gnu::noinline]] void suffixes(ExpDesc& v) {
    for (;;) {
      switch (token()) {
        case '.':
          field(v);
          break;
        case '[':
          index_suffix(v);
          break;
        case ':':
          method_call(v);
          break;
        case '(':
        case TK_STRING:
        case '{':
          cg_.exp_to_next_reg(v);
          function_arguments(v);
          break;
        default:
          return;
      }
    }
  }

  // primaryexp's index
  [[gnu::noinline]] void index_suffix(ExpDesc& v) {
    ExpDesc key;
    cg_.exp_to_any_reg(v);
    index(key);
    cg_.indexed(v, key);
  }

  // primaryexp's ':' NAME funcargs
  [[gnu::noinline]] void method_call(ExpDesc& v) {
    ExpDesc key;
    next();
    if (v.k == ExpKind::Constant && fs_->k[v.info].tt == LUA_TSTRING) note_string_method(v);
    else if (v.k == ExpKind::Local && active_local(v.info).string_start)
      note_string_local(v.info);
    check_name(key);
    cg_.self(v, key);
    function_arguments(v);
  }

  // A method called on a string literal, as in ("a"):rep(3), the current
  // token its name: noted, and compiled as 5.0 compiles it.
  [[gnu::cold, gnu::noinline]] void note_string_method(const ExpDesc& v) {
    if (token() != TK_NAME) return;  // the error that follows says what is wrong
    const TString* literal = fs_->k[v.info].value.s;
    std::string text(getstr(literal), literal->len);
    text += ':';
    text += getstr(ls_.current().string);
    ls_.state()->habit_notes.push_back(
        HabitNote{Habit::string_method, ls_.line(), std::move(text)});
  }

  // The locals of a local statement with a string literal, not yet active,
  // marked: the first method call on each is noted.
  void mark_string_locals(int nvars) {
    for (int n = 0; n < nvars; ++n) active_local(fs_->nactvar + n).string_start = true;
  }

  // A method called on such a local (the one in register reg): noted once;
  // the driver finds its other calls.
  [[gnu::cold, gnu::noinline]] void note_string_local(int reg) {
    ActiveLocal& local = active_local(reg);
    local.string_start = false;
    ls_.state()->string_locals.push_back(StringLocal{fs_->f, static_cast<int>(local.locvar)});
  }

  // simpleexp -> NUMBER | STRING | NIL | TRUE | FALSE | constructor
  //              | FUNCTION body | primaryexp
  void simple_expression(ExpDesc& v) {
    switch (token()) {
      case TK_NUMBER:
        v = ExpDesc(ExpKind::Constant, cg_.number_constant(ls_.current().number));
        next();
        break;
      case TK_STRING:
        code_string(v, ls_.current().string);
        next();
        break;
      case TK_NIL:
        v = ExpDesc(ExpKind::Nil, 0);
        next();
        break;
      case TK_TRUE:
        v = ExpDesc(ExpKind::True, 0);
        next();
        break;
      case TK_FALSE:
        v = ExpDesc(ExpKind::False, 0);
        next();
        break;
      case '{':
        constructor(v);
        break;
      case TK_FUNCTION:
        next();
        body(v, false, ls_.line());
        break;
      default:
        primary_expression(v);
        break;
    }
  }

  // subexpr -> ( simpleexp | unop subexpr ) { binop subexpr }
  // (each binop binding tighter than limit)
  // Reads operators binding tighter than limit; returns the first one left.
  // Out of line: inlined into the statements that parse an expression, it
  // made each of them several KB larger, which a short run pays in cold code.
  [[gnu::noinline]] BinOpr subexpression(ExpDesc& v, int limit) {
    enter_level();
    const UnOpr uop = unary_operator(token());
    if (uop != UnOpr::None) {
      next();
      subexpression(v, UNARY_PRIORITY);
      cg_.prefix(uop, v);
    } else {
      simple_expression(v);
    }
    BinOpr op = binary_operator(token());
    while (op != BinOpr::None && PRIORITY[static_cast<int>(op)].left > limit) {
      ExpDesc v2;
      next();
      cg_.infix(op, v);
      const BinOpr nextop = subexpression(v2, PRIORITY[static_cast<int>(op)].right);
      cg_.posfix(op, v, v2);
      op = nextop;
    }
    leave_level();
    return op;
  }

  // expr -> subexpr
  void expression(ExpDesc& v) { subexpression(v, -1); }

  // --- table constructors ---
  void close_list_field(ConstructorState& cc) {
    if (cc.v.k == ExpKind::Void) return;
    cg_.exp_to_next_reg(cc.v);
    cc.v.k = ExpKind::Void;
    if (cc.tostore == LFIELDS_PER_FLUSH) {
      cg_.code_ABx(OP_SETLIST, cc.t->info, cc.na - 1);
      cc.tostore = 0;
      fs_->freereg = cc.t->info + 1;
    }
  }

  void last_list_field(ConstructorState& cc) {
    if (cc.tostore == 0) return;
    if (cc.v.k == ExpKind::Call) {
      cg_.set_call_returns(cc.v, MULTRET);
      cg_.code_ABx(OP_SETLISTO, cc.t->info, cc.na - 1);
    } else {
      if (cc.v.k != ExpKind::Void) cg_.exp_to_next_reg(cc.v);
      cg_.code_ABx(OP_SETLIST, cc.t->info, cc.na - 1);
    }
    fs_->freereg = cc.t->info + 1;
  }

  // recfield -> ( NAME | index ) '=' expr
  [[gnu::noinline]] void record_field(ConstructorState& cc) {
    const int reg = fs_->freereg;
    ExpDesc key, val;
    if (token() == TK_NAME) {
      ls_.check_limit(cc.nh, MAX_NAMED_FIELDS, "items in a constructor");
      ++cc.nh;
      check_name(key);
    } else {
      index(key);
    }
    check('=');
    const int rk_key = cg_.exp_to_rk(key);  // placed before the value is read
    expression(val);
    cg_.code_ABC(OP_SETTABLE, cc.t->info, rk_key, cg_.exp_to_rk(val));
    fs_->freereg = reg;
  }

  // listfield -> expr
  void list_field(ConstructorState& cc) {
    expression(cc.v);
    ls_.check_limit(cc.na, MAXARG_Bx, "items in a constructor");
    ++cc.na;
    ++cc.tostore;
  }

  // constructor -> '{' { [';'] item fieldsep } [';'] [ item ] '}'
  // item -> recfield | listfield
  // fieldsep -> ',' | ';'
  void constructor(ExpDesc& t) {
    const int line = ls_.line();
    const int pc = cg_.code_ABC(OP_NEWTABLE, 0, 0, 0);
    ConstructorState cc;
    cc.t = &t;
    t = ExpDesc(ExpKind::Relocable, pc);
    cg_.exp_to_next_reg(t);  // fix it at the stack top
    check('{');
    do {
      test_next(';');  // an item may begin with one stray ';' (older syntax)
      if (token() == '}') break;
      close_list_field(cc);
      switch (token()) {
        case TK_NAME:
          ls_.look_ahead();
          if (ls_.ahead().token != '=') list_field(cc);
          else
            record_field(cc);
          break;
        case '[':
          record_field(cc);
          break;
        default:
          list_field(cc);
          break;
      }
    } while (test_next(',') || test_next(';'));
    check_match('}', '{', line);
    last_list_field(cc);
    Instruction& newtable = fs_->code[static_cast<size_t>(pc)];
    setarg_B(newtable, int_to_fb(static_cast<unsigned>(cc.na)));
    setarg_C(newtable, log2_floor(static_cast<unsigned>(cc.nh)) + 1);
  }

  // chunk -> { stat [';'] }  (a retstat or breakstat is the last stat)
  // --- statements ---
  void chunk() {
    enter_level();
    bool last = false;
    while (!last && !block_follow(token())) {
      last = statement();
      test_next(';');
      // Registers are a stack: the locals below, the temporaries above them,
      // all within the frame reserved so far.
      DREL2C_CHECK(fs_->f->maxstacksize >= fs_->freereg && fs_->freereg >= fs_->nactvar);
      fs_->freereg = fs_->nactvar;
    }
    leave_level();
  }

  // block -> chunk
  void block() {
    BlockScope bl;
    enter_block(bl, false);
    chunk();
    leave_block();
  }

  // A table assignment earlier in the list uses a local this one changes:
  // it must use a copy of the old value.
  // v, a local about to be assigned, against the targets of this assignment
  // before it (those from first on).
  void check_conflict(size_t first, const ExpDesc& v) {
    const int extra = fs_->freereg;
    bool conflict = false;
    for (auto it = targets_.rbegin(); it != targets_.rend() - first; ++it) {
      if (it->k != ExpKind::Indexed) continue;
      if (it->info == v.info) {
        conflict = true;
        it->info = extra;
      }
      if (it->aux == v.info) {
        conflict = true;
        it->aux = extra;
      }
    }
    if (conflict) {
      cg_.code_ABC(OP_MOVE, fs_->freereg, v.info, 0);
      cg_.reserve_regs(1);
    }
  }

  // assignment -> primaryexp { ',' primaryexp } '=' explist1
  // (the first primaryexp already read)
  void assignment(ExpDesc first) {
    // The targets go on the parser's one stack of them, above those of any
    // assignment this one is part of (a vector each cost a malloc and free).
    const size_t base = targets_.size();
    targets_.push_back(first);
    check_condition(first.is_variable(), "syntax error");
    while (test_next(',')) {
      ExpDesc v;
      primary_expression(v);
      if (v.k == ExpKind::Local) check_conflict(base, v);
      check_condition(v.is_variable(), "syntax error");
      targets_.push_back(v);
    }
    check('=');
    ExpDesc e;
    const int nvars = static_cast<int>(targets_.size() - base);
    const int nexps = expression_list(e);
    size_t pending = targets_.size() - base;
    if (nexps != nvars) {
      adjust_assign(nvars, nexps, e);
      if (nexps > nvars) fs_->freereg -= nexps - nvars;
    } else {
      cg_.set_call_returns(e, 1);
      cg_.store_var(targets_.back(), e);
      --pending;
    }
    while (pending > 0) {
      ExpDesc top(ExpKind::NonReloc, fs_->freereg - 1);
      cg_.store_var(targets_[base + --pending], top);
    }
    targets_.resize(base);
  }

  void adjust_assign(int nvars, int nexps, ExpDesc& e) {
    int extra = nvars - nexps;
    if (e.k == ExpKind::Call) {
      ++extra;  // the call itself
      if (extra <= 0) extra = 0;
      else
        cg_.reserve_regs(extra - 1);
      cg_.set_call_returns(e, extra);
    } else {
      if (e.k != ExpKind::Void) cg_.exp_to_next_reg(e);
      if (extra > 0) {
        const int reg = fs_->freereg;
        cg_.reserve_regs(extra);
        cg_.nil(reg, extra);
      }
    }
  }

  // cond -> expr
  // Out of line, so that its expression is not held while the block it guards
  // is read.
  [[gnu::noinline]] int condition() {
    ExpDesc v;
    expression(v);
    if (v.k == ExpKind::Nil) v.k = ExpKind::False;  // all falses are equal here
    cg_.go_if_true(v);
    cg_.patch_to_here(v.t);
    return v.f;
  }

  // The statements are compiled out of line (gnu::noinline): inlined into
  // chunk(), their locals made its frame some 300 bytes, and every level of
  // nested functions holds one such frame on the stack while it is compiled.
  // whilestat -> WHILE cond DO block END
  [[gnu::noinline]] void while_statement(int line) {
    next();
    const int whileinit = cg_.jump();  // to the condition, which moves behind the body
    const int expinit = cg_.get_label();
    ExpDesc v;
    expression(v);
    if (v.k == ExpKind::Constant) v.k = ExpKind::True;
    const int lineexp = ls_.line();
    cg_.go_if_false(v);
    cg_.concat(v.f, fs_->jpc);
    fs_->jpc = NO_JUMP;
    const int sizeexp = fs_->pc() - expinit;
    if (sizeexp > MAX_WHILE_CONDITION) ls_.syntax_error("`while' condition too complex");
    // The condition waits on the parser's one stack of them (nested loops
    // stack theirs above it) until the body is compiled.
    const size_t saved = saved_conditions_.size();
    saved_conditions_.insert(saved_conditions_.end(), fs_->code.begin() + expinit, fs_->code.end());
    cg_.remove_code_from(expinit);
    BlockScope bl;
    enter_block(bl, true);
    check(TK_DO);
    const int blockinit = cg_.get_label();
    block();
    cg_.patch_to_here(whileinit);
    const int shift = fs_->pc() - expinit;
    if (v.t != NO_JUMP) v.t += shift;
    if (v.f != NO_JUMP) v.f += shift;
    for (size_t i = saved; i < saved_conditions_.size(); ++i)
      cg_.code(saved_conditions_[i], lineexp);
    saved_conditions_.resize(saved);
    check_match(TK_END, TK_WHILE, line);
    leave_block();
    cg_.patch_list(v.t, blockinit);
    cg_.patch_to_here(v.f);
  }

  // repeatstat -> REPEAT block UNTIL cond
  [[gnu::noinline]] void repeat_statement(int line) {
    const int repeat_init = cg_.get_label();
    BlockScope bl;
    enter_block(bl, true);
    next();
    block();
    check_match(TK_UNTIL, TK_REPEAT, line);
    const int flist = condition();
    cg_.patch_list(flist, repeat_init);
    leave_block();
  }

  // exp1 -> expr
  void exp1() {
    ExpDesc e;
    expression(e);
    cg_.exp_to_next_reg(e);
  }

  // forbody -> DO block
  void for_body(int base, int line, int nvars, bool numeric) {
    adjust_local_vars(nvars);
    check(TK_DO);
    BlockScope loop;
    enter_block(loop, true);
    const int prep = cg_.get_label();
    block();
    cg_.patch_to_here(prep - 1);
    const int endfor = numeric ? cg_.code_AsBx(OP_FORLOOP, base, NO_JUMP)
                               : cg_.code_ABC(OP_TFORLOOP, base, 0, nvars - 3);
    cg_.fix_line(line);  // the loop instruction belongs to the for line
    cg_.patch_list(numeric ? endfor : cg_.jump(), prep);
    leave_block();
  }

  // fornum -> NAME '=' exp1 ',' exp1 [ ',' exp1 ] forbody
  void for_numeric(TString* varname, int line) {
    const int base = fs_->freereg;
    new_local_var(varname, 0);
    new_local_var("(for limit)", 1);
    new_local_var("(for step)", 2);
    check('=');
    exp1();
    check(',');
    exp1();
    if (test_next(',')) {
      exp1();
    } else {
      cg_.code_ABx(OP_LOADK, fs_->freereg, cg_.number_constant(1));
      cg_.reserve_regs(1);
    }
    cg_.code_ABC(OP_SUB, fs_->freereg - 3, fs_->freereg - 3, fs_->freereg - 1);
    cg_.jump();
    for_body(base, line, 3, true);
  }

  // forlist -> NAME { ',' NAME } IN explist1 forbody
  void for_list(TString* indexname) {
    ExpDesc e;
    int nvars = 0;
    const int base = fs_->freereg;
    new_local_var("(for generator)", nvars++);
    new_local_var("(for state)", nvars++);
    new_local_var(indexname, nvars++);
    while (test_next(',')) new_local_var(check_name(), nvars++);
    check(TK_IN);
    const int line = ls_.line();
    adjust_assign(nvars, expression_list(e), e);
    cg_.check_stack(3);  // room to call the generator
    cg_.code_AsBx(OP_TFORPREP, base, NO_JUMP);
    for_body(base, line, nvars, false);
  }

  // forstat -> FOR ( fornum | forlist ) END
  [[gnu::noinline]] void for_statement(int line) {
    BlockScope bl;  // the scope of the loop variables; the loop itself is inner
    enter_block(bl, false);
    next();
    TString* varname = check_name();
    switch (token()) {
      case '=':
        for_numeric(varname, line);
        break;
      case ',':
      case TK_IN:
        for_list(varname);
        break;
      default:
        ls_.syntax_error("`=' or `in' expected");
    }
    check_match(TK_END, TK_FOR, line);
    leave_block();
  }

  // test_then_block -> ( IF | ELSEIF ) cond THEN block
  int test_then_block() {
    next();  // IF or ELSEIF
    const int flist = condition();
    check(TK_THEN);
    block();
    return flist;
  }

  // ifstat -> IF cond THEN block { ELSEIF cond THEN block } [ ELSE block ] END
  [[gnu::noinline]] void if_statement(int line) {
    int escapelist = NO_JUMP;
    int flist = test_then_block();
    while (token() == TK_ELSEIF) {
      cg_.concat(escapelist, cg_.jump());
      cg_.patch_to_here(flist);
      flist = test_then_block();
    }
    if (token() == TK_ELSE) {
      cg_.concat(escapelist, cg_.jump());
      cg_.patch_to_here(flist);
      next();  // after the patch, for the line information
      block();
    } else {
      cg_.concat(escapelist, flist);
    }
    cg_.patch_to_here(escapelist);
    check_match(TK_END, TK_IF, line);
  }

  // localfunc -> NAME body  (after LOCAL FUNCTION)
  [[gnu::noinline]] void local_function() {
    new_local_var(check_name(), 0);
    ExpDesc v(ExpKind::Local, fs_->freereg);
    cg_.reserve_regs(1);
    adjust_local_vars(1);
    ExpDesc b;
    body(b, false, ls_.line());
    cg_.store_var(v, b);
    // Debug information sees the variable only from here on.
    local_var(fs_->nactvar - 1).startpc = fs_->pc();
  }

  // localstat -> NAME { ',' NAME } [ '=' explist1 ]  (after LOCAL)
  [[gnu::noinline]] void local_statement() {
    int nvars = 0;
    do new_local_var(check_name(), nvars++);
    while (test_next(','));
    ExpDesc e;
    int nexps = 0;
    bool any_string = false;
    if (test_next('=')) nexps = expression_list(e, any_string);
    else
      e.k = ExpKind::Void;
    // Locals that a string literal may start: the driver looks for method
    // calls on these only.
    if (any_string) mark_string_locals(nvars);
    adjust_assign(nvars, nexps, e);
    adjust_local_vars(nvars);
  }

  // funcname -> NAME { '.' NAME } [ ':' NAME ]
  bool function_name(ExpDesc& v) {
    single_var(v);
    while (token() == '.') field(v);
    if (token() == ':') {
      field(v);
      return true;
    }
    return false;
  }

  // funcstat -> FUNCTION funcname body
  [[gnu::noinline]] void function_statement(int line) {
    next();
    ExpDesc v, b;
    const bool needself = function_name(v);
    body(b, needself, line);
    cg_.store_var(v, b);
    cg_.fix_line(line);  // the definition happens on its first line
  }

  // exprstat -> functioncall | assignment
  // (both begin with a primaryexp; one that ends in funcargs is a call)
  [[gnu::noinline]] void expression_statement() {
    ExpDesc v;
    primary_expression(v);
    if (v.k == ExpKind::Call) {
      cg_.set_call_returns(v, 0);  // a call statement uses no results
    } else {
      assignment(v);
    }
  }

  // retstat -> RETURN [ explist1 ]
  [[gnu::noinline]] void return_statement() {
    ExpDesc e;
    int first, nret;
    next();
    if (block_follow(token()) || token() == ';') {
      first = nret = 0;
    } else {
      nret = expression_list(e);
      if (e.k == ExpKind::Call) {
        cg_.set_call_returns(e, MULTRET);
        if (nret == 1) set_opcode_tailcall(fs_->instruction(e));
        first = fs_->nactvar;
        nret = MULTRET;
      } else if (nret == 1) {
        first = cg_.exp_to_any_reg(e);
      } else {
        cg_.exp_to_next_reg(e);  // the values must be on the stack
        first = fs_->nactvar;
      }
    }
    cg_.code_ABC(OP_RETURN, first, nret + 1, 0);
  }

  static void set_opcode_tailcall(Instruction& i) { i = (i & ~Instruction{0x3F}) | OP_TAILCALL; }

  // breakstat -> BREAK
  void break_statement() {
    BlockScope* bl = fs_->bl;
    bool upval = false;
    next();
    while (bl && !bl->breakable) {
      upval = upval || bl->upval;
      bl = bl->previous;
    }
    if (!bl) ls_.syntax_error("no loop to break");
    if (upval) cg_.code_ABC(OP_CLOSE, bl->nactvar, 0, 0);
    cg_.concat(bl->breaklist, cg_.jump());
  }

  // stat -> ifstat | whilestat | DO block END | forstat | repeatstat
  //         | funcstat | LOCAL FUNCTION localfunc | LOCAL localstat
  //         | retstat | breakstat | exprstat
  // Returns true for a statement that must be the last of its block.
  bool statement() {
    const int line = ls_.line();
    switch (token()) {
      case TK_IF:
        if_statement(line);
        return false;
      case TK_WHILE:
        while_statement(line);
        return false;
      case TK_DO:
        next();
        block();
        check_match(TK_END, TK_DO, line);
        return false;
      case TK_FOR:
        for_statement(line);
        return false;
      case TK_REPEAT:
        repeat_statement(line);
        return false;
      case TK_FUNCTION:
        function_statement(line);
        return false;
      case TK_LOCAL:
        next();
        if (test_next(TK_FUNCTION)) local_function();
        else
          local_statement();
        return false;
      case TK_RETURN:
        return_statement();
        return true;
      case TK_BREAK:
        break_statement();
        return true;
      default:
        expression_statement();
        return false;
    }
  }

  Lexer ls_;
  CodeGen cg_;
  FuncState* fs_ = nullptr;
  int nest_level_ = 0;
  const uintptr_t stack_limit_;  // the lowest frame a level may have
  std::vector<std::unique_ptr<FuncState>> nested_states_;
  size_t nested_depth_ = 0;
  // The active locals of every function being compiled, innermost last: the
  // name (what a lookup compares), the index of its locvars record, and
  // whether a string literal may start it and no method call on it is noted
  // yet.
  struct ActiveLocal {
    const TString* name;
    uint32_t locvar;
    bool string_start;
  };
  std::vector<ActiveLocal> active_;
  std::vector<ExpDesc> targets_;               // of the assignments being read
  std::vector<Instruction> saved_conditions_;  // of the while loops being read
};

}  // namespace

Proto* parse_chunk(lua_State* L, Reader& in, const char* chunkname) {
  Parser parser(L, in, luaS_new(L, chunkname));
  return parser.parse_main();
}

}  // namespace lua
