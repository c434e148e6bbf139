// Finds the reads of later versions' library names by following what each
// register holds through a function's code: the globals table, one of the
// standard tables, a string, or anything. The states meet where paths join
// (what differs becomes anything), so a register counts only for what it
// holds on every path. A register that a closure captures may change in any
// call, so it always holds anything; an upvalue too.
#include "driver/library_names.h"

#include <algorithm>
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

Value meet(Value a, Value b) {
  if (a == b) return a;
  if (a >= SOME_STRING && b >= SOME_STRING) return SOME_STRING;
  return ANYTHING;
}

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

// One function's search: first the states where blocks begin, until they
// settle; then one walk with the settled states that records what it finds.
class FunctionScan {
 public:
  FunctionScan(const Proto* f, LibraryFindings& out, int file)
      : f_(f), out_(out), file_(file), size_(f->sizecode), regs_(f->maxstacksize) {}

  void run() {
    if (size_ == 0 || !f_->lineinfo) return;
    find_captured();
    find_block_starts();
    settle();
    recording_ = true;
    for (int b = 0; b < static_cast<int>(block_pcs_.size()); ++b)
      if (reached_[b]) walk_block(b);
    record_lines();
  }

 private:
  Instruction at(int pc) const { return f_->code[pc]; }
  const TString* constant_string(int index) const {
    if (index < 0 || index >= f_->sizek || f_->k[index].tt != LUA_TSTRING) return nullptr;
    return f_->k[index].value.s;
  }
  // The constant an RK operand names, when it is a string.
  const TString* rk_string(int operand) const {
    return operand >= lua::MAXSTACK ? constant_string(operand - lua::MAXSTACK) : nullptr;
  }
  const NameRole* role(const TString* name) const {
    if (!name) return nullptr;
    const auto it = out_.roles.find(name);
    return it == out_.roles.end() ? nullptr : &it->second;
  }

  // Registers named by the pseudo-instructions after a CLOSURE.
  void find_captured() {
    captured_.assign(regs_, false);
    for (int pc = 0; pc < size_; ++pc) {
      if (lua::get_opcode(at(pc)) != OP_CLOSURE) continue;
      const int index = lua::getarg_Bx(at(pc));
      const int nups = index < f_->sizep ? f_->p[index]->nups : 0;
      for (int u = 1; u <= nups && pc + u < size_; ++u) {
        const Instruction pseudo = at(pc + u);
        const int b = lua::getarg_B(pseudo);
        if (lua::get_opcode(pseudo) == OP_MOVE && b < regs_) captured_[b] = true;
      }
      pc += nups;
    }
  }

  // The instructions control may go to from pc, into next (at most two).
  int successors(int pc, int next[2]) const {
    const Instruction i = at(pc);
    int n = 0;
    switch (lua::get_opcode(i)) {
      case OP_JMP:
      case OP_TFORPREP:
        next[n++] = pc + 1 + lua::getarg_sBx(i);
        break;
      case OP_EQ:
      case OP_LT:
      case OP_LE:
      case OP_TEST:
      case OP_TFORLOOP:
        next[n++] = pc + 1;
        next[n++] = pc + 2;
        break;
      case OP_LOADBOOL:
        next[n++] = lua::getarg_C(i) ? pc + 2 : pc + 1;
        break;
      case OP_FORLOOP:
        next[n++] = pc + 1;
        next[n++] = pc + 1 + lua::getarg_sBx(i);
        break;
      case OP_RETURN:
        break;
      case OP_CLOSURE: {
        const int index = lua::getarg_Bx(i);
        next[n++] = pc + 1 + (index < f_->sizep ? f_->p[index]->nups : 0);
        break;
      }
      default:
        next[n++] = pc + 1;
    }
    int kept = 0;
    for (int k = 0; k < n; ++k)
      if (next[k] >= 0 && next[k] < size_) next[kept++] = next[k];
    return kept;
  }

  void find_block_starts() {
    std::vector<bool> starts(static_cast<size_t>(size_), false);
    starts[0] = true;
    int next[2];
    for (int pc = 0; pc < size_; ++pc) {
      const int n = successors(pc, next);
      const bool straight = n == 1 && next[0] == pc + 1;
      if (!straight)
        for (int k = 0; k < n; ++k) starts[next[k]] = true;
      if (!straight && pc + 1 < size_ && lua::get_opcode(at(pc)) != OP_CLOSURE) starts[pc + 1] = true;
      if (lua::get_opcode(at(pc)) == OP_CLOSURE && n == 1) pc = next[0] - 1;
    }
    block_of_.assign(static_cast<size_t>(size_), -1);
    for (int pc = 0; pc < size_; ++pc)
      if (starts[pc]) {
        block_of_[pc] = static_cast<int>(block_pcs_.size());
        block_pcs_.push_back(pc);
      }
    entry_states_.assign(block_pcs_.size() * static_cast<size_t>(regs_), ANYTHING);
    reached_.assign(block_pcs_.size(), false);
  }

  Value* entry_state(int block) { return entry_states_.data() + static_cast<size_t>(block) * regs_; }

  void settle() {
    reached_[0] = true;
    pending_.push_back(0);
    while (!pending_.empty()) {
      const int b = pending_.back();
      pending_.pop_back();
      walk_block(b);
    }
  }

  // Into a block's entry state: the first path to reach it gives its state,
  // later ones meet it; a change walks the block again.
  void flow_into(int pc) {
    const int b = block_of_[pc];
    Value* entry = entry_state(b);
    if (!reached_[b]) {
      reached_[b] = true;
      std::copy(state_.begin(), state_.end(), entry);
      if (!recording_) pending_.push_back(b);
      return;
    }
    bool changed = false;
    for (int r = 0; r < regs_; ++r) {
      const Value m = meet(entry[r], state_[r]);
      changed |= m != entry[r];
      entry[r] = m;
    }
    if (changed && !recording_) pending_.push_back(b);
  }

  void walk_block(int b) {
    state_.assign(entry_state(b), entry_state(b) + regs_);
    int next[2];
    for (int pc = block_pcs_[b];;) {
      step(pc);
      const int n = successors(pc, next);
      const bool falls_on = n == 1 && block_of_[next[0]] < 0;
      if (falls_on) {
        pc = next[0];
        continue;
      }
      if (!recording_)
        for (int k = 0; k < n; ++k) flow_into(next[k]);
      return;
    }
  }

  void set(int reg, Value v) {
    if (reg < regs_) state_[reg] = captured_[reg] ? ANYTHING : v;
  }
  void set_from(int first, Value v) {
    for (int r = first; r < regs_; ++r) set(r, v);
  }
  Value get(int reg) const { return reg < regs_ ? state_[reg] : ANYTHING; }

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

  void read(int pc, const std::vector<int>& entries, int library_table, int reg) {
    if (!recording_ || only_tested(pc, reg)) return;
    for (int e : entries)
      if (library_table < 0 ? !NEW_NAMES[e].table
                            : NEW_NAMES[e].table &&
                                  std::strcmp(NEW_NAMES[e].table, LIBRARY_TABLES[library_table]) == 0)
        found_.push_back({pc, e, {}, {}});
  }

  // What a global's or a globals-table field's name puts in a register.
  Value global_value(const NameRole* r) const {
    if (!r) return ANYTHING;
    if (r->globals) return GLOBALS;
    if (r->library_table >= 0) return FIRST_LIBRARY_TABLE + static_cast<Value>(r->library_table);
    return ANYTHING;
  }

  void read_global(int pc, const NameRole* r, int reg) {
    if (r) read(pc, r->as_global, -1, reg);
    set(reg, global_value(r));
  }

  void store(Value table, int key_operand) {
    if (!recording_) return;
    const NameRole* r = role(rk_string(key_operand));
    const bool constant_key = key_operand >= lua::MAXSTACK;
    const int library_table = library_table_of(table);
    if (library_table >= 0) {
      if (!constant_key) return out_.assign_table(library_table);
      if (r) read_or_assign_fields(r->as_field, library_table);
    } else if (table == GLOBALS) {
      if (!constant_key) return out_.assign_globals();
      if (r) assign_global(r);
    } else if (table != NEW_TABLE && r) {
      // A table that may be the globals or a standard one under another
      // name: the store may give the name.
      for (int e : r->as_global) out_.assign(e);
      for (int e : r->as_field) out_.assign(e);
    }
  }
  void read_or_assign_fields(const std::vector<int>& entries, int library_table) {
    for (int e : entries)
      if (std::strcmp(NEW_NAMES[e].table, LIBRARY_TABLES[library_table]) == 0) out_.assign(e);
  }
  void assign_global(const NameRole* r) {
    for (int e : r->as_global) out_.assign(e);
    if (r->library_table >= 0) out_.assign_table(r->library_table);
    if (r->globals) out_.assign_globals();
  }

  void step(int pc) {
    const Instruction i = at(pc);
    const int a = lua::getarg_A(i);
    const int b = lua::getarg_B(i);
    const int c = lua::getarg_C(i);
    switch (lua::get_opcode(i)) {
      case OP_MOVE:
        set(a, get(b));
        break;
      case OP_LOADK: {
        const int index = lua::getarg_Bx(i);
        set(a, constant_string(index) ? FIRST_STRING_CONSTANT + static_cast<Value>(index) : ANYTHING);
        break;
      }
      case OP_LOADNIL:
        for (int r = a; r <= b; ++r) set(r, ANYTHING);
        break;
      case OP_GETGLOBAL:
        read_global(pc, role(constant_string(lua::getarg_Bx(i))), a);
        break;
      case OP_GETTABLE: {
        const Value table = get(b);
        const NameRole* r = role(rk_string(c));
        if (table == GLOBALS) {
          read_global(pc, r, a);
          break;
        }
        if (r && library_table_of(table) >= 0) read(pc, r->as_field, library_table_of(table), a);
        set(a, ANYTHING);
        break;
      }
      case OP_SETGLOBAL:
        if (recording_)
          if (const NameRole* r = role(constant_string(lua::getarg_Bx(i)))) assign_global(r);
        break;
      case OP_SETTABLE:
        store(get(a), b);
        break;
      case OP_NEWTABLE:
        set(a, NEW_TABLE);
        break;
      case OP_SELF: {
        const Value object = get(b);
        const NameRole* r = role(rk_string(c));
        if (r && library_table_of(object) >= 0) read(pc, r->as_field, library_table_of(object), a);
        if (object >= SOME_STRING && recording_ && rk_string(c)) string_call(pc, b, object, c);
        set(a, ANYTHING);
        set(a + 1, object);
        break;
      }
      case OP_CONCAT:
        for (int r = b; r <= c; ++r) set(r, ANYTHING);
        set(a, ANYTHING);
        break;
      case OP_TEST:
        set(a, meet(get(a), get(b)));
        break;
      case OP_CALL:
      case OP_TAILCALL:
        set_from(a, ANYTHING);
        break;
      case OP_FORLOOP:
        for (int r = a; r <= a + 3; ++r) set(r, ANYTHING);
        break;
      case OP_TFORLOOP:
        set_from(a + 2, ANYTHING);
        break;
      case OP_TFORPREP:
        set(a, ANYTHING);
        set(a + 1, ANYTHING);
        break;
      case OP_JMP:
      case OP_EQ:
      case OP_LT:
      case OP_LE:
      case OP_RETURN:
      case OP_SETUPVAL:
      case OP_SETLIST:
      case OP_SETLISTO:
      case OP_CLOSE:
        break;
      default:  // every other instruction writes register A
        set(a, ANYTHING);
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

  const Proto* f_;
  LibraryFindings& out_;
  const int file_;
  const int size_;
  const int regs_;
  std::vector<bool> captured_;
  std::vector<int> block_of_;    // block number at a block's first pc, else -1
  std::vector<int> block_pcs_;   // each block's first pc
  std::vector<Value> entry_states_;
  std::vector<bool> reached_;
  std::vector<int> pending_;
  std::vector<Value> state_;
  bool recording_ = false;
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
