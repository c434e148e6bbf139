// One pass over a function's instructions in order: each operand is compared
// with the function's sizes (registers, constants, upvalues, nested functions,
// code), and the instructions that stand in pairs (a test and its jump, an
// open call and its consumer, CLOSURE and its upvalue moves) are checked
// together. The tables are then checked against each other, nested functions
// first.
#include "lua/code_check.h"

#include "lua/opcodes.h"

namespace lua {

namespace {

// Answers, for one function, whether each operand names something that exists.
class CodeChecker {
 public:
  explicit CodeChecker(const Proto& f) : f_(f) {}

  bool sound() const { return tables_agree() && code_is_valid(); }

 private:
  bool tables_agree() const {
    if (f_.sizecode < 1 || !f_.code) return false;
    if (f_.maxstacksize > MAXSTACK) return false;
    // The fixed parameters and the vararg table take the first registers.
    if (f_.numparams + (f_.is_vararg ? 1 : 0) > f_.maxstacksize) return false;
    // Line information is either absent or one line per instruction.
    if (f_.sizelineinfo == 0 ? f_.lineinfo != nullptr
                             : f_.sizelineinfo != f_.sizecode || !f_.lineinfo)
      return false;
    // Upvalue names are either absent or one name per upvalue.
    if (f_.sizeupvalues != 0) {
      if (f_.sizeupvalues != f_.nups || !f_.upvalues) return false;
      for (int i = 0; i < f_.sizeupvalues; ++i)
        if (!f_.upvalues[i]) return false;
    }
    if (f_.sizek < 0 || (f_.sizek > 0 && !f_.k)) return false;
    for (int i = 0; i < f_.sizek; ++i) {
      const TObject& k = f_.k[i];
      if (k.tt == LUA_TSTRING ? !k.value.s : k.tt != LUA_TNIL && k.tt != LUA_TNUMBER) return false;
    }
    if (f_.sizep < 0 || (f_.sizep > 0 && !f_.p)) return false;
    for (int i = 0; i < f_.sizep; ++i)
      if (!f_.p[i]) return false;
    return f_.sizelocvars >= 0 && (f_.sizelocvars == 0 || f_.locvars);
  }

  bool code_is_valid() const {
    if (get_opcode(f_.code[f_.sizecode - 1]) != OP_RETURN) return false;
    for (int pc = 0; pc < f_.sizecode; ++pc)
      if (!instruction_is_valid(pc)) return false;
    return true;
  }

  bool reg(long long r) const { return r >= 0 && r < f_.maxstacksize; }
  // B or C of an instruction that takes a register or a constant.
  bool reg_or_constant(int x) const { return x >= MAXSTACK ? x - MAXSTACK < f_.sizek : reg(x); }
  bool constant(int i) const { return i < f_.sizek; }
  bool string_constant(int i) const { return constant(i) && f_.k[i].tt == LUA_TSTRING; }
  bool upvalue(int i) const { return i < f_.nups; }
  bool pc_exists(long long pc) const { return pc >= 0 && pc < f_.sizecode; }
  // A test skips the jump that follows it, so that jump and the one
  // instruction after it must exist.
  bool jump_follows(int pc) const {
    return pc_exists(pc + 2LL) && get_opcode(f_.code[pc + 1]) == OP_JMP;
  }
  // A call that leaves an open number of results is followed by the one
  // instruction that takes them all.
  bool open_results_taken(int pc) const {
    if (!pc_exists(pc + 1LL)) return false;
    const Instruction next = f_.code[pc + 1];
    switch (get_opcode(next)) {
      case OP_CALL:
      case OP_TAILCALL:
      case OP_RETURN:
        return getarg_B(next) == 0;
      case OP_SETLISTO:
        return true;
      default:
        return false;
    }
  }
  // CLOSURE is followed by one MOVE or GETUPVAL for each upvalue of the new
  // closure; each of them is also checked as an instruction of its own.
  bool closure_is_valid(int pc, int bx) const {
    if (bx >= f_.sizep) return false;
    const int nups = f_.p[bx]->nups;
    if (!pc_exists(static_cast<long long>(pc) + nups)) return false;
    for (int j = 1; j <= nups; ++j) {
      const OpCode op = get_opcode(f_.code[pc + j]);
      if (op != OP_MOVE && op != OP_GETUPVAL) return false;
    }
    return true;
  }

  bool instruction_is_valid(int pc) const {
    const Instruction i = f_.code[pc];
    const int a = getarg_A(i), b = getarg_B(i), c = getarg_C(i);
    const int bx = getarg_Bx(i);
    const long long after_jump = static_cast<long long>(pc) + 1 + getarg_sBx(i);
    // A names a register in every instruction, even where it is only a flag
    // (EQ, LT, LE) or unused (JMP, a RETURN of nothing).
    if (!reg(a)) return false;
    switch (get_opcode(i)) {
      case OP_MOVE:
      case OP_UNM:
      case OP_NOT:
      case OP_LOADNIL:
        return reg(b);
      case OP_LOADK:
        return constant(bx);
      case OP_LOADBOOL:
        return c == 0 || pc_exists(pc + 2LL);
      case OP_GETUPVAL:
      case OP_SETUPVAL:
        return upvalue(b);
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
        return string_constant(bx);
      case OP_GETTABLE:
        return reg(b) && reg_or_constant(c);
      case OP_SETTABLE:
      case OP_ADD:
      case OP_SUB:
      case OP_MUL:
      case OP_DIV:
      case OP_POW:
        return reg_or_constant(b) && reg_or_constant(c);
      case OP_NEWTABLE:
      case OP_SETLISTO:
      case OP_CLOSE:
        return true;
      case OP_SELF:
        return reg(a + 1) && reg(b) && reg_or_constant(c);
      case OP_CONCAT:
        return b < c && reg(c);
      case OP_JMP:
        return pc_exists(after_jump);
      case OP_EQ:
      case OP_LT:
      case OP_LE:
        return reg_or_constant(b) && reg_or_constant(c) && jump_follows(pc);
      case OP_TEST:
        return reg(b) && jump_follows(pc);
      case OP_CALL:
      case OP_TAILCALL:
        // B-1 arguments after the function, C-1 results; 0 means open.
        return (b == 0 || reg(a + b - 1)) && (c < 2 || reg(a + c - 2)) &&
               (c != 0 || open_results_taken(pc));
      case OP_RETURN:
        return b == 1 || reg(b == 0 ? a : a + b - 2);
      // Index, limit and step.
      case OP_FORLOOP:
        return reg(a + 2) && pc_exists(after_jump);
      // The generator call is made above the C+1 loop variables. B is unused,
      // yet a loader reads pc + 1 + B as a jump target: it must be code.
      case OP_TFORLOOP:
        return reg(a + c + 5) && jump_follows(pc) && pc_exists(static_cast<long long>(pc) + 1 + b);
      case OP_TFORPREP:
        return reg(a + 1) && pc_exists(after_jump);
      case OP_SETLIST:
        return reg(a + bx % LFIELDS_PER_FLUSH + 1);
      case OP_CLOSURE:
        return closure_is_valid(pc, bx);
    }
    return false;  // an opcode number beyond the instruction set
  }

  const Proto& f_;
};

}  // namespace

bool code_is_sound(const Proto& f) { return CodeChecker(f).sound(); }

}  // namespace lua
