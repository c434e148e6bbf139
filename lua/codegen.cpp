// Instructions are appended to the function's code as the parser asks; an
// expression's ExpDesc is turned into an instruction only when a consumer
// places it. Pending jumps form lists threaded through their own offset
// fields, and a long list keeps a shortcut to its end. Constants are found
// again through an index by key, so each is added once, at its first use.
#include "lua/codegen.h"

#include <cstdlib>
#include <utility>

#include "lua/debug_check.h"
#include "lua/error.h"
#include "lua/lua.h"
#include "lua/state.h"

namespace lua {

namespace {
// Operators whose result is a comparison jump, from Ne on.
constexpr OpCode COMPARISON_OPCODES[] = {OP_EQ, OP_EQ, OP_LT, OP_LE, OP_LT, OP_LE};
// A list whose end lay this many steps from its first jump is given a
// shortcut: a chain of thousands of `and` terms walked all of its list again
// for each term.
constexpr int LONG_LIST_STEPS = 8;

// Whether a constant of the table is value: the same interned string, or a
// number equal to it (0 and -0 are one constant).
[[maybe_unused]] bool same_constant(const TObject& constant, const TObject& value) {
  if (constant.tt != value.tt) return false;
  if (value.tt == LUA_TSTRING) return constant.value.s == value.value.s;
  return value.tt != LUA_TNUMBER || constant.value.n == value.value.n;
}
}  // namespace

void FuncState::reset() {
  f = nullptr;
  prev = nullptr;
  ls = nullptr;
  L = nullptr;
  bl = nullptr;
  lasttarget = 0;
  jpc = NO_JUMP;
  freereg = 0;
  nactvar = 0;
  empty_vector(code);
  empty_vector(lineinfo);
  last_line = 0;
  empty_vector(k);
  empty_vector(p);
  empty_vector(locvars);
  empty_vector(upvalue_names);
  empty_vector(upvalues);
  string_constants.clear();
  number_constants.clear();
  empty_vector(list_shortcuts);
  nil_constant = -1;
}

void CodeGen::overflow(const char* what) { throw LuaError{LUA_ERRRUN, what}; }

int CodeGen::code(Instruction i, int line) {
  if (fs_->jpc != NO_JUMP) discharge_jpc();  // the pc is about to move on
  fs_->code.push_back(i);
  append_line(fs_->lineinfo, fs_->last_line, line);
  return fs_->pc() - 1;
}

int CodeGen::code_ABC(OpCode o, int a, int b, int c) {
  return code(create_ABC(o, a, b, c), fs_->ls->last_line());
}

int CodeGen::code_ABx(OpCode o, int a, int bx) {
  return code(create_ABx(o, a, bx), fs_->ls->last_line());
}

void CodeGen::fix_line(int line) {
  if (line == fs_->last_line) return;  // a call on one line
  drop_last_line(fs_->lineinfo, fs_->last_line);
  append_line(fs_->lineinfo, fs_->last_line, line);
}

void CodeGen::nil(int from, int n) {
  // Extend a LOADNIL just before, unless something jumps in between.
  if (fs_->pc() > fs_->lasttarget) {
    Instruction& previous = fs_->code.back();
    if (get_opcode(previous) == OP_LOADNIL) {
      const int pfrom = getarg_A(previous), pto = getarg_B(previous);
      if (pfrom <= from && from <= pto + 1) {
        if (from + n - 1 > pto) setarg_B(previous, from + n - 1);
        return;
      }
    }
  }
  code_ABC(OP_LOADNIL, from, from + n - 1, 0);
}

int CodeGen::jump() {
  const int pending = fs_->jpc;  // jumps to here now jump where this one goes
  fs_->jpc = NO_JUMP;
  int j = code_AsBx(OP_JMP, 0, NO_JUMP);
  // A TEST that meant to hand its operand over to the next instruction would,
  // once it follows this jump, hand it to wherever the jump's list ends, where
  // that operand is not the expression's value: make it an ordinary jump, so
  // it lands on the value loaded there (docs/compiler.md, "The pending-jump
  // mend").
  remove_values(pending);
  concat(j, pending);
  return j;
}

int CodeGen::cond_jump(OpCode op, int a, int b, int c) {
  code_ABC(op, a, b, c);
  return jump();
}

void CodeGen::fix_jump(int pc, int dest) {
  const int offset = dest - (pc + 1);
  if (std::abs(offset) > MAXARG_sBx) fs_->ls->syntax_error("control structure too long");
  setarg_sBx(fs_->code[static_cast<size_t>(pc)], offset);
}

int CodeGen::get_label() {
  fs_->lasttarget = fs_->pc();
  return fs_->pc();
}

int CodeGen::get_jump(int pc) const {
#ifdef DREL2C_COUNT_JUMP_STEPS
  ++fs_->L->jump_list_steps;
#endif
  const int offset = getarg_sBx(fs_->code[static_cast<size_t>(pc)]);
  const int next = offset == NO_JUMP ? NO_JUMP : pc + 1 + offset;    // a self-loop ends the list
  DREL2C_CHECK(next == NO_JUMP || (next >= 0 && next < fs_->pc()));  // links stay in the code
  return next;
}

Instruction& CodeGen::jump_control(int pc) {
  if (pc >= 1 && (luaP_opmodes[get_opcode(fs_->code[static_cast<size_t>(pc - 1)])] & OPMODE_TEST))
    return fs_->code[static_cast<size_t>(pc - 1)];
  return fs_->code[static_cast<size_t>(pc)];
}

namespace {
// A TEST still free to copy its operand as the value of the expression; its
// A is set once it has a destination, or once a "not" took the value away.
bool is_value_test(Instruction i) { return get_opcode(i) == OP_TEST && getarg_A(i) == NO_REG; }
}  // namespace

// Whether some jump of the list is other than a TEST that hands its operand
// over when the list's own condition (cond) holds.
bool CodeGen::need_value(int list, int cond) {
  for (; list != NO_JUMP; list = get_jump(list)) {
    const Instruction i = jump_control(list);
    if (!is_value_test(i) || getarg_C(i) != cond) return true;
  }
  return false;
}

// After a "not", the TESTs of the lists jump correctly but their operand is
// no longer the value: they become plain conditional jumps.
void CodeGen::remove_values(int list) {
  for (; list != NO_JUMP; list = get_jump(list)) {
    Instruction& i = jump_control(list);
    if (is_value_test(i)) setarg_A(i, getarg_B(i));
  }
}

// A TEST still holding its value goes to vtarget and copies its operand into
// reg (or only tests it, when reg is NO_REG); every other jump goes to
// dtarget. The TEST's condition does not enter into it.
void CodeGen::patch_list_aux(int list, int vtarget, int reg, int dtarget) {
  while (list != NO_JUMP) {

    const int next = get_jump(list);
    Instruction& i = jump_control(list);
    if (is_value_test(i)) {
      setarg_A(i, reg == NO_REG ? getarg_B(i) : reg);
      fix_jump(list, vtarget);
    } else {
      fix_jump(list, dtarget);
    }
    list = next;
  }
}

void CodeGen::discharge_jpc() {
  patch_list_aux(fs_->jpc, fs_->pc(), NO_REG, fs_->pc());
  fs_->jpc = NO_JUMP;
}

void CodeGen::patch_list(int list, int target) {
  if (target == fs_->pc()) {
    patch_to_here(list);
  } else {
    patch_list_aux(list, target, NO_REG, target);
  }
}

void CodeGen::patch_to_here(int list) {
  get_label();
  concat(fs_->jpc, list);
}

// A list only grows at its end and is patched whole, and a patched jump never
// joins a list again: so a jump of a list stays behind the list's first jump
// until the list is patched, and a shortcut between them holds as long as the
// code stands (remove_code_from takes the shortcuts of what it removes).
int CodeGen::shortcut(int list) const {
  const std::vector<int>& shortcuts = fs_->list_shortcuts;
  return static_cast<size_t>(list) < shortcuts.size() ? shortcuts[static_cast<size_t>(list)]
                                                      : NO_JUMP;
}

void CodeGen::set_shortcut(int list, int to) {
  std::vector<int>& shortcuts = fs_->list_shortcuts;
  if (static_cast<size_t>(list) >= shortcuts.size())
    shortcuts.resize(static_cast<size_t>(list) + 1, NO_JUMP);
  shortcuts[static_cast<size_t>(list)] = to;
}

// Links l2 behind the last jump of l1, as the reference does; the jumps and
// their links are the same whichever way the end is found.
void CodeGen::concat(int& l1, int l2) {
  if (l2 == NO_JUMP) return;
  if (l1 == NO_JUMP) {
    l1 = l2;
    return;
  }
  const int known = shortcut(l1);
  int list = known != NO_JUMP ? known : l1;
  int steps = 0;
  for (int next; (next = get_jump(list)) != NO_JUMP; ++steps) list = next;
  fix_jump(list, l2);
  // A list's shortcut, once it has one, moves on to the joined list at every
  // join, so that the next join walks from near the end, not up to
  // LONG_LIST_STEPS links behind it (ChainCost.StepsAsCounted).
  if (known != NO_JUMP || steps >= LONG_LIST_STEPS) set_shortcut(l1, l2);
}

void CodeGen::remove_code_from(int pc) {
  for (int at = fs_->pc(); at > pc; --at) drop_last_line(fs_->lineinfo, fs_->last_line);
  fs_->code.resize(static_cast<size_t>(pc));
  if (fs_->list_shortcuts.size() > static_cast<size_t>(pc))
    fs_->list_shortcuts.resize(static_cast<size_t>(pc));
}

void CodeGen::check_stack(int n) {
  const int newstack = fs_->freereg + n;
  if (newstack > fs_->f->maxstacksize) {
    if (newstack >= MAXSTACK) fs_->ls->syntax_error("function or expression too complex");
    fs_->f->maxstacksize = static_cast<uint8_t>(newstack);
  }
}

void CodeGen::reserve_regs(int n) {
  check_stack(n);
  fs_->freereg += n;
}

void CodeGen::free_reg(int reg) {
  if (reg >= fs_->nactvar && reg < MAXSTACK) {
    --fs_->freereg;
    DREL2C_CHECK(reg == fs_->freereg);  // temporaries are freed from the top only
  }
}

void CodeGen::free_exp(const ExpDesc& e) {
  if (e.k == ExpKind::NonReloc) free_reg(e.info);
}

int CodeGen::add_constant(const TObject& v) {
  if (fs_->k.size() >= static_cast<size_t>(MAXARG_Bx)) overflow("constant table overflow");
  fs_->k.push_back(v);
  return static_cast<int>(fs_->k.size()) - 1;
}

// The index of a constant already in the table under key, or of a new one.
template <typename Index>
int CodeGen::keyed_constant(Index& index, typename Index::key_type key, const TObject& value) {
  const int found = index.find(key);
  // A constant found again is the one first added for its key.
  DREL2C_CHECK(found < 0 || same_constant(fs_->k[static_cast<size_t>(found)], value));
  if (found >= 0) return found;
  const int added = add_constant(value);
  index.insert(key, added);
  return added;
}

int CodeGen::string_constant(TString* s) {
  TObject o;
  o.tt = LUA_TSTRING;
  o.value.s = s;
  return keyed_constant(fs_->string_constants, s, o);
}

int CodeGen::number_constant(lua_Number r) {
  TObject o;
  o.tt = LUA_TNUMBER;
  o.value.n = r;
  return keyed_constant(fs_->number_constants, r, o);
}

void CodeGen::set_call_returns(ExpDesc& e, int nresults) {
  if (e.k != ExpKind::Call) return;
  setarg_C(fs_->instruction(e), nresults + 1);
  if (nresults == 1) {
    e.k = ExpKind::NonReloc;
    e.info = getarg_A(fs_->instruction(e));
  }
}

void CodeGen::discharge_vars(ExpDesc& e) {
  switch (e.k) {
    case ExpKind::Local:
      e.k = ExpKind::NonReloc;
      break;
    case ExpKind::Upvalue:
      e.info = code_ABC(OP_GETUPVAL, 0, e.info, 0);
      e.k = ExpKind::Relocable;
      break;
    case ExpKind::Global:
      e.info = code_ABx(OP_GETGLOBAL, 0, e.info);
      e.k = ExpKind::Relocable;
      break;
    case ExpKind::Indexed:
      free_reg(e.aux);
      free_reg(e.info);
      e.info = code_ABC(OP_GETTABLE, 0, e.info, e.aux);
      e.k = ExpKind::Relocable;
      break;
    case ExpKind::Call:
      set_call_returns(e, 1);
      break;
    default:
      break;  // the value is already somewhere
  }
}

int CodeGen::code_label(int a, int b, int jump) {
  get_label();  // these may be jump targets
  return code_ABC(OP_LOADBOOL, a, b, jump);
}

void CodeGen::discharge_to_reg(ExpDesc& e, int reg) {
  discharge_vars(e);
  switch (e.k) {
    case ExpKind::Nil:
      nil(reg, 1);
      break;
    case ExpKind::False:
    case ExpKind::True:
      code_ABC(OP_LOADBOOL, reg, e.k == ExpKind::True, 0);
      break;
    case ExpKind::Constant:
      code_ABx(OP_LOADK, reg, e.info);
      break;
    case ExpKind::Relocable:
      setarg_A(fs_->instruction(e), reg);
      break;
    case ExpKind::NonReloc:
      if (reg != e.info) code_ABC(OP_MOVE, reg, e.info, 0);
      break;
    default:
      return;  // Void or Jump: nothing to place
  }
  e.info = reg;
  e.k = ExpKind::NonReloc;
}

void CodeGen::discharge_to_any_reg(ExpDesc& e) {
  if (e.k != ExpKind::NonReloc) {
    reserve_regs(1);
    discharge_to_reg(e, fs_->freereg - 1);
  }
}

void CodeGen::exp_to_reg(ExpDesc& e, int reg) {
  discharge_to_reg(e, reg);
  if (e.k == ExpKind::Jump) concat(e.t, e.info);
  if (e.has_jumps()) {
    int load_false = NO_JUMP, load_true = NO_JUMP;
    if (need_value(e.t, 1) || need_value(e.f, 0)) {
      const int over = e.k == ExpKind::Jump ? NO_JUMP : jump();
      load_false = code_label(reg, 0, 1);
      load_true = code_label(reg, 1, 0);
      patch_to_here(over);
    }
    const int end = get_label();
    patch_list_aux(e.f, end, reg, load_false);
    patch_list_aux(e.t, end, reg, load_true);
  }
  e.f = e.t = NO_JUMP;
  e.info = reg;
  e.k = ExpKind::NonReloc;
}

void CodeGen::exp_to_next_reg(ExpDesc& e) {
  discharge_vars(e);
  free_exp(e);
  reserve_regs(1);
  exp_to_reg(e, fs_->freereg - 1);
}

int CodeGen::exp_to_any_reg(ExpDesc& e) {
  discharge_vars(e);
  if (e.k == ExpKind::NonReloc) {
    if (!e.has_jumps()) return e.info;
    if (e.info >= fs_->nactvar) {  // a temporary: its register takes the value
      exp_to_reg(e, e.info);
      return e.info;
    }
  }
  exp_to_next_reg(e);
  return e.info;
}

void CodeGen::exp_to_val(ExpDesc& e) {
  if (e.has_jumps()) exp_to_any_reg(e);
  else
    discharge_vars(e);
}

int CodeGen::exp_to_rk(ExpDesc& e) {
  exp_to_val(e);
  switch (e.k) {
    case ExpKind::Nil:
      if (static_cast<int>(fs_->k.size()) + MAXSTACK <= MAXARG_C) {
        if (fs_->nil_constant < 0) fs_->nil_constant = add_constant(TObject{});
        e.info = fs_->nil_constant;
        e.k = ExpKind::Constant;
        return e.info + MAXSTACK;
      }
      break;
    case ExpKind::Constant:
      if (e.info + MAXSTACK <= MAXARG_C) return e.info + MAXSTACK;
      if (!e.has_jumps()) {
        exp_to_next_reg(e);
        return e.info;
      }
      break;
    default:
      break;
  }
  return exp_to_any_reg(e);  // not a constant that fits an operand
}

void CodeGen::store_var(const ExpDesc& var, ExpDesc& e) {
  switch (var.k) {
    case ExpKind::Local:
      free_exp(e);
      exp_to_reg(e, var.info);
      return;
    case ExpKind::Upvalue:
      code_ABC(OP_SETUPVAL, exp_to_any_reg(e), var.info, 0);
      break;
    case ExpKind::Global:
      code_ABx(OP_SETGLOBAL, exp_to_any_reg(e), var.info);
      break;
    case ExpKind::Indexed:
      code_ABC(OP_SETTABLE, var.info, var.aux, exp_to_rk(e));
      break;
    default:
      break;
  }
  free_exp(e);
}

void CodeGen::self(ExpDesc& e, ExpDesc& key) {
  exp_to_any_reg(e);
  free_exp(e);
  const int func = fs_->freereg;
  reserve_regs(2);
  code_ABC(OP_SELF, func, e.info, exp_to_rk(key));
  free_exp(key);
  e.info = func;
  e.k = ExpKind::NonReloc;
}

void CodeGen::indexed(ExpDesc& t, ExpDesc& key) {
  t.aux = exp_to_rk(key);
  t.k = ExpKind::Indexed;
}

void CodeGen::invert_jump(ExpDesc& e) {
  Instruction& i = jump_control(e.info);
  setarg_A(i, !getarg_A(i));
}

int CodeGen::jump_on_cond(ExpDesc& e, int cond) {
  if (e.k == ExpKind::Relocable) {
    const Instruction ie = fs_->instruction(e);
    if (get_opcode(ie) == OP_NOT) {
      // Test the NOT's operand instead; that operand is never the value.
      remove_code_from(fs_->pc() - 1);
      return cond_jump(OP_TEST, getarg_B(ie), getarg_B(ie), !cond);
    }
  }
  discharge_to_any_reg(e);
  free_exp(e);
  return cond_jump(OP_TEST, NO_REG, e.info, cond);
}

void CodeGen::go_if_true(ExpDesc& e) {
  int pc;
  discharge_vars(e);
  switch (e.k) {
    case ExpKind::Constant:
    case ExpKind::True:
      pc = NO_JUMP;  // always true
      break;
    case ExpKind::False:
      pc = jump();  // always false
      break;
    case ExpKind::Jump:
      invert_jump(e);
      pc = e.info;
      break;
    default:
      pc = jump_on_cond(e, 0);
      break;
  }
  concat(e.f, pc);
}

void CodeGen::go_if_false(ExpDesc& e) {
  int pc;
  discharge_vars(e);
  switch (e.k) {
    case ExpKind::Nil:
    case ExpKind::False:
      pc = NO_JUMP;  // always false
      break;
    case ExpKind::True:
      pc = jump();  // always true
      break;
    case ExpKind::Jump:
      pc = e.info;
      break;
    default:
      pc = jump_on_cond(e, 1);
      break;
  }
  concat(e.t, pc);
}

void CodeGen::code_not(ExpDesc& e) {
  discharge_vars(e);
  switch (e.k) {
    case ExpKind::Nil:
    case ExpKind::False:
      e.k = ExpKind::True;
      break;
    case ExpKind::Constant:
    case ExpKind::True:
      e.k = ExpKind::False;
      break;
    case ExpKind::Jump:
      invert_jump(e);
      break;
    case ExpKind::Relocable:
    case ExpKind::NonReloc:
      discharge_to_any_reg(e);
      free_exp(e);
      e.info = code_ABC(OP_NOT, 0, e.info, 0);
      e.k = ExpKind::Relocable;
      break;
    default:
      break;
  }
  std::swap(e.f, e.t);
  remove_values(e.f);
  remove_values(e.t);
}

void CodeGen::prefix(UnOpr op, ExpDesc& e) {
  if (op == UnOpr::Minus) {
    exp_to_val(e);
    if (e.k == ExpKind::Constant && fs_->k[static_cast<size_t>(e.info)].tt == LUA_TNUMBER) {
      e.info = number_constant(-fs_->k[static_cast<size_t>(e.info)].value.n);
    } else {
      exp_to_any_reg(e);
      free_exp(e);
      e.info = code_ABC(OP_UNM, 0, e.info, 0);
      e.k = ExpKind::Relocable;
    }
  } else {
    code_not(e);
  }
}

void CodeGen::infix(BinOpr op, ExpDesc& v) {
  switch (op) {
    case BinOpr::And:
      go_if_true(v);
      patch_to_here(v.t);
      v.t = NO_JUMP;
      break;
    case BinOpr::Or:
      go_if_false(v);
      patch_to_here(v.f);
      v.f = NO_JUMP;
      break;
    case BinOpr::Concat:
      exp_to_next_reg(v);  // concatenation operands go on the stack in order
      break;
    default:
      exp_to_rk(v);
      break;
  }
}

void CodeGen::code_binop(ExpDesc& res, BinOpr op, int o1, int o2) {
  if (op <= BinOpr::Pow) {
    const auto opcode =
        static_cast<OpCode>(static_cast<int>(op) - static_cast<int>(BinOpr::Add) + OP_ADD);
    res.info = code_ABC(opcode, 0, o1, o2);
    res.k = ExpKind::Relocable;
    return;
  }
  int cond = 1;
  if (op >= BinOpr::Gt) std::swap(o1, o2);  // a > b is b < a
  else if (op == BinOpr::Ne)
    cond = 0;
  const OpCode opcode = COMPARISON_OPCODES[static_cast<int>(op) - static_cast<int>(BinOpr::Ne)];
  res.info = cond_jump(opcode, cond, o1, o2);
  res.k = ExpKind::Jump;
}

void CodeGen::posfix(BinOpr op, ExpDesc& e1, ExpDesc& e2) {
  switch (op) {
    case BinOpr::And:
      discharge_vars(e2);
      concat(e1.f, e2.f);
      e1.k = e2.k;
      e1.info = e2.info;
      e1.aux = e2.aux;
      e1.t = e2.t;
      break;
    case BinOpr::Or:
      discharge_vars(e2);
      concat(e1.t, e2.t);
      e1.k = e2.k;
      e1.info = e2.info;
      e1.aux = e2.aux;
      e1.f = e2.f;
      break;
    case BinOpr::Concat:
      exp_to_val(e2);
      if (e2.k == ExpKind::Relocable && get_opcode(fs_->instruction(e2)) == OP_CONCAT) {
        // Extend the right operand's CONCAT down to the left operand.
        free_exp(e1);
        setarg_B(fs_->instruction(e2), e1.info);
        e1.k = e2.k;
        e1.info = e2.info;
      } else {
        exp_to_next_reg(e2);
        free_exp(e2);
        free_exp(e1);
        e1.info = code_ABC(OP_CONCAT, 0, e1.info, e2.info);
        e1.k = ExpKind::Relocable;
      }
      break;
    default: {
      const int o1 = exp_to_rk(e1);
      const int o2 = exp_to_rk(e2);
      free_exp(e2);
      free_exp(e1);
      code_binop(e1, op, o1, o2);
      break;
    }
  }
}

}  // namespace lua
