// Finds, in the compiled code, the reads of later versions' library names
// and the method calls on string locals. A global is read by its name; a
// field is read or stored through a register whose value is certain (the
// globals table, one of the standard tables, a new table): a temporary's
// writer a few instructions before, with no place between that a jump leads
// to, or a local's initializer when nothing in its scope writes it again and
// no closure captures it. Upvalues and everything else hold anything. Most
// functions are told apart by their constants alone, and most constants by
// one look at a small table of the names' strings; everything else is
// worked out only where a name of the search turns up.
#include "driver/library_names.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driver/habit_warnings.h"
#include "lua/line_info.h"
#include "lua/opcodes.h"
#include "lua/state.h"
#include "lua/string_hash.h"
#include "report/report.h"

namespace {

// The standard tables that have such fields.
constexpr const char* LIBRARY_TABLES[] = {"string", "table", "math", "coroutine", "debug"};
constexpr int LIBRARY_TABLE_COUNT = static_cast<int>(std::size(LIBRARY_TABLES));
enum LibraryTable { GLOBAL = -1, STRING, TABLE, MATH, COROUTINE, DEBUG };

// A name of Lua 5.1 or later: a global (GLOBAL) or a field of one of the
// standard tables; and what a 5.0 program writes instead.
struct NewName {
  int table;
  const char* name;
  const char* version;
  const char* instead;
};

constexpr NewName NEW_NAMES[] = {
    {GLOBAL, "select", "5.1",
     "use the table arg of a vararg function: arg.n for select('#', ...), arg[i] for select(i, ...)"},
    {GLOBAL, "load", "5.1", "use loadstring for a text"},
    {GLOBAL, "module", "5.1", "use a table of your own, assigned to a global"},
    {GLOBAL, "package", "5.1", "use require, which searches the global LUA_PATH"},
    {STRING, "match", "5.1", "use string.find with captures"},
    {STRING, "gmatch", "5.1", "use string.gfind"},
    {STRING, "reverse", "5.1", "use a loop over string.sub"},
    {TABLE, "maxn", "5.1", "use table.getn"},
    {MATH, "fmod", "5.1", "use math.mod"},
    {MATH, "modf", "5.1", "use math.floor(x) and x - math.floor(x)"},
    {MATH, "cosh", "5.1", "use (math.exp(x) + math.exp(-x)) / 2"},
    {MATH, "sinh", "5.1", "use (math.exp(x) - math.exp(-x)) / 2"},
    {MATH, "tanh", "5.1", "use (math.exp(2 * x) - 1) / (math.exp(2 * x) + 1)"},
    {COROUTINE, "running", "5.1", "keep the coroutine in a variable of your own"},
    {MATH, "huge", "5.1", "use 1/0"},
    {DEBUG, "getfenv", "5.1", "use getfenv"},
    {DEBUG, "setfenv", "5.1", "use setfenv"},
    {DEBUG, "getmetatable", "5.1", "use getmetatable"},
    {DEBUG, "setmetatable", "5.1", "use setmetatable"},
    {DEBUG, "getregistry", "5.1", "the registry is reachable from C only"},
    {TABLE, "unpack", "5.2", "use unpack"},
    {TABLE, "pack", "5.2", "use the table arg of a vararg function, whose n is the count"},
    {GLOBAL, "rawlen", "5.2", "use table.getn or string.len"},
    {GLOBAL, "bit32", "5.2", "use arithmetic: 5.0 has no bit library"},
    {GLOBAL, "utf8", "5.3", "use the string functions, which count bytes"},
    {STRING, "pack", "5.3", "use string.char"},
    {STRING, "unpack", "5.3", "use string.byte"},
    {MATH, "type", "5.3", "use type(x) == \"number\""},
    {MATH, "tointeger", "5.3", "use math.floor"},
    {MATH, "ult", "5.3", "compare the two numbers"},
};
constexpr int NEW_NAME_COUNT = static_cast<int>(std::size(NEW_NAMES));

// A set of NEW_NAMES entries, one bit each.
using Entries = uint32_t;
static_assert(NEW_NAME_COUNT <= 32, "the entries of a name are one word of bits");

// The entries of the globals (table GLOBAL) or of one standard table.
constexpr Entries entries_of_table(int table) {
  Entries set = 0;
  for (int e = 0; e < NEW_NAME_COUNT; ++e)
    if (NEW_NAMES[e].table == table) set |= Entries{1} << e;
  return set;
}

// What one name is to the search: the name of a standard table, "_G", or
// that of later globals and fields.
struct Word {
  const char* text;
  int library_table = GLOBAL;  // the name of this standard table, if not GLOBAL
  bool globals = false;        // "_G"
  Entries as_global = 0;       // the global entries of this name
  Entries as_field = 0;        // the field entries of this name
  unsigned field_tables = 0;   // the LIBRARY_TABLES that have such a field, one bit each
};

// Every name, each once: the tables, "_G", then the new names in order.
constexpr int count_words() {
  int count = LIBRARY_TABLE_COUNT + 1;
  for (int e = 0; e < NEW_NAME_COUNT; ++e) {
    bool met = false;
    for (int d = 0; d < e; ++d) met |= std::string_view(NEW_NAMES[d].name) == NEW_NAMES[e].name;
    if (!met) ++count;
  }
  return count;
}
constexpr int WORD_COUNT = count_words();

constexpr std::array<Word, WORD_COUNT> make_words() {
  std::array<Word, WORD_COUNT> words{};
  int count = 0;
  for (int t = 0; t < LIBRARY_TABLE_COUNT; ++t) words[count++] = Word{LIBRARY_TABLES[t], t};
  words[count++] = Word{"_G", GLOBAL, true};
  for (int e = 0; e < NEW_NAME_COUNT; ++e) {
    int w = 0;
    while (w < count && std::string_view(words[w].text) != NEW_NAMES[e].name) ++w;
    if (w == count) words[count++] = Word{NEW_NAMES[e].name};
    const Entries bit = Entries{1} << e;
    if (NEW_NAMES[e].table == GLOBAL) {
      words[w].as_global |= bit;
    } else {
      words[w].as_field |= bit;
      words[w].field_tables |= 1u << NEW_NAMES[e].table;
    }
  }
  return words;
}
constexpr std::array<Word, WORD_COUNT> WORDS = make_words();

// What a register holds.
using Value = uint32_t;
constexpr Value ANYTHING = 0;
constexpr Value NEW_TABLE = 1;            // a table made here, none of the standard ones
constexpr Value GLOBALS = 2;              // the table of globals (_G)
constexpr Value FIRST_LIBRARY_TABLE = 3;  // then one per LIBRARY_TABLES
constexpr Value SOME_STRING = FIRST_LIBRARY_TABLE + LIBRARY_TABLE_COUNT;
constexpr Value FIRST_STRING_CONSTANT = SOME_STRING + 1;  // then one per constant

int library_table_of(Value v) {
  return v >= FIRST_LIBRARY_TABLE && v < SOME_STRING ? static_cast<int>(v - FIRST_LIBRARY_TABLE)
                                                     : GLOBAL;
}

// The words' strings in the state, so that a constant is one by its
// pointer: the search reads no string's bytes. Until some source could read
// a later name, the words are only looked for in the state's strings, not
// interned: a string the state does not hold is no function's constant, so
// a program that names none of them, or none in a way that can read one,
// costs no look at its constants. Once one could, every word is interned
// and kept: a string that is no word (nearly every constant) is told so by
// one bit of a filter, indexed by bits of its address; the others are
// looked up in a table by open addressing, at most a third full.
class WordStrings {
 public:
  WordStrings() {
    for (int w = 0; w < WORD_COUNT; ++w) {
      const std::string_view text = WORDS[static_cast<size_t>(w)].text;
      hashes_[static_cast<size_t>(w)] = lua::hash_bytes(text.data(), text.size());
    }
  }

  // Whether the words are interned and find may be asked.
  bool ready() const { return ready_; }

  // Makes the words ready when the strings of L name a later global, or a
  // later field together with its table or _G: what a function must hold
  // to read one.
  void make_ready_if_needed(lua_State* L) {
    if (ready_ || !may_read(L)) return;
    for (int w = 0; w < WORD_COUNT; ++w) add(luaS_new(L, WORDS[static_cast<size_t>(w)].text), w);
    ready_ = true;
  }

  const Word* find(const TString* s) const {
    const size_t place = filter_place(s);
    if (!((filter_[place / 64] >> (place % 64)) & 1)) return nullptr;
    for (size_t i = slot_of(s);; i = (i + 1) % SLOTS) {
      const TString* held = strings_[i];
      if (held == s) return &WORDS[words_[i]];
      if (!held) return nullptr;
    }
  }
  // The index of the first of count constants that is a word's string, or
  // count: the look every function's constants get.
  int first_word(const TObject* k, int count) const {
    for (int i = 0; i < count; ++i)
      if (k[i].tt == LUA_TSTRING && find(k[i].value.s)) return i;
    return count;
  }

 private:
  // Whether L holds the string of word w.
  bool held(lua_State* L, int w) const {
    const std::string_view text = WORDS[static_cast<size_t>(w)].text;
    size_t free_slot;
    return L->strings.find(text.data(), text.size(), hashes_[static_cast<size_t>(w)], free_slot);
  }

  bool may_read(lua_State* L) const {
    unsigned tables = 0;  // the LIBRARY_TABLES held, and _G as all of them
    for (int w = 0; w < WORD_COUNT; ++w) {
      const Word& word = WORDS[static_cast<size_t>(w)];
      if ((word.library_table != GLOBAL || word.globals) && held(L, w))
        tables |= word.globals ? ~0u : 1u << word.library_table;
    }
    for (int w = 0; w < WORD_COUNT; ++w) {
      const Word& word = WORDS[static_cast<size_t>(w)];
      if ((word.as_global || (word.field_tables & tables)) && held(L, w)) return true;
    }
    return false;
  }

  void add(const TString* s, int w) {
    const size_t place = filter_place(s);
    filter_[place / 64] |= uint64_t{1} << (place % 64);
    size_t i = slot_of(s);
    while (strings_[i]) i = (i + 1) % SLOTS;
    strings_[i] = s;
    words_[i] = static_cast<uint8_t>(w);
  }

  static constexpr size_t SLOTS = std::bit_ceil(static_cast<size_t>(3 * WORD_COUNT));
  static size_t slot_of(const TString* s) {
    return static_cast<size_t>((uint64_t{reinterpret_cast<uintptr_t>(s)} * 0x9E3779B97F4A7C15u) >>
                               (64 - std::countr_zero(SLOTS)));
  }
  // The bits of an address above a record's alignment (16 bytes), mod the
  // filter's size.
  static constexpr size_t FILTER_BITS = 1024;
  static size_t filter_place(const TString* s) {
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(s) >> 4) % FILTER_BITS;
  }
  std::array<uint32_t, WORD_COUNT> hashes_{};  // of the words' bytes, for the state's table
  bool ready_ = false;
  std::array<uint64_t, FILTER_BITS / 64> filter_{};
  std::array<const TString*, SLOTS> strings_{};
  std::array<uint8_t, SLOTS> words_{};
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
  explicit LibraryFindings(lua_State* state) : L(state) {}
  lua_State* L;
  WordStrings words;
  const Word* role(const TString* s) const { return s ? words.find(s) : nullptr; }
  std::vector<const char*> files;
  std::vector<const Proto*> sources;  // each file's function
  std::vector<Read> reads;
  Entries assigned = 0;
  std::vector<StringCall> string_calls;
  std::vector<const Proto*> pending;  // the functions still to search, kept for the next file

  void assign(Entries entries) { assigned |= entries; }
  void assign_table(int table) { assign(entries_of_table(table)); }
  void assign_globals() { assign(entries_of_table(GLOBAL)); }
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
      : f_(f),
        out_(out),
        file_(file),
        size_(f->sizecode),
        tables_named_(tables_named),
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
  const Word* role(const TString* name) const { return out_.role(name); }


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
    if (local_values_.empty())
      local_values_.assign(static_cast<size_t>(f_->sizelocvars), UNSETTLED);
    Value& known = local_values_[static_cast<size_t>(index)];
    if (known != UNSETTLED) return known;
    known = ANYTHING;  // while it is worked out, a chain back to it holds anything
    const LocVar& local = f_->locvars[index];
    const int reg = local_registers_[static_cast<size_t>(index)];
    const int q =
        local.startpc >= 1 && local.startpc <= size_ ? initializer(local.startpc, reg) : -1;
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
    each_write(
        [&](int r, int q) { writes_[static_cast<size_t>(fill[static_cast<size_t>(r)]++)] = q; });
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
        return constant_string(index) ? FIRST_STRING_CONSTANT + static_cast<Value>(index)
                                      : ANYTHING;
      }
      case OP_NEWTABLE:
        return NEW_TABLE;
      case OP_GETGLOBAL:
        return global_value(role(constant_string(lua::getarg_Bx(i))));
      case OP_GETTABLE: {
        const Word* r = role(rk_string(lua::getarg_C(i)));
        if (!r || value_at(q, lua::getarg_B(i), depth + 1) != GLOBALS) return ANYTHING;
        return global_value(r);
      }
      default:
        return ANYTHING;
    }
  }

  // What a global's name puts in a register.
  static Value global_value(const Word* r) {
    if (!r) return ANYTHING;
    if (r->globals) return GLOBALS;
    if (r->library_table != GLOBAL)
      return FIRST_LIBRARY_TABLE + static_cast<Value>(r->library_table);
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

  // A read of the entries of a name, as a global (table GLOBAL) or as a
  // field of a standard table.
  void read(int pc, Entries entries, int library_table, int reg) {
    if (only_tested(pc, reg)) return;
    for (Entries left = entries & entries_of_table(library_table); left; left &= left - 1)
      found_.push_back({pc, std::countr_zero(left), {}, {}});
  }

  void assign_global(const Word* r) {
    out_.assign(r->as_global);
    if (r->library_table != GLOBAL) out_.assign_table(r->library_table);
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
      if (library_table_of(table) != GLOBAL) out_.assign_table(library_table_of(table));
      if (table == GLOBALS) out_.assign_globals();
      return;
    }
    const Word* r = role(rk_string(key));
    if (!r) return;
    out_.assign(r->as_global | r->as_field);
    if (globals_named_ && (r->library_table != GLOBAL || r->globals) &&
        value_at(pc, table_reg) == GLOBALS)
      assign_global(r);
  }

  void look_at(int pc) {
    const Instruction i = at(pc);
    const int a = lua::getarg_A(i);
    const int b = lua::getarg_B(i);
    const int c = lua::getarg_C(i);
    switch (lua::get_opcode(i)) {
      case OP_GETGLOBAL:
        if (const Word* r = role(constant_string(lua::getarg_Bx(i))))
          read(pc, r->as_global, GLOBAL, a);
        break;
      case OP_SETGLOBAL:
        if (const Word* r = role(constant_string(lua::getarg_Bx(i)))) assign_global(r);
        break;
      case OP_GETTABLE:
        if (const Word* r = tables_named_ ? role(rk_string(c)) : nullptr) {
          const Value table = value_at(pc, b);
          if (table == GLOBALS) read(pc, r->as_global, GLOBAL, a);
          else if (library_table_of(table) != GLOBAL)
            read(pc, r->as_field, library_table_of(table), a);
        }
        break;
      case OP_SETTABLE:
        store(pc, a, b);
        break;
      case OP_SELF:
        if (const Word* r = tables_named_ ? role(rk_string(c)) : nullptr) {
          const Value object = value_at(pc, b);
          if (library_table_of(object) != GLOBAL)
            read(pc, r->as_field, library_table_of(object), a);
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
      else
        out_.string_calls.push_back({file_, line, std::move(x.object), std::move(x.method)});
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
  std::vector<char> targets_;        // one per pc, and two past the end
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
struct Facts {
  bool named = false;
  bool may_read = false;
  bool tables = false;   // it names a standard table or _G
  bool globals = false;  // it names _G
};

Facts facts_of(const Proto* p, const LibraryFindings& out) {
  const int first = out.words.first_word(p->k, p->sizek);
  if (first == p->sizek) return {};
  bool named = false, globals = false, global_name = false, global_read = false;
  unsigned tables = 0, field_tables = 0;
  for (int i = first; i < p->sizek; ++i) {
    if (p->k[i].tt != LUA_TSTRING) continue;
    const Word* r = out.role(p->k[i].value.s);
    if (!r) continue;
    named = true;
    globals |= r->globals;
    if (r->as_global) {
      global_name = true;
      global_read = global_read || is_read_as_global(p, i);
    }
    if (r->library_table != GLOBAL) tables |= 1u << r->library_table;
    field_tables |= r->field_tables;
  }
  if (!named) return {};
  const bool may_read = global_read || (global_name && globals) || (field_tables & tables) != 0 ||
                        (field_tables != 0 && globals);
  return {true, may_read, tables != 0 || globals, globals};
}

// Searches the functions of one file, f and every function nested in it,
// that hold a name of the search and of which it is true or not (wanted)
// that they may read one; depth first, the last nested function first.
void search_functions(const Proto* f, LibraryFindings& out, int file, bool wanted) {
  std::vector<const Proto*>& pending = out.pending;
  pending.push_back(f);
  while (!pending.empty()) {
    const Proto* p = pending.back();
    pending.pop_back();
    const Facts facts = facts_of(p, out);
    if (facts.named && facts.may_read == wanted)
      FunctionScan(p, out, file, facts.tables, facts.globals).find_names();
    pending.insert(pending.end(), p->p, p->p + p->sizep);
  }
}

// The method calls on the string locals noted in one file: one search per
// function, the functions in the order their first local was noted (the
// source's order, never their addresses, so that the warnings of one line
// come in the same order on every run), over its locals in the order they
// were declared.
[[gnu::cold, gnu::noinline]] void search_string_locals(std::vector<lua::StringLocal> locals,
                                                       LibraryFindings& out, int file) {
  std::unordered_map<const Proto*, size_t> place;  // each function's, in the order first noted
  std::vector<std::pair<size_t, int>> keys;        // (function's place, local) of each
  for (const lua::StringLocal& l : locals) {
    const size_t next = place.size();
    keys.emplace_back(place.try_emplace(l.function, next).first->second, l.local);
  }
  std::vector<size_t> order(locals.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<lua::StringLocal> sorted;
  sorted.reserve(locals.size());
  for (size_t i : order) sorted.push_back(locals[i]);
  locals = std::move(sorted);
  for (size_t i = 0; i < locals.size();) {
    FunctionScan scan(locals[i].function, out, file);
    size_t j = i;
    for (; j < locals.size() && locals[j].function == locals[i].function; ++j)
      scan.find_string_locals(locals[j].local, 1);
    scan.finish();
    i = j;
  }
}

std::string new_name_text(int entry) {
  const NewName& n = NEW_NAMES[entry];
  return n.table != GLOBAL ? std::string(LIBRARY_TABLES[n.table]) + "." + n.name
                           : std::string(n.name);
}

}  // namespace

LibraryNames::LibraryNames(lua_State* L) : findings_(std::make_unique<LibraryFindings>(L)) {}

LibraryNames::~LibraryNames() = default;

void LibraryNames::add_source(const char* file, const Proto* f,
                              std::vector<lua::StringLocal> string_locals) {
  const int index = static_cast<int>(findings_->files.size());
  findings_->files.push_back(file);
  findings_->sources.push_back(f);
  if (!string_locals.empty()) search_string_locals(std::move(string_locals), *findings_, index);
  findings_->words.make_ready_if_needed(findings_->L);
  if (findings_->words.ready()) search_functions(f, *findings_, index, true);
}

namespace {

// The warnings of what was found, by file, then by line, each once.
[[gnu::cold, gnu::noinline]] void warn_about_findings(const LibraryFindings& findings) {
  struct Warning {
    int file;
    int line;
    std::string text;
  };
  std::vector<Warning> warnings;
  for (const Read& r : findings.reads) {
    if (findings.assigned & (Entries{1} << r.entry)) continue;
    const NewName& n = NEW_NAMES[r.entry];
    std::string text = "\"";
    text.append(new_name_text(r.entry)).append("\" came with Lua ").append(n.version);
    text.append(", and Lua 5.0 does not have it: ").append(n.instead);
    warnings.push_back({r.file, r.line, std::move(text)});
  }
  for (const StringCall& c : findings.string_calls)
    warnings.push_back({c.file, c.line, string_method_text(c.object, c.method)});
  // By file and line, those of one line in the order found.
  std::vector<int> order(warnings.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&warnings](int a, int b) {
    const Warning& x = warnings[static_cast<size_t>(a)];
    const Warning& y = warnings[static_cast<size_t>(b)];
    if (x.file != y.file) return x.file < y.file;
    return x.line != y.line ? x.line < y.line : a < b;
  });
  const Warning* last = nullptr;
  for (int i : order) {
    const Warning& w = warnings[static_cast<size_t>(i)];
    if (last && last->file == w.file && last->line == w.line && last->text == w.text) continue;
    report_warning("%s:%d: %s", findings.files[static_cast<size_t>(w.file)], w.line,
                   w.text.c_str());
    last = &w;
  }
}

}  // namespace

void LibraryNames::warn() const {
  // The stores matter only for a name that is read: those of the functions
  // that may read one are already counted.
  if (!findings_->reads.empty())
    for (size_t file = 0; file < findings_->sources.size(); ++file)
      search_functions(findings_->sources[file], *findings_, static_cast<int>(file), false);
  if (!findings_->reads.empty() || !findings_->string_calls.empty())
    warn_about_findings(*findings_);
}
