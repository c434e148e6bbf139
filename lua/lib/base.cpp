// The base library of Lua 5.0: print, type, tostring, tonumber, the raw
// accessors, metatables and environments, pcall and error, the loaders
// (loadstring, loadfile, dofile, require), unpack, the collector's two
// calls, newproxy and loadlib (which this build refuses, as the reference
// does). The messages are 5.0.3's.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lua/lib/libraries.h"
#include "lua/load.h"
#include "lua/lua.h"
#include "lua/reader.h"
#include "lua/state.h"
#include "lua/vm/machine.h"

namespace lua::vm {

namespace {

// The most values a native may push at once (5.0's LUA_MAXCSTACK).
constexpr int MAX_NATIVE_STACK = 2048;

// Reads from the running thread's environment table, so a script that rebinds the name changes
// what the callers here get.
Value global(Call& c, const char* name) { return c.thread()->env->get_str(c.m.intern(name)); }

// The global tostring is fetched once per call and run on each argument, so a script's replacement
// decides the printed form. Each value is written as soon as it is converted: an error at the
// third argument leaves the first two already on the output.
int base_print(Call& c) {
  const int n = c.arg_count();
  const Value tostring = c.thread()->env->get_str(c.m.intern("tostring"));
  for (int i = 1; i <= n; ++i) {
    const Value s = c.call1(tostring, {c.arg(i)});
    String* text = to_string_or_null(c.m, s);
    if (!text) c.error("`tostring' must return a string to `print'");
    if (i > 1) std::fputs("\t", stdout);
    std::fputs(text->data(), stdout);
    // Drops the result that call1 left on the stack, so the height does not grow with the number
    // of arguments.
    c.pop(1);
  }
  std::fputs("\n", stdout);
  return 0;
}

int base_type(Call& c) {
  c.check_any(1);
  c.push_string(type_name(c.arg(1).type));
  return 1;
}

int base_tostring(Call& c) {
  c.check_any(1);
  c.tostring(c.arg(1));
  return 1;
}

// strtoul of a C library whose long has 32 bits: a value past 2^32 - 1
// is 2^32 - 1, and a minus sign negates modulo 2^32.
bool string_to_unsigned32(const char* s, int base, double& out) {
  const char* p = s;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  // Either sign is stepped over, but negative becomes true for a minus alone.
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // strtoull would itself accept blanks and a sign here, so "--5" and "- 5" have to be refused
  // before it runs.
  if (*p == '-' || *p == '+' || std::isspace(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success; an old ERANGE would
  // otherwise turn a good value into the maximum.
  errno = 0;
  unsigned long long value = std::strtoull(p, &end, base);
  // No digit was consumed, as for an empty string or a digit outside the base.
  if (end == p) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return false;
  uint32_t result;
  // Saturation comes before the sign is applied: "-4294967296" in base 10 gives 4294967295, while
  // "-1" takes the other branch and gives 4294967295 by wrapping round from 0.
  if (errno == ERANGE || value > 0xFFFFFFFFull) result = 0xFFFFFFFFu;
  else
    result = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value))
                      : static_cast<uint32_t>(value);
  out = result;
  return true;
}

// Base 10 goes through the general number conversion and accepts numbers as well as strings.
// Another base needs a string and yields an unsigned 32-bit value: "ff" in base 16 gives 255. Text
// that does not convert gives nil, not an error.
int base_tonumber(Call& c) {
  const int base = c.opt_int(2, 10);
  if (base == 10) {
    c.check_any(1);
    double n;
    if (to_number(c.arg(1), n)) {
      c.push_number(n);
      return 1;
    }
  } else {
    String* s = c.check_string(1);
    // Checked before the conversion, because strtoull gives base 0 and bases outside 2 to 36 a
    // meaning or failure of its own.
    if (!(2 <= base && base <= 36)) c.arg_error(2, "base out of range");
    double n;
    if (string_to_unsigned32(s->data(), base, n)) {
      c.push_number(n);
      return 1;
    }
  }
  c.push_nil();
  return 1;
}

// Strings and numbers get the position of the given level put in front and are raised as a string.
// Other values, and anything raised at level 0, pass through unchanged, so a table used as an
// error value keeps its identity.
int base_error(Call& c) {
  const int level = c.opt_int(2, 1);
  c.check_any(1);
  const Value v = c.arg(1);
  if ((!v.is_string() && !v.is_number()) || level == 0) c.error_value(v);
  String* text = to_string_or_null(c.m, v);
  c.error_value(Value(c.m.intern(c.where(level) + std::string(text->view()))));
}

int base_assert(Call& c) {
  c.check_any(1);
  if (c.arg(1).is_false()) {
    const std::string_view message = c.opt_bytes(2, "assertion failed!");
    // The message is an argument of "%s", not the format itself, so a percent sign in it is
    // printed as it stands.
    c.error("%s", std::string(message).c_str());
  }
  c.push(c.arg(1));
  return 1;
}

int base_getmetatable(Call& c) {
  c.check_any(1);
  Table* mt = metatable_of(c.m, c.arg(1));
  if (!mt) {
    c.push_nil();
    return 1;
  }
  // A __metatable field stands in for the real metatable, which the script then does not get to
  // see; base_setmetatable refuses to replace such a metatable.
  const Value protected_mt = mt->get_str(c.m.intern("__metatable"));
  c.push(protected_mt.is_nil() ? Value(mt) : protected_mt);
  return 1;
}

int base_setmetatable(Call& c) {
  const Type t = c.arg(2).type;
  Table* table = c.check_table(1);
  // has_arg tells an explicit nil, which removes the metatable, from a missing argument, which is
  // an error.
  if (!(c.has_arg(2) && (t == Type::nil || t == Type::table)))
    c.arg_error(2, "nil or table expected");
  // The metatable being replaced is the one consulted, not the new one.
  if (table->metatable && !table->metatable->get_str(c.m.intern("__metatable")).is_nil())
    c.error("cannot change a protected metatable");
  table->metatable = t == Type::table ? c.arg(2).table() : nullptr;
  c.push(c.arg(1));
  return 1;
}

// The function getfenv and setfenv mean: a function, or a level (1 by default).
Value function_for_env(Call& c) {
  if (c.arg(1).is_function()) return c.arg(1);
  const int level = c.opt_int(1, 1);
  if (level < 0) c.arg_error(1, "level must be non-negative");
  int frame;
  if (!frame_at_level(c.thread(), level, frame)) c.arg_error(1, "invalid level");
  // A level can exist without a function behind it: a tail call gave up its frame, which
  // frame_at_level reports as a negative index.
  if (frame < 0) c.error("no function environment for tail call at level %d", level);
  return c.thread()->stack[c.thread()->frames[static_cast<size_t>(frame)].func];
}

// Native closures use the thread's environment here, while Lua closures carry their own. The value
// passed must be a function.
Table* env_of(Call& c, const Value& f) {
  const Closure* cl = f.closure();
  return cl->is_native ? c.thread()->env : cl->env;
}

int base_getfenv(Call& c) {
  Table* env = env_of(c, function_for_env(c));
  const Value protected_env = env->get_str(c.m.intern("__fenv"));
  c.push(protected_env.is_nil() ? Value(env) : protected_env);
  return 1;
}

// The protection test looks at the environment in force now, so a __fenv field there blocks the
// change whatever the new table holds. Level 0 replaces the thread's environment; otherwise the
// target must be a Lua closure.
int base_setfenv(Call& c) {
  Table* env = c.check_table(2);
  const Value f = function_for_env(c);
  if (!env_of(c, f)->get_str(c.m.intern("__fenv")).is_nil())
    c.error("`setfenv' cannot change a protected environment");
  double level;
  if (c.arg(1).is_number() && to_number(c.arg(1), level) && level == 0) {
    c.thread()->env = env;
    return 0;
  }
  Closure* cl = f.closure();
  if (cl->is_native) c.error("`setfenv' cannot change environment of given function");
  cl->env = env;
  return 0;
}

int base_next(Call& c) {
  Table* t = c.check_table(1);
  Value key = c.arg(2);
  Value value;
  // next takes the key by reference and overwrites it with the following one, which is why key is
  // a copy of the argument. A nil key starts the traversal.
  if (t->next(c.m, key, value)) {
    c.push(key);
    c.push(value);
    return 2;
  }
  c.push_nil();
  return 1;
}

int base_pairs(Call& c) {
  c.check_table(1);
  // The iterator is looked up by name at each call, so a script that replaced the global next gets
  // its own function here.
  c.push(c.thread()->env->get_str(c.m.intern("next")));
  c.push(c.arg(1));
  c.push_nil();
  return 3;
}

// Serves as both the generator and the iterator. For a table holding just "a", ipairs(t) returns
// ipairs, t and 0; the loop then calls ipairs(t, 0), which returns 1 and "a", and ipairs(t, 1),
// which finds nil and returns nothing, ending the loop.
int base_ipairs(Call& c) {
  double i = 0;
  to_number(c.arg(2), i);
  Table* t = c.check_table(1);
  // The first iteration also has i equal to 0, so the missing second argument is what marks the
  // generator call.
  if (i == 0 && !c.has_arg(2)) {
    c.push(c.thread()->env->get_str(c.m.intern("ipairs")));
    c.push(c.arg(1));
    c.push_number(0);
    return 3;
  }
  i += 1;
  c.push_number(i);
  const Value v = t->get(Value::number(static_cast<double>(static_cast<int>(i))));
  c.push(v);
  return v.is_nil() ? 0 : 2;
}

int base_rawequal(Call& c) {
  c.check_any(1);
  c.check_any(2);
  c.push_bool(raw_equal(c.arg(1), c.arg(2)));
  return 1;
}

int base_rawget(Call& c) {
  Table* t = c.check_table(1);
  c.check_any(2);
  c.push(t->get(c.arg(2)));
  return 1;
}

int base_rawset(Call& c) {
  Table* t = c.check_table(1);
  c.check_any(2);
  c.check_any(3);
  t->set(c.m, c.arg(2), c.arg(3));
  c.push(c.arg(1));
  return 1;
}

int base_unpack(Call& c) {
  Table* t = c.check_table(1);
  const int n = getn(c.m, t);
  // Checked before the first push. The table itself counts in the height: called with it alone,
  // 2047 elements fit and 2048 fail.
  if (n > 0 && c.height() + n > MAX_NATIVE_STACK)
    c.error("stack overflow (table too big to unpack)");
  for (int i = 1; i <= n; ++i) c.push(t->get_int(i));
  return n > 0 ? n : 0;
}

// The function sits in the first argument's slot with its arguments above it, which is the layout
// a call needs, so nothing is moved beforehand. The final 0 means no error handler.
int base_pcall(Call& c) {
  c.check_any(1);
  Thread* L = c.thread();
  const int func = c.base();
  const int status = protected_call(c.m, L, func, ALL_RESULTS, 0);
  // The results (or the error value) start at the function's slot; the
  // status goes in front of them.
  push(c.m, L, Value());
  // Runs from the top down so that no value is overwritten before it is copied. With results a and
  // b at func and func + 1, b moves to func + 2, a to func + 1, and the status takes func: three
  // values returned.
  for (int i = L->top - 1; i > func; --i) L->stack[i] = L->stack[i - 1];
  L->stack[func] = Value::boolean(status == 0);
  return L->top - func;
}

int base_xpcall(Call& c) {
  c.check_any(2);
  Thread* L = c.thread();
  const int base = c.base();
  // Cuts off further arguments, since whatever lies above the function would be passed to it.
  L->top = base + 2;
  // handler, function
  const Value f = L->stack[base];
  // The swap puts the handler below the function. The handler's slot then survives the call at a
  // known index, and the results begin at base + 1.
  L->stack[base] = L->stack[base + 1];
  L->stack[base + 1] = f;
  const int status = protected_call(c.m, L, base + 1, ALL_RESULTS, base);
  // The handler is finished with, so the status takes its slot and lies directly before the
  // results, with no shift as in base_pcall.
  L->stack[base] = Value::boolean(status == 0);
  return L->top - base;
}

int base_collectgarbage(Call& c) {
  const int kb = c.opt_int(1, 0);
  // A negative limit becomes the largest 32-bit byte count expressed in kilobytes, just under
  // 4194304. The threshold is set first because gc_due is then asked against it.
  c.m.set_threshold_kb(kb < 0 ? 4294967295.0 / 1024 : kb);
  if (c.m.gc_due()) c.m.collect_garbage();
  return 0;
}

int base_gcinfo(Call& c) {
  // The shift divides by 1024 and rounds down, so 2047 bytes are reported as 1.
  c.push_number(static_cast<double>(c.m.bytes_in_use() >> 10));
  c.push_number(static_cast<double>(c.m.gc_threshold >> 10));
  return 2;
}

// --- loading

// 5.0 raises a damaged chunk's message as a runtime error, which the
// running error handler (the stand-alone interpreter's traceback) sees.
Value handled_load_message(Call& c, const std::string& message) {
  Thread* L = c.thread();
  Value text(c.m.intern(message));
  // An error_handler index of 0 means that none is set, and the message stays as it is.
  if (L->error_handler == 0) return text;
  const Value handler = L->stack[L->error_handler];
  return c.call1(handler, {text});
}

LoadResult out_of_memory() {
  LoadResult r;
  r.status = LUA_ERRMEM;
  r.message = "not enough memory";
  return r;
}

// Adopts what the load compiled while its compiler state still holds it.
int finish_load(Call& c, const LoadResult& r, bool binary) {
  if (r.status == 0) {
    // The adopted prototype belongs to the machine from here on, so this has to happen before the
    // callers hand the compiler state back with done.
    Prototype* p = c.m.adopt(r.f);
    LuaClosure* f = c.m.new_lua_closure(p, c.thread()->env);
    c.push(Value(static_cast<Closure*>(f)));
    return 0;
  }
  c.push_nil();
  // Syntax errors in source text, memory errors and file errors stay plain messages; a binary
  // chunk's other failures go to the handler.
  const bool runtime = binary && r.status != LUA_ERRMEM && r.status != LUA_ERRFILE;
  c.push(runtime ? handled_load_message(c, r.message) : Value(c.m.intern(r.message)));
  if (runtime) {
    // call1 left the handler's result under it; keep nil and the message on top.
    const Value message = c.at(c.height());
    c.pop(2);
    c.push(message);
  }
  return r.status;
}

}  // namespace

int load_chunk_bytes(Call& c, std::string_view bytes, const char* chunkname) {
  lua_State* compiler = c.m.load_states.get();
  if (!compiler) return finish_load(c, out_of_memory(), false);
  const LoadResult r = load_bytes(compiler, bytes.data(), bytes.size(), chunkname);
  // A first byte of 0x1b (escape) marks a precompiled chunk. The result is finished before done,
  // because the compiled function still lives in the compiler state.
  const int status = finish_load(c, r, !bytes.empty() && bytes[0] == '\x1b');
  c.m.load_states.done(bytes.size());
  return status;
}

// A null filename selects standard input. The return value is the load status, and the outcome is
// left on the stack by finish_load.
int load_chunk_file(Call& c, const char* filename) {
  std::FILE* file = filename ? std::fopen(filename, "rb") : stdin;
  if (!file) {
    LoadResult r;
    r.status = LUA_ERRFILE;
    r.message = std::string("cannot read ") + filename + ": " + std::strerror(errno);
    return finish_load(c, r, false);
  }
  // By Lua's convention, "@" marks a chunk name as a file name and "=" marks one to be shown
  // literally.
  const std::string chunkname = filename ? std::string("@") + filename : std::string("=stdin");
  lua_State* compiler = c.m.load_states.get();
  // Stays in place when no compiler state could be had, and is replaced by the load's own result
  // otherwise.
  LoadResult r = out_of_memory();
  bool binary = false;
  if (compiler) {
    auto reader = std::make_unique<Reader>(file);
    // Looks at the first byte without consuming it, so the load still sees the whole chunk.
    binary = reader->peek() == 0x1b;
    r = load(compiler, *reader, chunkname.c_str());
    // A read error overrides the load's own result: the text may have been cut short at a point
    // where it still compiled, or the message may be a misleading syntax error.
    if (reader->failed()) {
      r.status = LUA_ERRFILE;
      r.f = nullptr;
      r.message = std::string("cannot read ") + (filename ? filename : "stdin") + ": " +
                  std::strerror(reader->error_number());
    }
  }
  // Standard input's size is unknown: it counts as a large load.
  const long input_bytes = filename ? std::ftell(file) : -1;
  // The position had to be taken before this, since the stream is gone afterwards. Standard input
  // is not closed here.
  if (filename) std::fclose(file);
  const int status = finish_load(c, r, binary);
  c.m.load_states.done(input_bytes < 0 ? LoadStates::INPUT_PER_STATE
                                       : static_cast<size_t>(input_bytes));
  return status;
}

namespace {

int load_results(int status) { return status == 0 ? 1 : 2; }

int base_loadstring(Call& c) {
  String* s = c.check_string(1);
  // Without a name, the source text itself becomes the chunk name.
  const std::string chunkname(c.opt_bytes(2, s->view()));
  return load_results(load_chunk_bytes(c, s->view(), chunkname.c_str()));
}

int base_loadfile(Call& c) {
  const std::string name(c.opt_bytes(1, ""));
  // The name is a local copy, which keeps the pointer valid throughout the load; no argument or
  // nil means standard input.
  return load_results(load_chunk_file(c, c.is_none_or_nil(1) ? nullptr : name.c_str()));
}

int base_dofile(Call& c) {
  const std::string name(c.opt_bytes(1, ""));
  const int before = c.height();
  if (load_chunk_file(c, c.is_none_or_nil(1) ? nullptr : name.c_str()) != 0)
    c.error_value(c.at(c.height()));
  // The loaded function is the first value above the old height: with one argument it lies at base
  // + 1. Its results start in the same slot, so top - func counts them.
  const int func = c.base() + before;
  call_value(c.m, c.thread(), func, ALL_RESULTS);
  return c.thread()->top - func;
}

// LUA_PATH's templates, as 5.0 finds them: the global, the environment
// variable, or "?;?.lua".
std::string require_path(Call& c) {
  // A LUA_PATH that is neither a string nor a number converts to null and is passed over, as an
  // unset one is.
  String* global_path = to_string_or_null(c.m, global(c, "LUA_PATH"));
  if (global_path) return std::string(global_path->view());
  if (const char* env = std::getenv("LUA_PATH")) return env;
  return "?;?.lua";
}

// Runs a module once and remembers its result in _LOADED under the module's name. The stages are
// the lookup there, the search along the path, the call with _REQUIREDNAME set, and the storing of
// the result.
int base_require(Call& c) {
  String* name = c.check_string(1);
  Thread* L = c.thread();
  // Leaves the name alone on the frame, where it also stays reachable while the module runs.
  L->top = c.base() + 1;
  const Value loaded_value = global(c, "_LOADED");
  if (!loaded_value.is_table()) c.error("`_LOADED' is not a table");
  Table* loaded = loaded_value.table();
  c.push(loaded_value);  // keeps it on the frame while modules run
  const Value already = loaded->get(Value(name));
  // A stored false counts as not loaded, so such a module is searched for and run again.
  if (!already.is_false()) {
    c.push(already);
    return 1;
  }
  const std::string path = require_path(c);
  int status = LUA_ERRFILE;
  size_t at = 0;
  // Each template has its question marks replaced by the name: for "foo", the path "?;?.lua" tries
  // "foo" and then "foo.lua".
  while (at < path.size()) {
    if (path[at] == ';') ++at;
    size_t end = path.find(';', at);
    if (end == std::string::npos) end = path.size();
    std::string file;
    for (size_t i = at; i < end; ++i) {
      if (path[i] == '?') file.append(name->view());
      else
        file += path[i];
    }
    at = end;
    const int before = c.height();
    status = load_chunk_file(c, file.c_str());
    // A file that was read but did not compile ends the search, so its error is reported instead
    // of being hidden by a later template.
    if (status != LUA_ERRFILE) break;
    // Removes what the failed load pushed, so the next attempt starts from the same height.
    c.pop(c.height() - before);
    if (at >= path.size()) break;
  }
  if (status == LUA_ERRFILE) {
    c.error("could not load package `%s' from path `%s'", std::string(name->view()).c_str(),
            require_path(c).c_str());
  }
  if (status != 0) {
    const String* message = to_string_or_null(c.m, c.at(c.height()));
    c.error("error loading package `%s' (%s)", std::string(name->view()).c_str(),
            message ? std::string(message->view()).c_str() : "?");
  }
  String* required = c.m.intern("_REQUIREDNAME");
  const Value previous = L->env->get_str(required);
  // Slot of the loaded chunk, which is on top of the stack at this point.
  const int func = L->top - 1;
  c.push(previous);  // kept on the frame while the module runs
  set_table(c.m, L, Value(L->env), Value(required), Value(name));
  // The function under the saved name: call it with the name kept above.
  const Value saved = L->stack[L->top - 1];
  // The swap leaves the previous _REQUIREDNAME at func and the chunk on top, so the chunk is
  // called without arguments and the saved value lies below the call, ready to be put back.
  L->stack[L->top - 1] = L->stack[func];
  L->stack[func] = saved;
  call_value(c.m, L, L->top - 1, 1);
  Value result = L->stack[L->top - 1];
  set_table(c.m, L, Value(L->env), Value(required), L->stack[func]);
  // A nil entry would look like a module that was not loaded, so true is recorded for one that
  // returns nothing.
  if (result.is_nil()) result = Value::boolean(true);
  loaded->set(c.m, Value(name), result);
  c.push(result);
  return 1;
}

// Makes an empty userdata. False or nil gives one without a metatable, true gives it a fresh one,
// and another proxy shares that proxy's metatable. The table in the upvalue records the metatables
// made here, so other userdata are refused as a model.
int base_newproxy(Call& c) {
  Thread* L = c.thread();
  L->top = c.base() + 1;
  Userdata* u = new_userdata(c.m, 0, nullptr);
  c.push(Value(u));
  if (c.arg(1).is_false()) return 1;
  Table* valid = c.upvalue(1).table();
  // False has already returned above, so a boolean here is true.
  if (c.arg(1).type == Type::boolean) {
    Table* mt = c.m.new_table(0, 0);
    u->metatable = mt;
    valid->set(c.m, Value(mt), Value::boolean(true));
  } else {
    Table* mt = metatable_of(c.m, c.arg(1));
    if (!mt || valid->get(Value(mt)).is_false()) c.arg_error(1, "boolean or proxy expected");
    u->metatable = mt;
  }
  return 1;
}

int base_loadlib(Call& c) {
  c.push_nil();
  c.push_string("`loadlib' not installed (check your Lua configuration)");
  c.push_string("absent");
  return 3;
}

// newproxy is absent because it needs an upvalue, which open_base gives it; loadlib is registered
// by open_loadlib.
constexpr NativeEntry BASE_FUNCTIONS[] = {
    {"error", base_error},
    {"getmetatable", base_getmetatable},
    {"setmetatable", base_setmetatable},
    {"getfenv", base_getfenv},
    {"setfenv", base_setfenv},
    {"next", base_next},
    {"ipairs", base_ipairs},
    {"pairs", base_pairs},
    {"print", base_print},
    {"tonumber", base_tonumber},
    {"tostring", base_tostring},
    {"type", base_type},
    {"assert", base_assert},
    {"unpack", base_unpack},
    {"rawequal", base_rawequal},
    {"rawget", base_rawget},
    {"rawset", base_rawset},
    {"pcall", base_pcall},
    {"xpcall", base_xpcall},
    {"collectgarbage", base_collectgarbage},
    {"gcinfo", base_gcinfo},
    {"loadfile", base_loadfile},
    {"dofile", base_dofile},
    {"loadstring", base_loadstring},
    {"require", base_require},
};

}  // namespace

void open_base(Machine& m) {
  Table* g = globals(m);
  register_library(m, nullptr, BASE_FUNCTIONS);
  g->set_str(m, m.intern("_VERSION"), Value(m.intern(LUA_VERSION)));
  Table* valid_proxies = m.new_table(0, 0);
  // The table is its own metatable, so the mode "k" set on it makes its own keys weak: being
  // listed as valid does not keep a proxy's metatable alive.
  valid_proxies->metatable = valid_proxies;
  valid_proxies->set_str(m, m.event_names[EV_MODE], Value(m.intern("k")));
  NativeClosure* newproxy = new_native(m, base_newproxy, {Value(valid_proxies)});
  g->set_str(m, m.intern("newproxy"), Value(static_cast<Closure*>(newproxy)));
  g->set_str(m, m.intern("_G"), Value(g));
}

// base_require raises an error unless _LOADED is a table, so this must run before a script calls
// require.
void open_loaded_table(Machine& m) {
  globals(m)->set_str(m, m.intern("_LOADED"), Value(m.new_table(0, 0)));
}

void open_loadlib(Machine& m) {
  const NativeEntry entry[] = {{"loadlib", base_loadlib}};
  register_library(m, nullptr, entry);
}

}  // namespace lua::vm
