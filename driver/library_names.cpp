// Finds, in the compiled code, the reads of later versions' library names
// and the method calls on string locals. A global is read by its name; a
// field is read or stored through a register whose value is certain (the
// globals table, one of the standard tables, a new table): a temporary's
// writer a few instructions before, with no place between that a jump leads
// to, or a local's initializer when nothing in its scope writes it again and
// no closure captures it. Upvalues and everything else hold anything. Most
// functions are told apart by their constants alone.
#include "driver/library_names.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/habit_warnings.h"
#include "lua/line_info.h"
#include "lua/opcodes.h"
#include "lua/state.h"
#include "report/report.h"

namespace {

// A name of Lua 5.1 or later: a global (table null) or a field of one of
// the standard tables; and what a 5.0 program writes instead.
struct NewName {
  const char* table;
  const char* name;
  const char* version;
  const char* instead;
};

constexpr NewName NEW_NAMES[] = {
    {nullptr, "select", "5.1",
     "use the table arg of a vararg function: arg.n for select('#', ...), arg[i] for select(i, ...)"},
    {nullptr, "load", "5.1", "use loadstring for a text"},
    {nullptr, "module", "5.1", "use a table of your own, assigned to a global"},
    {nullptr, "package", "5.1", "use require, which searches the global LUA_PATH"},
    {"string", "match", "5.1", "use string.find with captures"},
    {"string", "gmatch", "5.1", "use string.gfind"},
    {"string", "reverse", "5.1", "use a loop over string.sub"},
    {"table", "maxn", "5.1", "use table.getn"},
    {"math", "fmod", "5.1", "use math.mod"},
    {"math", "modf", "5.1", "use math.floor(x) and x - math.floor(x)"},
    {"math", "cosh", "5.1", "use (math.exp(x) + math.exp(-x)) / 2"},
    {"math", "sinh", "5.1", "use (math.exp(x) - math.exp(-x)) / 2"},
    {"math", "tanh", "5.1", "use (math.exp(2 * x) - 1) / (math.exp(2 * x) + 1)"},
    {"coroutine", "running", "5.1", "keep the coroutine in a variable of your own"},
    {"math", "huge", "5.1", "use 1/0"},
    {"debug", "getfenv", "5.1", "use getfenv"},
    {"debug", "setfenv", "5.1", "use setfenv"},
    {"debug", "getmetatable", "5.1", "use getmetatable"},
    {"debug", "setmetatable", "5.1", "use setmetatable"},
    {"debug", "getregistry", "5.1", "the registry is reachable from C only"},
    {"table", "unpack", "5.2", "use unpack"},
    {"table", "pack", "5.2", "use the table arg of a vararg function, whose n is the count"},
    {nullptr, "rawlen", "5.2", "use table.getn or string.len"},
    {nullptr, "bit32", "5.2", "use arithmetic: 5.0 has no bit library"},
    {nullptr, "utf8", "5.3", "use the string functions, which count bytes"},
    {"string", "pack", "5.3", "use string.char"},
    {"string", "unpack", "5.3", "use string.byte"},
    {"math", "type", "5.3", "use type(x) == \"number\""},
    {"math", "tointeger", "5.3", "use math.floor"},
    {"math", "ult", "5.3", "compare the two numbers"},
};
constexpr int NEW_NAME_COUNT = static_cast<int>(std::size(NEW_NAMES));

// The standard tables that have such fields.
constexpr const char* LIBRARY_TABLES[] = {"string", "table", "math", "coroutine", "debug"};
constexpr int LIBRARY_TABLE_COUNT = static_cast<int>(std::size(LIBRARY_TABLES));

// What a register holds.
using Value = uint32_t;
constexpr Value ANYTHING = 0;
constexpr Value NEW_TABLE = 1;              // a table made here, none of the standard ones
constexpr Value GLOBALS = 2;                // the table of globals (_G)
constexpr Value FIRST_LIBRARY_TABLE = 3;    // then one per LIBRARY_TABLES
constexpr Value SOME_STRING = FIRST_LIBRARY_TABLE + LIBRARY_TABLE_COUNT;
constexpr Value FIRST_STRING_CONSTANT = SOME_STRING + 1;  // then one per constant

int library_table_of(Value v) {
  return v >= FIRST_LIBRARY_TABLE && v < SOME_STRING ? static_cast<int>(v - FIRST_LIBRARY_TABLE)
                                                      : -1;
}

// What one interned name is to the search.
struct NameRole {
  int library_table = -1;      // the name of a standard table
  bool globals = false;        // "_G"
  std::vector<int> as_global;  // NEW_NAMES entries of this global name
  std::vector<int> as_field;   // NEW_NAMES entries with this field name
  unsigned field_tables = 0;   // the LIBRARY_TABLES that have such a field, one bit each
};

struct Read {
  int file;
  int line;
  int entry;
};

struct StringCall {
  int file;
  int line;
  std::string object;  // the local's name, or the literal as written in Lua
  std::string method;
};

}  // namespace

struct LibraryFindings {
  // The names, interned in the state, so that a constant is one by its
  // pointer: the search reads no string's bytes.
  struct Named {
    const TString* name;
    NameRole role;
  };
  std::vector<Named> roles;
  // One bit per place of a name's pointer (its bits above the alignment,
  // mod 1024): most strings are no name of the search, told so at once.
  std::bitset<1024> role_places;
  static size_t place(const TString* s) { return (reinterpret_cast<uintptr_t>(s) >> 4) & 1023; }
  const NameRole* role(const TString* s) const {
    if (!s || !role_places[place(s)]) return nullptr;
    for (const Named& n : roles)
      if (n.name == s) return &n.role;
    return nullptr;
  }
  NameRole& role_of(lua_State* L, const char* text) {
    const TString* name = luaS_new(L, text);
    for (Named& n : roles)
      if (n.name == name) return n.role;
    role_places[place(name)] = true;
    return roles.emplace_back(Named{name, {}}).role;
  }
  std::vector<const char*> files;
  std::vector<Read> reads;
  std::vector<bool> assigned = std::vector<bool>(NEW_NAME_COUNT, false);
  std::vector<StringCall> string_calls;
  // The functions that hold a name of the search, with their file, and
  // whether they may read one.
  struct NamedFunction {
    const Proto* function;
    int file;
    bool may_read;
    bool tables;   // it names a standard table or _G
    bool globals;  // it names _G
  };
  std::vector<NamedFunction> named_functions;

  void assign(int entry) { assigned[static_cast<size_t>(entry)] = true; }
  void assign_table(int table) {
    for (int e = 0; e < NEW_NAME_COUNT; ++e)
      if (NEW_NAMES[e].table && std::strcmp(NEW_NAMES[e].table, LIBRARY_TABLES[table]) == 0) assign(e);
  }
  void assign_globals() {
    for (int e = 0; e < NEW_NAME_COUNT; ++e)
      if (!NEW_NAMES[e].table) assign(e);
  }
};

namespace {

// One function's search. Where a register's value matters (the table a
// field is read from or stored into, the object of a method call), it is
// the value of the instruction that last wrote the register, when that is
// certain: for a temporary, the writer found walking back without passing
// a place a jump leads to; for a local, its initializer, when nothing in
// its scope writes it again and no closure captures it. Anything else
// counts as anything.
class FunctionScan {
 public:
  FunctionScan(const Proto* f, LibraryFindings& out, int file, bool tables_named = false,
               bool globals_named = false)
      : f_(f), out_(out), file_(file), size_(f->sizecode), tables_named_(tables_named),
        globals_named_(globals_named) {}

  // The method calls on locals that a string literal starts and nothing
  // changes, among the locals first to first + count - 1: looked for in
  // each such local's scope.
  void find_string_locals(int first, int count) {
    if (size_ == 0 || !f_->lineinfo) return;
    for (int i = first; i < first + count && i < f_->sizelocvars; ++i) {
      const LocVar& local = f_->locvars[i];
      if (local.startpc < 1 || local.startpc > size_) continue;
      find_local_registers();
      const int reg = local_registers_[static_cast<size_t>(i)];
      const int q = initializer(local.startpc, reg);
      if (q < 0 || !is_string_load(q)) continue;
      std::vector<int> calls;
      bool changed = false;
      for (int w = local.startpc; w < local.endpc && w < size_ && !changed; ++w) {
        const Instruction ins = at(w);
        if (lua::get_opcode(ins) == OP_CLOSURE) {
          const int n = pseudo_after(w);
          for (int u = 1; u <= n; ++u)
            changed |= lua::get_opcode(at(w + u)) == OP_MOVE && lua::getarg_B(at(w + u)) == reg;
          w += n;
        } else if (lua::get_opcode(ins) == OP_SELF && lua::getarg_B(ins) == reg &&
                   rk_string(lua::getarg_C(ins))) {
          calls.push_back(w);
        }
        changed |= writes_register(ins, reg);
      }
      if (changed) continue;
      for (int pc : calls)
        found_.push_back({pc, -1, getstr(local.varname), getstr(rk_string(lua::getarg_C(at(pc))))});
    }
  }

  // Writes down what was found, with its lines.
  void finish() { record_lines(); }

  // The instruction that gives register reg its value where a local's scope
  // starts at pc, when every path to pc passes it; else -1.
  int initializer(int pc, int reg) {
    for (int q = pc - 1; q >= 0 && q >= pc - MAX_TEMPORARY_WALK; --q) {
      if (is_jump_target(q + 1)) return -1;
      if (may_write(q, reg)) return q;
    }
    return -1;
  }

  bool is_string_load(int q) const {
    return lua::get_opcode(at(q)) == OP_LOADK && constant_string(lua::getarg_Bx(at(q)));
  }

  static bool writes_register(Instruction i, int reg) {
    const OpCode op = lua::get_opcode(i);
    if (op == OP_LOADNIL) return lua::getarg_A(i) <= reg && reg <= lua::getarg_B(i);
    return (luaP_opmodes[op] & OPMODE_SETS_A) && lua::getarg_A(i) == reg;
  }

  // The reads and stores of the search's names: made only for a function
  // that holds one of them, and only when some function may read one.
  void find_names() {
    if (size_ == 0 || !f_->lineinfo) return;
    for (int pc = 0; pc < size_; pc += 1 + pseudo_after(pc)) look_at(pc);
    record_lines();
  }

 private:
  static constexpr int MAX_DEPTH = 4;            // writers followed through a chain
  static constexpr int MAX_TEMPORARY_WALK = 16;  // instructions walked back to a temporary's writer

  Instruction at(int pc) const { return f_->code[pc]; }
  const TString* constant_string(int index) const {
    if (index < 0 || index >= f_->sizek || f_->k[index].tt != LUA_TSTRING) return nullptr;
    return f_->k[index].value.s;
  }
  const TString* rk_string(int operand) const {
    return operand >= lua::MAXSTACK ? constant_string(operand - lua::MAXSTACK) : nullptr;
  }
  const NameRole* role(const TString* name) const { return out_.role(name); }


  // The pseudo-instructions that follow a CLOSURE at pc (0 for any other).
  int pseudo_after(int pc) const {
    if (lua::get_opcode(at(pc)) != OP_CLOSURE) return 0;
    const int index = lua::getarg_Bx(at(pc));
    return index < f_->sizep ? std::min<int>(f_->p[index]->nups, size_ - 1 - pc) : 0;
  }

  // The registers the closures capture, as (register, pc of the CLOSURE).
  void find_captures() {
    captures_found_ = true;
    for (int pc = 0; pc < size_; ++pc) {
      if (lua::get_opcode(at(pc)) != OP_CLOSURE) continue;
      const int n = pseudo_after(pc);
      for (int u = 1; u <= n; ++u)
        if (lua::get_opcode(at(pc + u)) == OP_MOVE)
          captures_.push_back({lua::getarg_B(at(pc + u)), pc});
      pc += n;
    }
  }

  // Places a jump or a skipped test leads to, made when first needed.
  bool is_jump_target(int pc) {
    if (targets_.empty()) {
      targets_.assign(static_cast<size_t>(size_) + 2, false);
      for (int q = 0; q < size_; q += 1 + pseudo_after(q)) {
        const Instruction i = at(q);
        switch (lua::get_opcode(i)) {
          case OP_JMP:
          case OP_FORLOOP:
          case OP_TFORPREP: {
            const int to = q + 1 + lua::getarg_sBx(i);
            if (to >= 0 && to <= size_) targets_[to] = true;
            break;
          }
          case OP_EQ:
          case OP_LT:
          case OP_LE:
          case OP_TEST:
          case OP_TFORLOOP:
            targets_[q + 2] = true;
            break;
          case OP_LOADBOOL:
            if (lua::getarg_C(i)) targets_[q + 2] = true;
            break;
          default:
            break;
        }
      }
    }
    return targets_[pc];
  }

  // Whether the instruction at q may write register reg.
  bool may_write(int q, int reg) const {
    const Instruction i = at(q);
    const int a = lua::getarg_A(i);
    const int b = lua::getarg_B(i);
    switch (lua::get_opcode(i)) {
      case OP_SETGLOBAL:
      case OP_SETUPVAL:
      case OP_SETTABLE:
      case OP_JMP:
      case OP_EQ:
      case OP_LT:
      case OP_LE:
      case OP_RETURN:
      case OP_SETLIST:
      case OP_SETLISTO:
      case OP_CLOSE:
        return false;
      case OP_LOADNIL:
        return a <= reg && reg <= b;
      case OP_SELF:
      case OP_TFORPREP:
        return reg == a || reg == a + 1;
      case OP_CONCAT:
        return reg == a || (b <= reg && reg <= lua::getarg_C(i));
      case OP_CALL:
      case OP_TAILCALL:
        return reg >= a;
      case OP_FORLOOP:
        return a <= reg && reg <= a + 3;
      case OP_TFORLOOP:
        return reg >= a + 2;
      default:
        return reg == a;
    }
  }

  // Each local's register: locals nest, so each keeps one, the count of
  // those still active where it starts.
  void find_local_registers() {
    if (!local_registers_.empty() || f_->sizelocvars == 0) return;
    local_registers_.resize(static_cast<size_t>(f_->sizelocvars));
    std::vector<int> active_ends;
    for (int i = 0; i < f_->sizelocvars; ++i) {
      const LocVar& v = f_->locvars[i];
      while (!active_ends.empty() && active_ends.back() <= v.startpc) active_ends.pop_back();
      local_registers_[static_cast<size_t>(i)] = static_cast<int>(active_ends.size());
      active_ends.push_back(v.endpc);
    }
  }



  // A local's value, certain through its scope when the instruction that
  // gives it, which every path to the scope passes, matters, and nothing in
  // the scope writes it again nor captures it; worked out once per local.
  Value local_value(int index, int depth) {
    if (local_values_.empty()) local_values_.assign(static_cast<size_t>(f_->sizelocvars), UNSETTLED);
    Value& known = local_values_[static_cast<size_t>(index)];
    if (known != UNSETTLED) return known;
    known = ANYTHING;  // while it is worked out, a chain back to it holds anything
    const LocVar& local = f_->locvars[index];
    const int reg = local_registers_[static_cast<size_t>(index)];
    const int q = local.startpc >= 1 && local.startpc <= size_ ? initializer(local.startpc, reg) : -1;
    if (q < 0 || !gives_value(q) || lua::getarg_A(at(q)) != reg) return known;
    if (is_written(reg, local.startpc, local.endpc) || is_captured(reg, local.startpc, local.endpc))
      return known;
    known = value_of(q, depth + 1);
    return known;
  }

  // The local in register reg at pc, or -1 for a temporary.
  int local_index(int reg, int pc) {
    find_local_registers();
    for (int i = 0; i < f_->sizelocvars; ++i)
      if (local_registers_[static_cast<size_t>(i)] == reg && f_->locvars[i].startpc <= pc &&
          pc < f_->locvars[i].endpc)
        return i;
    return -1;
  }

  // Whether an instruction in [from, to) writes register reg. Inside a
  // local's scope only assignments to it do: calls, loops and temporaries
  // use the registers above the active locals.
  bool is_written(int reg, int from, int to) {
    if (write_starts_.empty()) find_writes();
    const auto begin = writes_.begin() + write_starts_[static_cast<size_t>(reg)];
    const auto end = writes_.begin() + write_starts_[static_cast<size_t>(reg) + 1];
    const auto first = std::lower_bound(begin, end, from);
    return first != end && *first < to;
  }

  // Calls f(register, pc) for every register an instruction writes.
  template <typename F>
  void each_write(F f) const {
    for (int q = 0; q < size_; q += 1 + pseudo_after(q)) {
      const Instruction i = at(q);
      const OpCode op = lua::get_opcode(i);
      if (op == OP_LOADNIL) {
        for (int r = lua::getarg_A(i); r <= lua::getarg_B(i) && r < lua::MAXSTACK; ++r) f(r, q);
      } else if (luaP_opmodes[op] & OPMODE_SETS_A) {
        f(lua::getarg_A(i), q);
      }
    }
  }

  // The pcs that write each register, in order, register by register.
  void find_writes() {
    write_starts_.assign(lua::MAXSTACK + 1, 0);
    each_write([this](int r, int) { ++write_starts_[static_cast<size_t>(r) + 1]; });
    for (size_t r = 1; r < write_starts_.size(); ++r) write_starts_[r] += write_starts_[r - 1];
    writes_.resize(static_cast<size_t>(write_starts_.back()));
    std::vector<int> fill(write_starts_.begin(), write_starts_.end() - 1);
    each_write([&](int r, int q) { writes_[static_cast<size_t>(fill[static_cast<size_t>(r)]++)] = q; });
  }

  // Whether a closure made in [from, to) captures register reg.
  bool is_captured(int reg, int from, int to) {
    if (!captures_found_) find_captures();
    if (!captures_sorted_) {
      std::sort(captures_.begin(), captures_.end());
      captures_sorted_ = true;
    }
    const auto first = std::lower_bound(captures_.begin(), captures_.end(), std::pair{reg, from});
    return first != captures_.end() && first->first == reg && first->second < to;
  }

  // Whether the instruction at q is of a kind whose value may matter.
  bool gives_value(int q) const {
    const Instruction i = at(q);
    switch (lua::get_opcode(i)) {
      case OP_LOADK:
        return constant_string(lua::getarg_Bx(i)) != nullptr;
      case OP_GETGLOBAL:
        return role(constant_string(lua::getarg_Bx(i))) != nullptr;
      case OP_GETTABLE:
        return role(rk_string(lua::getarg_C(i))) != nullptr;
      case OP_NEWTABLE:
        return true;
      default:
        return false;
    }
  }

  // What register reg holds at pc: a known local's value, or for a
  // temporary the value of its writer within a few instructions before pc,
  // with no place between that another path leads to.
  Value value_at(int pc, int reg, int depth = 0) {
    if (reg >= lua::MAXSTACK || depth > MAX_DEPTH) return ANYTHING;
    int writer = -1;
    for (int q = pc - 1; q >= 0 && q >= pc - MAX_TEMPORARY_WALK; --q)
      // A CLOSURE's pseudo-instructions count as writers here: at worst a
      // value is not known.
      if (may_write(q, reg)) {
        writer = q;
        break;
      }
    // Most registers hold anything as their last writer already shows.
    const Value v = writer < 0 ? ANYTHING : value_of(writer, depth);
    if (writer >= 0 && v == ANYTHING) return ANYTHING;
    if (const int index = local_index(reg, pc); index >= 0) return local_value(index, depth);
    if (writer < 0) return ANYTHING;
    for (int t = writer + 1; t <= pc; ++t)
      if (is_jump_target(t)) return ANYTHING;
    return v;
  }

  // What the instruction at q puts in its register A, when that is known.
  Value value_of(int q, int depth) {
    const Instruction i = at(q);
    switch (lua::get_opcode(i)) {
      case OP_LOADK: {
        const int index = lua::getarg_Bx(i);
        return constant_string(index) ? FIRST_STRING_CONSTANT + static_cast<Value>(index) : ANYTHING;
      }
      case OP_NEWTABLE:
        return NEW_TABLE;
      case OP_GETGLOBAL:
        return global_value(role(constant_string(lua::getarg_Bx(i))));
      case OP_GETTABLE: {
        const NameRole* r = role(rk_string(lua::getarg_C(i)));
        if (!r || value_at(q, lua::getarg_B(i), depth + 1) != GLOBALS) return ANYTHING;
        return global_value(r);
      }
      default:
        return ANYTHING;
    }
  }

  // What a global's name puts in a register.
  static Value global_value(const NameRole* r) {
    if (!r) return ANYTHING;
    if (r->globals) return GLOBALS;
    if (r->library_table >= 0) return FIRST_LIBRARY_TABLE + static_cast<Value>(r->library_table);
    return ANYTHING;
  }

  // Whether the value pc puts in register reg is only tested at once, as in
  // "table.unpack or unpack" or "if select then": a program that looks for
  // the name before it uses it.
  bool only_tested(int pc, int reg) const {
    if (pc + 1 >= size_) return false;
    const Instruction i = at(pc + 1);
    switch (lua::get_opcode(i)) {
      case OP_TEST:
      case OP_NOT:
        return lua::getarg_B(i) == reg;
      case OP_EQ:
        return lua::getarg_B(i) == reg || lua::getarg_C(i) == reg;
      default:
        return false;
    }
  }

  // A read of the entries of a name, as a global (table -1) or as a field
  // of a standard table.
  void read(int pc, const std::vector<int>& entries, int library_table, int reg) {
    if (only_tested(pc, reg)) return;
    for (int e : entries)
      if (library_table < 0 ? !NEW_NAMES[e].table
                            : NEW_NAMES[e].table &&
                                  std::strcmp(NEW_NAMES[e].table, LIBRARY_TABLES[library_table]) == 0)
        found_.push_back({pc, e, {}, {}});
  }

  void assign_global(const NameRole* r) {
    for (int e : r->as_global) out_.assign(e);
    if (r->library_table >= 0) out_.assign_table(r->library_table);
    if (r->globals) out_.assign_globals();
  }

  // A store under a name gives it whatever the table: it may be the
  // globals or a standard table under another name. Only the globals can
  // take a standard table's place, and only a table this function reads by
  // name can be the globals or a standard one.
  void store(int pc, int table_reg, int key) {
    if (key < lua::MAXSTACK) {  // a key computed when the code runs
      if (!tables_named_) return;
      const Value table = value_at(pc, table_reg);
      if (library_table_of(table) >= 0) out_.assign_table(library_table_of(table));
      if (table == GLOBALS) out_.assign_globals();
      return;
    }
    const NameRole* r = role(rk_string(key));
    if (!r) return;
    for (int e : r->as_global) out_.assign(e);
    for (int e : r->as_field) out_.assign(e);
    if (globals_named_ && (r->library_table >= 0 || r->globals) && value_at(pc, table_reg) == GLOBALS)
      assign_global(r);
  }

  void look_at(int pc) {
    const Instruction i = at(pc);
    const int a = lua::getarg_A(i);
    const int b = lua::getarg_B(i);
    const int c = lua::getarg_C(i);
    switch (lua::get_opcode(i)) {
      case OP_GETGLOBAL:
        if (const NameRole* r = role(constant_string(lua::getarg_Bx(i)))) read(pc, r->as_global, -1, a);
        break;
      case OP_SETGLOBAL:
        if (const NameRole* r = role(constant_string(lua::getarg_Bx(i)))) assign_global(r);
        break;
      case OP_GETTABLE:
        if (const NameRole* r = tables_named_ ? role(rk_string(c)) : nullptr) {
          const Value table = value_at(pc, b);
          if (table == GLOBALS) read(pc, r->as_global, -1, a);
          else if (library_table_of(table) >= 0) read(pc, r->as_field, library_table_of(table), a);
        }
        break;
      case OP_SETTABLE:
        store(pc, a, b);
        break;
      case OP_SELF:
        if (const NameRole* r = tables_named_ ? role(rk_string(c)) : nullptr) {
          const Value object = value_at(pc, b);
          if (library_table_of(object) >= 0) read(pc, r->as_field, library_table_of(object), a);
        }
        break;
      default:
        break;
    }
  }

  void record_lines() {
    if (found_.empty()) return;
    const std::vector<int> lines = lua::decode_lines(f_->lineinfo, f_->sizelineinfo);
    for (Found& x : found_) {
      const int line = x.pc < static_cast<int>(lines.size()) ? lines[x.pc] : 0;
      if (x.entry >= 0) out_.reads.push_back({file_, line, x.entry});
      else out_.string_calls.push_back({file_, line, std::move(x.object), std::move(x.method)});
    }
  }

  struct Found {
    int pc;
    int entry;  // a NEW_NAMES entry, or -1 for a method call on a string
    std::string object;
    std::string method;
  };

  const Proto* f_;
  LibraryFindings& out_;
  const int file_;
  const int size_;
  // The function's constants name a standard table or _G; _G.
  const bool tables_named_;
  const bool globals_named_;
  std::vector<std::pair<int, int>> captures_;  // (register, pc of the CLOSURE)
  bool captures_found_ = false;
  bool captures_sorted_ = false;
  std::vector<int> local_registers_;  // each local's, once needed
  // The pcs of the writers of each register, once needed: those of register
  // r from write_starts_[r] on.
  std::vector<int> writes_;
  std::vector<int> write_starts_;
  static constexpr Value UNSETTLED = ~Value{0};
  std::vector<Value> local_values_;  // each local's, once needed
  std::vector<bool> targets_;
  std::vector<Found> found_;
};

// Whether a GETGLOBAL of p reads constant index.
bool is_read_as_global(const Proto* p, int index) {
  const Instruction wanted = lua::create_ABx(OP_GETGLOBAL, 0, index);
  constexpr Instruction MASK = ~(static_cast<Instruction>(lua::MAXARG_A) << lua::POS_A);
  for (int pc = 0; pc < p->sizecode; ++pc)
    if ((p->code[pc] & MASK) == wanted) return true;
  return false;
}

// What a function's constants tell: whether it holds a name of the search,
// and whether it may read one (a global's name, or a field's with the name
// of its table or of _G, since a table's value comes from this function's
// own code or counts as anything).
void note_constants(const Proto* p, LibraryFindings& out, int file) {
  bool named = false, globals = false, global_name = false, global_read = false;
  unsigned tables = 0, field_tables = 0;
  for (int i = 0; i < p->sizek; ++i) {
    if (p->k[i].tt != LUA_TSTRING) continue;
    const NameRole* r = out.role(p->k[i].value.s);
    if (!r) continue;
    named = true;
    globals |= r->globals;
    if (!r->as_global.empty()) {
      global_name = true;
      global_read = global_read || is_read_as_global(p, i);
    }
    if (r->library_table >= 0) tables |= 1u << r->library_table;
    field_tables |= r->field_tables;
  }
  if (!named) return;
  const bool may_read = global_read || (global_name && globals) || (field_tables & tables) != 0 ||
                        (field_tables != 0 && globals);
  out.named_functions.push_back({p, file, may_read, tables != 0 || globals, globals});
}

void scan_all(const Proto* f, LibraryFindings& out, int file,
              std::vector<lua::StringLocals> string_locals) {
  // One search per function, over its statements in order.
  std::stable_sort(string_locals.begin(), string_locals.end(),
                   [](const lua::StringLocals& a, const lua::StringLocals& b) {
                     return std::less<const Proto*>()(a.function, b.function);
                   });
  for (size_t i = 0; i < string_locals.size();) {
    FunctionScan scan(string_locals[i].function, out, file);
    size_t j = i;
    for (; j < string_locals.size() && string_locals[j].function == string_locals[i].function; ++j)
      scan.find_string_locals(string_locals[j].first, string_locals[j].count);
    scan.finish();
    i = j;
  }
  std::vector<const Proto*> pending{f};
  while (!pending.empty()) {
    const Proto* p = pending.back();
    pending.pop_back();
    note_constants(p, out, file);
    for (int k = 0; k < p->sizep; ++k) pending.push_back(p->p[k]);
  }
}

std::string new_name_text(int entry) {
  const NewName& n = NEW_NAMES[entry];
  return n.table ? std::string(n.table) + "." + n.name : std::string(n.name);
}


}  // namespace

LibraryNames::LibraryNames(lua_State* L) : findings_(std::make_unique<LibraryFindings>()) {
  for (int t = 0; t < LIBRARY_TABLE_COUNT; ++t)
    findings_->role_of(L, LIBRARY_TABLES[t]).library_table = t;
  findings_->role_of(L, "_G").globals = true;
  for (int e = 0; e < NEW_NAME_COUNT; ++e) {
    NameRole& r = findings_->role_of(L, NEW_NAMES[e].name);
    (NEW_NAMES[e].table ? r.as_field : r.as_global).push_back(e);
    for (int t = 0; t < LIBRARY_TABLE_COUNT; ++t)
      if (NEW_NAMES[e].table && std::strcmp(NEW_NAMES[e].table, LIBRARY_TABLES[t]) == 0)
        r.field_tables |= 1u << t;
  }
}

LibraryNames::~LibraryNames() = default;

void LibraryNames::add_source(const char* file, const Proto* f,
                              std::vector<lua::StringLocals> string_locals) {
  const int index = static_cast<int>(findings_->files.size());
  findings_->files.push_back(file);
  scan_all(f, *findings_, index, std::move(string_locals));
}

void LibraryNames::warn() const {
  // The stores matter only for a name that is read.
  for (const auto& f : findings_->named_functions)
    if (f.may_read) FunctionScan(f.function, *findings_, f.file, f.tables, f.globals).find_names();
  if (!findings_->reads.empty())
    for (const auto& f : findings_->named_functions)
      if (!f.may_read) FunctionScan(f.function, *findings_, f.file, f.tables, f.globals).find_names();
  struct Warning {
    int file;
    int line;
    std::string text;
  };
  std::vector<Warning> warnings;
  for (const Read& r : findings_->reads) {
    if (findings_->assigned[static_cast<size_t>(r.entry)]) continue;
    const NewName& n = NEW_NAMES[r.entry];
    std::string text = "\"";
    text.append(new_name_text(r.entry)).append("\" came with Lua ").append(n.version);
    text.append(", and Lua 5.0 does not have it: ").append(n.instead);
    warnings.push_back({r.file, r.line, std::move(text)});
  }
  for (const StringCall& c : findings_->string_calls)
    warnings.push_back({c.file, c.line, string_method_text(c.object, c.method)});
  std::stable_sort(warnings.begin(), warnings.end(), [](const Warning& x, const Warning& y) {
    return x.file != y.file ? x.file < y.file : x.line < y.line;
  });
  const Warning* last = nullptr;
  for (const Warning& w : warnings) {
    if (last && last->file == w.file && last->line == w.line && last->text == w.text) continue;
    report_warning("%s:%d: %s", findings_->files[static_cast<size_t>(w.file)], w.line, w.text.c_str());
    last = &w;
  }
}
