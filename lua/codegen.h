// The code generator: per-function state and the operations the parser
// drives while it reads. Expressions are described by ExpDesc until they
// are placed in a register, a constant or a jump list.
#pragma once

#include <vector>

#include "lua/constant_index.h"
#include "lua/grow_array.h"
#include "lua/lexer.h"
#include "lua/line_info.h"
#include "lua/object.h"
#include "lua/opcodes.h"

namespace lua {

constexpr int NO_JUMP = -1;
constexpr int MULTRET = -1;
constexpr int MAX_LOCALS = 200;
constexpr int MAX_UPVALUES = 32;
constexpr int MAX_PARAMS = 100;

enum class ExpKind {
  Void,  // no value (an empty expression list)
  Nil,
  True,
  False,
  Constant,   // info = constant index
  Local,      // info = register
  Upvalue,    // info = upvalue index
  Global,     // info = constant index of the name
  Indexed,    // info = table register, aux = key register or constant
  Jump,       // info = pc of the comparison's jump
  Relocable,  // info = pc of an instruction whose A is still to be set
  NonReloc,   // info = register holding the value
  Call,       // info = pc of the open call
};

struct ExpDesc {
  ExpKind k = ExpKind::Void;
  int info = 0;
  int aux = 0;
  int t = NO_JUMP;  // jumps taken when the value is true
  int f = NO_JUMP;  // jumps taken when the value is false

  ExpDesc() = default;
  ExpDesc(ExpKind kind, int i) : k(kind), info(i) {}
  bool has_jumps() const { return t != f; }
  // Kinds an assignment can store into.
  bool is_variable() const {
    return k == ExpKind::Local || k == ExpKind::Upvalue || k == ExpKind::Global ||
           k == ExpKind::Indexed;
  }
};

enum class BinOpr {
  Add,
  Sub,
  Mul,
  Div,
  Pow,
  Concat,
  Ne,
  Eq,
  Lt,
  Le,
  Gt,
  Ge,
  And,
  Or,
  None,
};
enum class UnOpr { Minus, Not, None };

struct BlockScope {
  BlockScope* previous = nullptr;
  int breaklist = NO_JUMP;
  int nactvar = 0;     // active locals outside the block
  bool upval = false;  // some local of the block is captured
  bool breakable = false;
};

struct UpvalueRef {
  ExpKind k;  // Local or Upvalue in the enclosing function
  int info;
};

// The state of one function being compiled.
struct FuncState {
  Proto* f = nullptr;
  FuncState* prev = nullptr;
  Lexer* ls = nullptr;
  lua_State* L = nullptr;
  BlockScope* bl = nullptr;
  int lasttarget = 0;  // pc of the last jump target
  int jpc = NO_JUMP;   // jumps waiting for the next instruction
  int freereg = 0;
  int nactvar = 0;
  // A small function's arrays start in rooms of the state itself (states
  // are reused by depth), not in blocks of their own: no malloc and free
  // for each array of each function (docs/performance.md). Under the
  // address sanitizer they start in blocks, so that an overrun of the first
  // room is seen. Invariant: no prototype keeps a pointer into a room (its
  // arrays are copied out when the function is closed, and an array that
  // outgrows its room copies itself out; tests: ReusedFunctionStates.*, and
  // every compile test).
  template <typename T, size_t N>
  struct Room {
#if defined(__SANITIZE_ADDRESS__)
    T* at() { return nullptr; }
    static constexpr size_t count = 0;
#else
    T items[N];
    T* at() { return items; }
    static constexpr size_t count = N;
#endif
  };
  Room<Instruction, 36> code_room;
  Room<uint8_t, 64> lineinfo_room;
  Room<TObject, 8> k_room;
  Room<Proto*, 4> p_room;
  Room<LocVar, 8> locvars_room;
  Room<TString*, 4> upvalue_names_room;
  Room<UpvalueRef, 4> upvalues_room;
  GrowArray<Instruction> code{code_room.at(),
                              code_room.count};  // these three become the prototype's arrays
  GrowArray<uint8_t> lineinfo{lineinfo_room.at(), lineinfo_room.count};  // see line_info.h
  GrowArray<TObject> k{k_room.at(), k_room.count};
  GrowArray<Proto*> p{p_room.at(), p_room.count};
  GrowArray<LocVar> locvars{locvars_room.at(), locvars_room.count};
  GrowArray<TString*> upvalue_names{upvalue_names_room.at(), upvalue_names_room.count};
  GrowArray<UpvalueRef> upvalues{upvalues_room.at(), upvalues_room.count};
  // Where this function's active locals start in the parser's one stack of
  // them (a state of its own for each would be 200 entries at every depth).
  size_t first_active = 0;
  StringConstants string_constants;
  NumberConstants number_constants{k};
  // By the pc of a long pending-jump list's first jump: a later jump of the
  // same list, from which CodeGen::concat walks to the end (NO_JUMP: none).
  std::vector<int> list_shortcuts;
  int nil_constant = -1;
  int last_line = 0;  // of the last instruction, the base of the next line's step

  int pc() const { return static_cast<int>(code.size()); }
  Instruction& instruction(const ExpDesc& e) { return code[static_cast<size_t>(e.info)]; }
  // As new for the next function; the vectors keep the room they have grown
  // unless it is large.
  void reset();
};

class CodeGen {
 public:
  explicit CodeGen(FuncState* fs) : fs_(fs) {}
  void set(FuncState* fs) { fs_ = fs; }

  int code_ABC(OpCode o, int a, int b, int c);
  int code_ABx(OpCode o, int a, int bx);
  int code_AsBx(OpCode o, int a, int sbx) { return code_ABx(o, a, sbx + MAXARG_sBx); }
  // Appends an instruction word with a line of its own choosing.
  int code(Instruction i, int line);
  void fix_line(int line);

  void nil(int from, int n);
  int jump();
  int get_label();
  void patch_list(int list, int target);
  void patch_to_here(int list);
  void concat(int& l1, int l2);
  // Takes the code from pc on away, with its line numbers.
  void remove_code_from(int pc);

  void check_stack(int n);
  void reserve_regs(int n);

  int string_constant(TString* s);
  int number_constant(lua_Number r);

  void set_call_returns(ExpDesc& e, int nresults);
  void discharge_vars(ExpDesc& e);
  void exp_to_next_reg(ExpDesc& e);
  int exp_to_any_reg(ExpDesc& e);
  void exp_to_val(ExpDesc& e);
  int exp_to_rk(ExpDesc& e);
  void store_var(const ExpDesc& var, ExpDesc& e);
  void self(ExpDesc& e, ExpDesc& key);
  void indexed(ExpDesc& t, ExpDesc& key);
  void go_if_true(ExpDesc& e);
  void go_if_false(ExpDesc& e);
  void prefix(UnOpr op, ExpDesc& e);
  void infix(BinOpr op, ExpDesc& v);
  void posfix(BinOpr op, ExpDesc& e1, ExpDesc& e2);
  void free_exp(const ExpDesc& e);

 private:
  int add_constant(const TObject& v);
  template <typename Index>
  int keyed_constant(Index& index, typename Index::key_type key, const TObject& value);
  int get_jump(int pc) const;
  int shortcut(int list) const;
  void set_shortcut(int list, int to);
  void fix_jump(int pc, int dest);
  Instruction& jump_control(int pc);
  bool need_value(int list, int cond);
  void remove_values(int list);
  void patch_list_aux(int list, int vtarget, int reg, int dtarget);
  void discharge_jpc();
  void free_reg(int reg);
  int code_label(int a, int b, int jump);
  void discharge_to_reg(ExpDesc& e, int reg);
  void discharge_to_any_reg(ExpDesc& e);
  void exp_to_reg(ExpDesc& e, int reg);
  void invert_jump(ExpDesc& e);
  int cond_jump(OpCode op, int a, int b, int c);
  int jump_on_cond(ExpDesc& e, int cond);
  void code_not(ExpDesc& e);
  void code_binop(ExpDesc& res, BinOpr op, int o1, int o2);
  [[noreturn]] void overflow(const char* what);

  FuncState* fs_;
};

}  // namespace lua
