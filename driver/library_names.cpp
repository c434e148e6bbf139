// Finds the reads of later versions' library names and the method calls on
// strings in the compiled code: a read of a global by its name, and a field
// read, store or method call on a register whose value is certain (the
// globals table, one of the standard tables, a new table, a string).
// Upvalues and everything else hold anything.
#include "driver/library_names.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/report.h"
#include "lua/line_info.h"
#include "lua/opcodes.h"
#include "lua/state.h"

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

// Lua 5.0's string functions, which a method call on a string stands for.
constexpr const char* STRING_FUNCTIONS[] = {"byte", "char", "dump", "find", "format", "gfind",
                                            "gsub", "len", "lower", "rep", "sub", "upper"};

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

std::string quoted_literal(const TString* s) {
  std::string out = "\"";
  const size_t shown = std::min<size_t>(s->len, 24);
  for (size_t i = 0; i < shown; ++i) {
    const char c = getstr(s)[i];
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  if (s->len > shown) out += "...";
  return out + "\"";
}

// The name of the local in register reg at pc, or empty.
std::string local_name(const Proto* f, int reg, int pc) {
  int active = 0;
  for (int i = 0; i < f->sizelocvars; ++i) {
    const LocVar& v = f->locvars[i];
    if (v.startpc <= pc && pc < v.endpc) {
      if (active == reg) return getstr(v.varname);
      ++active;
    }
  }
  return "";
}

}  // namespace

struct LibraryFindings {
  std::unordered_map<const TString*, NameRole> roles;
  // One bit per value of a name's hash (mod 256): most strings are no name
  // of the search, and are told so without the map.
  std::bitset<256> role_hashes;
  const NameRole* role(const TString* name) const {
    if (!name || !role_hashes[name->hash & 255]) return nullptr;
    const auto it = roles.find(name);
    return it == roles.end() ? nullptr : &it->second;
  }
  std::vector<const char*> files;
  std::vector<Read> reads;
  std::vector<bool> assigned = std::vector<bool>(NEW_NAME_COUNT, false);
  std::vector<StringCall> string_calls;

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
  FunctionScan(const Proto* f, LibraryFindings& out, int file)
      : f_(f), out_(out), file_(file), size_(f->sizecode) {}

  void run() {
    if (size_ == 0 || !f_->lineinfo) return;
    names_ = has_named_constant();
    if (!first_pass()) return;
    for (int pc = 0; pc < size_; pc += 1 + pseudo_after(pc)) look_at(pc);
    record_lines();
  }

 private:
  static constexpr int MAX_DEPTH = 4;       // writers followed through a chain
  static constexpr int MAX_WALK = 256;      // instructions walked back at most

  Instruction at(int pc) const { return f_->code[pc]; }
  const TString* constant_string(int index) const {
    if (index < 0 || index >= f_->sizek || f_->k[index].tt != LUA_TSTRING) return nullptr;
    return f_->k[index].value.s;
  }
  const TString* rk_string(int operand) const {
    return operand >= lua::MAXSTACK ? constant_string(operand - lua::MAXSTACK) : nullptr;
  }
  const NameRole* role(const TString* name) const { return out_.role(name); }

  bool has_named_constant() const {
    for (int i = 0; i < f_->sizek; ++i)
      if (f_->k[i].tt == LUA_TSTRING && role(f_->k[i].value.s)) return true;
    return false;
  }

  // The pseudo-instructions that follow a CLOSURE at pc (0 for any other).
  int pseudo_after(int pc) const {
    if (lua::get_opcode(at(pc)) != OP_CLOSURE) return 0;
    const int index = lua::getarg_Bx(at(pc));
    return index < f_->sizep ? std::min<int>(f_->p[index]->nups, size_ - 1 - pc) : 0;
  }

  // Notes the registers whose value may matter and the captured ones;
  // false when the function holds nothing to look at.
  bool first_pass() {
    bool any_self = false;
    for (int pc = 0; pc < size_; ++pc) {
      const Instruction i = at(pc);
      const int a = lua::getarg_A(i);
      switch (lua::get_opcode(i)) {
        case OP_LOADK:
          if (constant_string(lua::getarg_Bx(i))) valued_[a] = true;
          break;
        case OP_GETGLOBAL:
        case OP_GETTABLE:
        case OP_NEWTABLE:
          valued_[a] = true;
          break;
        case OP_SELF:
          any_self = true;
          break;
        case OP_CLOSURE: {
          const int n = pseudo_after(pc);
          if (n > 0 && pseudo_at_.empty()) pseudo_at_.assign(static_cast<size_t>(size_), false);
          for (int u = 1; u <= n; ++u) {
            pseudo_at_[pc + u] = true;
            if (lua::get_opcode(at(pc + u)) == OP_MOVE)
              captures_.push_back({pc, lua::getarg_B(at(pc + u))});
          }
          pc += n;
          break;
        }
        default:
          break;
      }
    }
    return names_ || any_self;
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

  // The local in register reg at pc: its index among the records, or -1
  // for a temporary. Locals nest, so each keeps one register, the count of
  // those still active where it starts; the records of one register are in
  // the order they start, and do not overlap.
  int local_at(int reg, int pc) {
    if (locals_by_register_.empty()) {
      locals_by_register_.resize(lua::MAXSTACK);
      std::vector<int> active_ends;
      for (int i = 0; i < f_->sizelocvars; ++i) {
        const LocVar& v = f_->locvars[i];
        while (!active_ends.empty() && active_ends.back() <= v.startpc) active_ends.pop_back();
        const size_t r = active_ends.size();
        if (r < locals_by_register_.size()) locals_by_register_[r].push_back(i);
        active_ends.push_back(v.endpc);
      }
    }
    const std::vector<int>& list = locals_by_register_[static_cast<size_t>(reg)];
    auto after = std::upper_bound(list.begin(), list.end(), pc, [this](int at_pc, int i) {
      return at_pc < f_->locvars[i].startpc;
    });
    if (after == list.begin()) return -1;
    const int i = *(after - 1);
    return pc < f_->locvars[i].endpc ? i : -1;
  }

  bool is_pseudo(int q) const { return !pseudo_at_.empty() && pseudo_at_[q]; }

  // The certain writer of reg reaching pc from the instructions before it,
  // or -1.
  int writer_before(int pc, int reg) {
    for (int q = pc - 1, walked = 0; q >= 0 && walked < MAX_WALK; --q, ++walked) {
      if (is_jump_target(q + 1)) return -1;
      if (is_pseudo(q)) continue;
      if (may_write(q, reg)) return q;
    }
    return -1;
  }

  // What register reg holds at pc.
  Value value_at(int pc, int reg, int depth = 0) {
    if (reg >= lua::MAXSTACK || !valued_[reg] || depth > MAX_DEPTH) return ANYTHING;
    if (const int index = local_at(reg, pc); index >= 0) return local_value(index, reg, depth);
    const int writer = writer_before(pc, reg);
    return writer < 0 ? ANYTHING : value_of(writer, depth);
  }

  // A local's initial value, when nothing in its scope writes it again and
  // no closure captures it; worked out once per local.
  Value local_value(int index, int reg, int depth) {
    if (local_values_.empty()) local_values_.assign(static_cast<size_t>(f_->sizelocvars), UNSETTLED);
    Value& known = local_values_[static_cast<size_t>(index)];
    if (known != UNSETTLED) return known;
    known = ANYTHING;  // while it is worked out, a chain back to it holds anything
    const LocVar& local = f_->locvars[index];
    for (int q = local.startpc; q < local.endpc && q < size_; ++q)
      if (!is_pseudo(q) && may_write(q, reg)) return known;
    for (const Capture& c : captures_)
      if (c.reg == reg && c.pc >= local.startpc && c.pc < local.endpc) return known;
    const int writer = writer_before(local.startpc, reg);
    known = writer < 0 ? ANYTHING : value_of(writer, depth);
    return known;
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

  void store(int pc, int table_reg, int key) {
    const NameRole* r = role(rk_string(key));
    if (key >= lua::MAXSTACK && !r) return;
    const Value table = value_at(pc, table_reg);
    const int library_table = library_table_of(table);
    if (key < lua::MAXSTACK) {  // a key computed when the code runs
      if (library_table >= 0) out_.assign_table(library_table);
      if (table == GLOBALS) out_.assign_globals();
    } else if (library_table >= 0) {
      for (int e : r->as_field)
        if (std::strcmp(NEW_NAMES[e].table, LIBRARY_TABLES[library_table]) == 0) out_.assign(e);
    } else if (table == GLOBALS) {
      assign_global(r);
    } else if (table != NEW_TABLE) {
      // A table that may be the globals or a standard one under another
      // name: the store may give the name.
      for (int e : r->as_global) out_.assign(e);
      for (int e : r->as_field) out_.assign(e);
    }
  }

  void look_at(int pc) {
    const Instruction i = at(pc);
    const int a = lua::getarg_A(i);
    const int b = lua::getarg_B(i);
    const int c = lua::getarg_C(i);
    switch (lua::get_opcode(i)) {
      case OP_GETGLOBAL:
        if (names_)
          if (const NameRole* r = role(constant_string(lua::getarg_Bx(i)))) read(pc, r->as_global, -1, a);
        break;
      case OP_SETGLOBAL:
        if (names_)
          if (const NameRole* r = role(constant_string(lua::getarg_Bx(i)))) assign_global(r);
        break;
      case OP_GETTABLE:
        if (const NameRole* r = names_ ? role(rk_string(c)) : nullptr) {
          const Value table = value_at(pc, b);
          if (table == GLOBALS) read(pc, r->as_global, -1, a);
          else if (library_table_of(table) >= 0) read(pc, r->as_field, library_table_of(table), a);
        }
        break;
      case OP_SETTABLE:
        if (names_) store(pc, a, b);
        break;
      case OP_SELF: {
        const Value object = value_at(pc, b);
        const NameRole* r = names_ ? role(rk_string(c)) : nullptr;
        if (r && library_table_of(object) >= 0) read(pc, r->as_field, library_table_of(object), a);
        if (object >= SOME_STRING && rk_string(c)) string_call(pc, b, object, c);
        break;
      }
      default:
        break;
    }
  }

  void string_call(int pc, int reg, Value object, int key) {
    Found found{pc, -1, local_name(f_, reg, pc), getstr(rk_string(key))};
    if (found.object.empty() && object >= FIRST_STRING_CONSTANT) {
      const int index = static_cast<int>(object - FIRST_STRING_CONSTANT);
      found.object.append("(").append(quoted_literal(constant_string(index))).append(")");
    } else if (found.object.empty()) {
      found.object = "(a string)";
    }
    found_.push_back(std::move(found));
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
  struct Capture {
    int pc;  // the CLOSURE
    int reg;
  };

  const Proto* f_;
  LibraryFindings& out_;
  const int file_;
  const int size_;
  bool names_ = false;  // some constant is a name of the search
  // Registers that some instruction gives a value that matters.
  std::bitset<lua::MAXSTACK> valued_;
  std::vector<Capture> captures_;
  std::vector<bool> pseudo_at_;  // the pseudo-instructions after CLOSUREs; empty when none
  std::vector<std::vector<int>> locals_by_register_;
  static constexpr Value UNSETTLED = ~Value{0};
  std::vector<Value> local_values_;
  std::vector<bool> targets_;
  std::vector<Found> found_;
};

void scan_all(const Proto* f, LibraryFindings& out, int file) {
  std::vector<const Proto*> pending{f};
  while (!pending.empty()) {
    const Proto* p = pending.back();
    pending.pop_back();
    FunctionScan(p, out, file).run();
    for (int k = 0; k < p->sizep; ++k) pending.push_back(p->p[k]);
  }
}

std::string new_name_text(int entry) {
  const NewName& n = NEW_NAMES[entry];
  return n.table ? std::string(n.table) + "." + n.name : std::string(n.name);
}

std::string string_call_advice(std::string object, const std::string& method) {
  if (object.front() == '(') object = object.substr(1, object.size() - 2);  // a literal
  for (const char* name : STRING_FUNCTIONS)
    if (method == name) return "write string." + method + "(" + object + ", ...)";
  if (method == "match") return "write string.find(" + object + ", ...) with captures";
  if (method == "gmatch") return "write string.gfind(" + object + ", ...)";
  return "call a function with the string as its argument";
}

}  // namespace

LibraryNames::LibraryNames(lua_State* L) : findings_(std::make_unique<LibraryFindings>()) {
  for (int t = 0; t < LIBRARY_TABLE_COUNT; ++t)
    findings_->roles[luaS_new(L, LIBRARY_TABLES[t])].library_table = t;
  findings_->roles[luaS_new(L, "_G")].globals = true;
  for (int e = 0; e < NEW_NAME_COUNT; ++e) {
    NameRole& r = findings_->roles[luaS_new(L, NEW_NAMES[e].name)];
    (NEW_NAMES[e].table ? r.as_field : r.as_global).push_back(e);
  }
  for (const auto& [name, role] : findings_->roles) findings_->role_hashes[name->hash & 255] = true;
}

LibraryNames::~LibraryNames() = default;

void LibraryNames::add_source(const char* file, const Proto* f) {
  const int index = static_cast<int>(findings_->files.size());
  findings_->files.push_back(file);
  scan_all(f, *findings_, index);
}

void LibraryNames::warn() const {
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
  for (const StringCall& c : findings_->string_calls) {
    std::string text = "\"";
    text.append(c.object).append(":").append(c.method);
    text.append("\" calls a method on a string, and Lua 5.0's strings have none: ");
    text.append(string_call_advice(c.object, c.method));
    warnings.push_back({c.file, c.line, std::move(text)});
  }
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
