// The debug library of Lua 5.0: traceback (also the global _TRACEBACK,
// which the stand-alone interpreter's error handler is), getinfo,
// getlocal and setlocal, getupvalue and setupvalue, sethook and gethook,
// and debug.debug's prompt on standard input.
#include <cstdio>
#include <cstring>
#include <string>

#include "lua/lib/libraries.h"
#include "lua/lua.h"
#include "lua/vm/machine.h"

namespace lua::vm {

namespace {

void set_field(Call& c, Table* t, const char* key, const Value& v) {
  t->set_str(c.m, c.m.intern(key), v);
}

// A null text stores nil, which in a Lua table leaves the key absent; getinfo relies on this when
// info.name is null.
void set_string(Call& c, Table* t, const char* key, const char* text) {
  set_field(c, t, key, text ? Value(c.m.intern(text)) : Value());
}

// A message that converts to text goes on a line of its own above the trace. Any other value, such
// as a table used as an error object, comes back unchanged and without a trace, so a handler does
// not lose it.
int db_traceback(Call& c) {
  std::string out;
  if (c.arg_count() == 0) {
    out = "";
  } else {
    String* message = to_string_or_null(c.m, c.arg(1));
    if (!message) {
      c.push(c.arg(1));
      return 1;
    }
    out = std::string(message->view()) + "\n";
  }
  out += traceback(c.m, c.thread(), 1);
  c.push_string(out);
  return 1;
}

// Argument 1 picks the path: a number is a stack level, described by describe_frame, and a
// function is described from its closure alone. Both paths fill the same FrameInfo, and the option
// letters then choose which groups of it are copied to the result table.
int db_getinfo(Call& c) {
  std::string options(c.opt_bytes(2, "flnSu"));
  Thread* L = c.thread();
  FrameInfo info;
  int frame = -1;
  Value func;
  double level;
  if (to_number(c.arg(1), level)) {
    // A level with no frame gives nil rather than an error, and does so before the option letters
    // are checked.
    if (!frame_at_level(L, static_cast<int>(level), frame)) {
      c.push_nil();
      return 1;
    }
  } else if (c.arg(1).is_function()) {
    func = c.arg(1);
  } else {
    c.arg_error(1, "function or level expected");
  }
  for (char o : options)
    if (!std::strchr("Slunf", o)) c.arg_error(2, "invalid option");
  // func stays nil unless argument 1 was a function, so it also tells the two cases apart here.
  if (func.is_nil()) {
    describe_frame(c.m, L, frame, options.c_str(), info);
  } else {
    // A function, not a frame: what its value tells.
    const Closure* cl = func.closure();
    info.func = func;
    // A function that is not looked at through a frame has no current line, hence -1.
    info.currentline = -1;
    info.nups = cl->upvalue_count;
    if (cl->is_native) {
      info.source = "=[C]";
      info.what = "C";
      info.linedefined = -1;
    } else {
      const Proto* p = &static_cast<const LuaClosure*>(cl)->p->proto;
      info.source.assign(source_of(p));
      info.linedefined = p->lineDefined;
      info.what = p->lineDefined == 0 ? "main" : "Lua";
    }
    info.short_src = chunk_id(info.source);
    info.name = global_name(L, func);
    info.namewhat = info.name ? "global" : "";
  }
  Table* t = c.m.new_table(0, 0);
  // Pushed before it is filled, so the table is already on the stack while the fields' strings are
  // interned.
  c.push(Value(t));
  for (char o : options) {
    switch (o) {
      case 'S':
        set_string(c, t, "source", info.source.c_str());
        set_string(c, t, "short_src", info.short_src.c_str());
        set_field(c, t, "linedefined", Value::number(info.linedefined));
        set_string(c, t, "what", info.what);
        break;
      case 'l':
        set_field(c, t, "currentline", Value::number(info.currentline));
        break;
      case 'u':
        set_field(c, t, "nups", Value::number(info.nups));
        break;
      case 'n':
        set_string(c, t, "name", info.name);
        set_string(c, t, "namewhat", info.namewhat);
        break;
      case 'f':
        set_field(c, t, "func", info.func);
        break;
      default:
        break;
    }
  }
  return 1;
}

// The name of local n of the frame, or null (5.0's findlocal).
const char* local_of(Thread* L, int frame, int n) {
  // With no frame, or a native function in it, there are no named locals, and the callers answer
  // nil.
  if (frame < 0) return nullptr;
  const CallInfo& ci = L->frames[static_cast<size_t>(frame)];
  if (!ci.is_lua) return nullptr;
  const Proto* p = &static_cast<LuaClosure*>(L->stack[ci.func].closure())->p->proto;
  // The saved pc is already past the instruction being executed, so one is taken off.
  const int pc = static_cast<int>(ci.pc - p->code) - 1;
  // Counts n down over the locals live at pc; the loop may stop early because locvars is ordered
  // by startpc. With a live over [0,10), b over [2,5) and c over [6,10), pc 7 and n 2 give c: a
  // takes n to 1, b is skipped, c takes it to 0. An n of 0 or less finds nothing.
  for (int i = 0; i < p->sizelocvars && p->locvars[i].startpc <= pc; ++i)
    if (pc < p->locvars[i].endpc && --n == 0) return getstr(p->locvars[i].varname);
  return nullptr;
}

int db_getlocal(Call& c) {
  Thread* L = c.thread();
  int frame;
  if (!frame_at_level(L, c.check_int(1), frame)) c.arg_error(1, "level out of range");
  const int n = c.check_int(2);
  const char* name = local_of(L, frame, n);
  if (!name) {
    c.push_nil();
    return 1;
  }
  c.push_string(name);
  // Live locals fill the frame's registers in order, so local n is at base + n - 1. This holds
  // only for an n that local_of has accepted.
  c.push(L->stack[L->frames[static_cast<size_t>(frame)].base + n - 1]);
  return 2;
}

int db_setlocal(Call& c) {
  Thread* L = c.thread();
  int frame;
  if (!frame_at_level(L, c.check_int(1), frame)) c.arg_error(1, "level out of range");
  c.check_any(3);
  const int n = c.check_int(2);
  const char* name = local_of(L, frame, n);
  if (name) L->stack[L->frames[static_cast<size_t>(frame)].base + n - 1] = c.arg(3);
  if (name) c.push_string(name);
  else
    c.push_nil();
  return 1;
}

// Shared by getupvalue and setupvalue. A native function or an n outside 1 to sizeupvalues returns
// no values at all, not nil. Access goes through the upvalue's v pointer, so a write is seen by
// every closure sharing that variable.
int upvalue_access(Call& c, bool get) {
  const int n = c.check_int(2);
  c.check_type(1, Type::function);
  Closure* cl = c.arg(1).closure();
  if (cl->is_native) return 0;
  auto* lc = static_cast<LuaClosure*>(cl);
  const Proto* p = &lc->p->proto;
  if (!(1 <= n && n <= p->sizeupvalues)) return 0;
  c.push_string(getstr(p->upvalues[n - 1]));
  if (get) {
    c.push(*lc->upvalues()[n - 1]->v);
    return 2;
  }
  *lc->upvalues()[n - 1]->v = c.arg(3);
  return 1;
}

int db_getupvalue(Call& c) { return upvalue_access(c, true); }

int db_setupvalue(Call& c) {
  c.check_any(3);
  return upvalue_access(c, false);
}

// The function is kept on the machine, while mask and counts belong to the calling thread.
int db_sethook(Call& c) {
  Machine& m = c.m;
  Thread::Hooks& hooks = c.thread()->hooks;
  // The interrupt bit is not the script's to change: it is carried over both when a hook is set
  // and when it is cleared.
  const uint8_t interrupt = hooks.mask & HOOK_INTERRUPT;
  if (c.is_none_or_nil(1)) {
    m.hook_function = Value();
    hooks.mask = interrupt;
    hooks.count = 0;
    return 0;
  }
  // All arguments are checked before any hook state is written, so an error here leaves the
  // previous hook in place.
  const std::string mask(c.check_bytes(2));
  const int count = c.opt_int(3, 0);
  c.check_type(1, Type::function);
  uint8_t bits = 0;
  if (mask.find('c') != std::string::npos) bits |= HOOK_CALL;
  if (mask.find('r') != std::string::npos) bits |= HOOK_RETURN;
  if (mask.find('l') != std::string::npos) bits |= HOOK_LINE;
  if (count > 0) bits |= HOOK_COUNT;
  // Kept even when no event is asked for: gethook gives it back, as 5.0's does.
  m.hook_function = c.arg(1);
  hooks.count = count;
  hooks.counter = count;
  hooks.started = false;
  hooks.mask = bits | interrupt;
  return 0;
}

// After sethook(f, "lc", 5) this returns f, "cl" and 5: letters come in a fixed order, and the
// count bit shows only through the number. The interrupt bit is not reported.
int db_gethook(Call& c) {
  const uint8_t mask = c.thread()->hooks.mask;
  c.push(c.m.hook_function);
  std::string text;
  if (mask & HOOK_CALL) text += 'c';
  if (mask & HOOK_RETURN) text += 'r';
  if (mask & HOOK_LINE) text += 'l';
  c.push_string(text);
  c.push_number(c.thread()->hooks.count);
  return 3;
}

int db_debug(Call& c) {
  for (;;) {
    char buffer[250];
    std::fputs("lua_debug> ", stderr);
    // fgets keeps the newline, so it is part of the comparison; end of input also leaves the loop.
    if (!std::fgets(buffer, sizeof buffer, stdin) || std::strcmp(buffer, "cont\n") == 0) return 0;
    const int before = c.height();
    int status = load_chunk_bytes(c, std::string_view(buffer, std::strlen(buffer)), buffer);
    // The loaded chunk sits just above the earlier values, at base + before, which is the slot to
    // call. A load failure skips the call and leaves its message on top, where the report below
    // finds either kind of error.
    if (status == 0) status = protected_call(c.m, c.thread(), c.base() + before, 0, 0);
    if (status != 0) {
      String* message = to_string_or_null(c.m, c.at(c.height()));
      std::fprintf(stderr, "%s\n", message ? message->data() : "(error object is not a string)");
    }
    // Restores the height, so nothing piles up from one prompt to the next.
    c.pop(c.height() - before);
  }
}

constexpr NativeEntry DEBUG_FUNCTIONS[] = {
    {"getlocal", db_getlocal},     {"getinfo", db_getinfo}, {"gethook", db_gethook},
    {"getupvalue", db_getupvalue}, {"sethook", db_sethook}, {"setlocal", db_setlocal},
    {"setupvalue", db_setupvalue}, {"debug", db_debug},     {"traceback", db_traceback},
};

}  // namespace

void open_debug(Machine& m) {
  Table* debug = register_library(m, "debug", DEBUG_FUNCTIONS);
  // The global holds the same function value, so a later assignment to debug.traceback does not
  // change it.
  globals(m)->set_str(m, m.intern("_TRACEBACK"), debug->get_str(m.intern("traceback")));
}

}  // namespace lua::vm
