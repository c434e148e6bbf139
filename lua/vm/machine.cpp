// The machine's objects and services: allocation with its accounting, the
// string table with 5.0's string hash, metamethod lookup, and the services native.h offers
// libraries.
#include "lua/vm/machine.h"

#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lua/state.h"
#include "lua/line_info.h"
#include "lua/stack_room.h"

// The string record keeps to 24 bytes: the string table's tag lies in the
// collector header's padding.
static_assert(sizeof(lua::vm::String) == 24);

namespace lua::vm {

namespace {

constexpr const char* EVENT_NAMES[EVENT_COUNT] = {
    "__index", "__newindex", "__gc",  "__mode", "__eq", "__add",    "__sub",  "__mul",
    "__div",   "__pow",      "__unm", "__lt",   "__le", "__concat", "__call",
};

// 5.0's string hash: the length, mixed with at most 32 of the bytes taken
// from the end at even steps. A key's place in a table, and so the order of
// pairs, depends on it.
uint32_t string_hash(const char* s, size_t len) {
  uint32_t h = static_cast<uint32_t>(len);
  const size_t step = (len >> 5) + 1;
  for (size_t i = len; i >= step; i -= step)
    h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(s[i - 1]);
  return h;
}

// The string table's digest of a text (String::intern_tag). 5.0's hash
// reads every byte of a text shorter than 32 bytes, but of a longer one only
// every other byte or fewer, so texts that differ only between its samples
// (numbered lines of a file) would share one bucket's chain and be compared
// byte by byte. The digest reads every byte of such a text up to
// TAG_WINDOW long, and the first and last halves of that window of a longer
// one, whose middle 5.0's hash samples: a long text built piece by piece
// then costs no more to digest than a short one. A shorter text gets 0.
constexpr size_t FULLY_HASHED = 32;
constexpr size_t TAG_WINDOW = 256;

uint64_t mix_bytes(uint64_t h, const char* p, size_t n) {
  constexpr uint64_t K = 0xff51afd7ed558ccdull;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * K;
    h ^= h >> 32;
  }
  if (n) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word ^ (static_cast<uint64_t>(n) << 59)) * K;
    h ^= h >> 32;
  }
  return h;
}

uint16_t intern_tag(const char* s, size_t len) {
  if (len < FULLY_HASHED) return 0;
  uint64_t h = 0x9e3779b97f4a7c15ull ^ len;
  if (len <= TAG_WINDOW) {
    h = mix_bytes(h, s, len);
  } else {
    h = mix_bytes(h, s, TAG_WINDOW / 2);
    h = mix_bytes(h, s + len - TAG_WINDOW / 2, TAG_WINDOW / 2);
  }
  h *= 0xc4ceb9fe1a85ec53ull;
  return static_cast<uint16_t>(h >> 48);
}

// The bucket of a string. It depends on the tag as well as on 5.0's hash,
// so that strings of one 5.0 hash spread over up to 65,536 buckets (an odd
// multiplier keeps distinct tags apart in the low bits). Only the string
// table uses it: a table key's place depends on `hash` alone, which stays
// 5.0's, so the order of pairs is the reference's.
// Invariant: tag and bucket are functions of the text alone, the same when
// a string is looked up, made and moved to a grown table, and `hash` is 5.0's.
size_t bucket_of(uint32_t hash, uint16_t tag, size_t mask) {
  return (hash ^ (static_cast<uint32_t>(tag) * 0x9e3779b1u)) & mask;
}

// The first collection comes once this much is in use.
constexpr size_t FIRST_THRESHOLD = 256 * 1024;

}  // namespace

const char* type_name(Type t) {
  static constexpr const char* NAMES[] = {"nil",    "boolean", "userdata",  "number",
                                          "string", "table",   "function",  "userdata",
                                          "thread", "upvalue", "prototype", "prototype text"};
  return NAMES[static_cast<int>(t)];
}

Machine::Machine(lua_State* compiler_state)
    : compiler(compiler_state), load_states(compiler_state) {
  gc_threshold = SIZE_MAX;  // no collection while the machine is built
  string_buckets_.assign(512, nullptr);
  main_thread = new_thread(nullptr);
  running = main_thread;
  registry = new_table(0, 0);
  main_thread->env = new_table(0, 0);
  for (int e = 0; e < EVENT_COUNT; ++e) fix_string(event_names[e] = intern(EVENT_NAMES[e]));
  fix_string(memory_message = intern("not enough memory"));
  fix_string(n_name = intern("n"));
  main_thread->status = ThreadStatus::running;
  main_thread->started = true;
  // Room for an error's handler and traceback below the deepest call.
  c_stack_floor = stack_limit(32 * 1024);
  gc_threshold = FIRST_THRESHOLD;
}

Machine::~Machine() {
  GcObject* o = all_objects;
  while (o) {
    GcObject* next = o->gc_next;
    free_object(*this, o);
    o = next;
  }
  for (String* s : string_buckets_) {
    while (s) {
      String* next = s->chain();
      release(s, sizeof(String) + s->len + 1);
      s = next;
    }
  }
}

void* Machine::allocate(size_t bytes) {
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  bytes_in_use_ += bytes;
  return p;
}

void Machine::release(void* block, size_t bytes) {
  if (!block) return;
  std::free(block);
  bytes_in_use_ -= bytes;
}

void* Machine::reallocate(void* block, size_t old_bytes, size_t new_bytes) {
  void* p = std::realloc(block, new_bytes ? new_bytes : 1);
  if (!p) throw std::bad_alloc();
  bytes_in_use_ = bytes_in_use_ - old_bytes + new_bytes;
  return p;
}

void Machine::link(GcObject* o) {
  o->gc_next = all_objects;
  all_objects = o;
}

String* Machine::intern(std::string_view text) {
  const uint32_t h = string_hash(text.data(), text.size());
  const uint16_t tag = intern_tag(text.data(), text.size());
  size_t mask = string_buckets_.size() - 1;
  for (String* s = string_buckets_[bucket_of(h, tag, mask)]; s; s = s->chain())
    if (s->hash == h && s->intern_tag == tag && s->len == text.size() &&
        std::memcmp(s->data(), text.data(), text.size()) == 0) {
      return s;
    }
  if (text.size() >= UINT32_MAX) throw std::bad_alloc();
  if (string_count_ >= string_buckets_.size()) {
    std::vector<String*> grown(string_buckets_.size() * 2, nullptr);
    mask = grown.size() - 1;
    for (String* s : string_buckets_) {
      while (s) {
        String* next = s->chain();
        String*& head = grown[bucket_of(s->hash, s->intern_tag, mask)];
        s->set_chain(head);
        head = s;
        s = next;
      }
    }
    string_buckets_.swap(grown);
  }
  void* block = allocate(sizeof(String) + text.size() + 1);
  auto* s = new (block) String();
  s->hash = h;
  s->intern_tag = tag;
  s->len = static_cast<uint32_t>(text.size());
  char* bytes = reinterpret_cast<char*>(s + 1);
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
  String*& head = string_buckets_[bucket_of(h, tag, mask)];
  s->set_chain(head);
  head = s;
  ++string_count_;
  return s;
}

Table* Machine::new_table(int array_size, int log_node_size) {
  auto* t = new (allocate(sizeof(Table))) Table();
  link(t);
  t->presize(*this, array_size, log_node_size);
  return t;
}

LuaClosure* Machine::new_lua_closure(Prototype* p, Table* env) {
  const size_t bytes = sizeof(LuaClosure) + sizeof(Upvalue*) * p->proto.nups;
  auto* c = new (allocate(bytes)) LuaClosure(p, env);
  for (int i = 0; i < c->upvalue_count; ++i) c->upvalues()[i] = nullptr;
  link(c);
  return c;
}

NativeClosure* Machine::new_native_closure(Native f, int upvalue_count) {
  const size_t bytes = sizeof(NativeClosure) + sizeof(Value) * static_cast<size_t>(upvalue_count);
  auto* c = new (allocate(bytes)) NativeClosure(f, static_cast<uint8_t>(upvalue_count), nullptr);
  for (int i = 0; i < upvalue_count; ++i) new (&c->upvalues()[i]) Value();
  link(c);
  return c;
}

Userdata* Machine::new_userdata(size_t size) {
  auto* u = new (allocate(sizeof(Userdata) + size)) Userdata(size);
  link(u);
  return u;
}

Thread* Machine::new_thread(Table* env) {
  auto* th = new (allocate(sizeof(Thread))) Thread();
  link(th);
  th->env = env;
  constexpr int INITIAL = 45;
  th->stack = static_cast<Value*>(allocate(sizeof(Value) * INITIAL));
  for (int i = 0; i < INITIAL; ++i) new (&th->stack[i]) Value();
  th->stack_size = INITIAL;
  th->top = 1;  // slot 0 stands for the function of the thread's bottom frame
  CallInfo bottom{};
  bottom.func = 0;
  bottom.base = 1;
  bottom.top = 1 + NATIVE_MIN_STACK;
  bottom.wanted = ALL_RESULTS;
  bottom.is_lua = false;
  th->frames.push(bottom);
  return th;
}

Thread::~Thread() = default;

Upvalue* Machine::new_upvalue() {
  auto* u = new (allocate(sizeof(Upvalue))) Upvalue();
  u->v = &u->closed;
  link(u);
  return u;
}

Value Machine::event_in(Table* mt, Event e) {
  if (!mt) return Value();
  if (e <= EV_EQ && (mt->absent_events & (1u << e))) return Value();
  Value v = mt->get_str(event_names[e]);
  if (v.is_nil() && e <= EV_EQ) mt->absent_events |= static_cast<uint8_t>(1u << e);
  return v;
}

Value Machine::event_of(const Value& v, Event e) {
  switch (v.type) {
    case Type::table:
      return event_in(v.table()->metatable, e);
    case Type::userdata:
      return event_in(v.userdata()->metatable, e);
    default:
      return Value();
  }
}

void Machine::set_threshold_kb(double kb) {
  const double bytes = kb * 1024.0;
  gc_threshold = bytes >= static_cast<double>(SIZE_MAX) ? SIZE_MAX
                 : bytes <= 0                           ? 0
                                                        : static_cast<size_t>(bytes);
}

// --- services for libraries

String* intern(Machine& m, std::string_view s) { return m.intern(s); }

Table* new_table(Machine& m, int array_size, int node_count) {
  int log = 0;
  while ((1 << log) < node_count) ++log;
  return m.new_table(array_size, node_count > 0 ? log : 0);
}

Userdata* new_userdata(Machine& m, size_t size, Table* metatable) {
  Userdata* u = m.new_userdata(size);
  u->metatable = metatable;
  return u;
}

NativeClosure* new_native(Machine& m, Native f, std::initializer_list<Value> upvalues) {
  NativeClosure* c = m.new_native_closure(f, static_cast<int>(upvalues.size()));
  int i = 0;
  for (const Value& v : upvalues) c->upvalues()[i++] = v;
  return c;
}

Table* globals(Machine& m) { return m.main_thread->env; }
Table* registry(Machine& m) { return m.registry; }

Table* register_library(Machine& m, const char* name, const NativeEntry* entries, size_t count) {
  Table* target = globals(m);
  if (name) {
    String* key = m.intern(name);
    Value existing = target->get_str(key);
    if (existing.is_table()) {
      target = existing.table();
    } else {
      Table* lib = m.new_table(0, 0);
      target->set_str(m, key, Value(lib));
      target = lib;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    NativeClosure* c = m.new_native_closure(entries[i].f, 0);
    c->env = globals(m);
    target->set_str(m, m.intern(entries[i].name), Value(static_cast<Closure*>(c)));
  }
  return target;
}

Table* metatable_of(Machine&, const Value& v) {
  if (v.is_table()) return v.table()->metatable;
  if (v.type == Type::userdata) return v.userdata()->metatable;
  return nullptr;
}

Value metamethod(Machine& m, const Value& v, const char* event) {
  Table* mt = metatable_of(m, v);
  if (!mt) return Value();
  return mt->get_str(m.intern(event));
}

// to_chars in the general form with a precision is printf's "%.*g" in the
// C locale, its digits exactly rounded as the C library's are, without
// printf's parsing of a format and its arithmetic on big numbers. Under a
// locale whose decimal point is another (os.setlocale), printf writes that
// one, as 5.0 does.
// Invariant: the text equals snprintf's "%.14g", inf, nan and -0 too.
size_t format_number(double n, char (&text)[NUMBER_TEXT_SIZE]) {
  const char* point = nl_langinfo(RADIXCHAR);
  if (point[0] != '.' || point[1] != '\0') {
    const int length = std::snprintf(text, NUMBER_TEXT_SIZE, "%.14g", n);
    return std::min(static_cast<size_t>(length), NUMBER_TEXT_SIZE - 1);
  }
  const std::to_chars_result r =
      std::to_chars(text, text + NUMBER_TEXT_SIZE, n, std::chars_format::general, 14);
  return static_cast<size_t>(r.ptr - text);
}

std::string number_to_string(double n) {
  char text[NUMBER_TEXT_SIZE];
  return std::string(text, format_number(n, text));
}

bool string_to_number(std::string_view s, double& out) {
  // strtod needs a terminated text; a string's bytes end with a zero byte,
  // and the text stops at the first zero, as in 5.0.
  std::string text(s.substr(0, s.find('\0')));
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin) return false;
  while (*end == ' ' || (*end >= '\t' && *end <= '\r')) ++end;
  if (*end != '\0') return false;
  out = value;
  return true;
}

bool to_number(const Value& v, double& out) {
  if (v.is_number()) {
    out = v.number_value();
    return true;
  }
  return v.is_string() && string_to_number(v.string()->view(), out);
}

String* to_string_or_null(Machine& m, const Value& v) {
  if (v.is_string()) return v.string();
  if (!v.is_number()) return nullptr;
  char text[NUMBER_TEXT_SIZE];
  return m.intern(std::string_view(text, format_number(v.number_value(), text)));
}

namespace {

// The number in a value as 5.0's getn reads it, or -1.
int count_of(const Value& v) {
  double n;
  if (!to_number(v, n)) return -1;
  if (!(n >= -2147483648.0 && n < 2147483648.0)) return INT32_MIN;
  return static_cast<int>(n);
}

Table* sizes(Machine& m) {
  if (!m.sizes_table) {
    m.sizes_table = m.new_table(0, 0);
    Table* mt = m.new_table(0, 1);
    mt->set_str(m, m.event_names[EV_MODE], Value(m.intern("k")));
    m.sizes_table->metatable = mt;
  }
  return m.sizes_table;
}

}  // namespace

int getn(Machine& m, Table* t) {
  int n = count_of(t->get_str(m.n_name));
  if (n >= 0) return n;
  n = count_of(sizes(m)->get(Value(t)));
  if (n >= 0) return n;
  for (n = 1; !t->get_int(n).is_nil(); ++n) {
  }
  return n - 1;
}

void setn(Machine& m, Table* t, int n) {
  if (count_of(t->get_str(m.n_name)) >= 0) t->set_str(m, m.n_name, Value::number(n));
  else
    sizes(m)->set(m, Value(t), Value::number(n));
}

[[noreturn]] void exit_program(Machine&, int status) { throw ProgramExit{status}; }

}  // namespace lua::vm
