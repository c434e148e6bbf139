// Errors and the debug view of the frames: runtime errors with their
// position, the names of the variables in messages (found from the byte
// code as 5.0 finds them: a local's record, or the instruction that last
// set the register), frame descriptions, and 5.0.3's traceback.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "lua/lexer.h"
#include "lua/lua.h"
#include "lua/opcodes.h"
#include "lua/vm/machine.h"

namespace lua::vm {

namespace {

// Turns a thread's frames and byte code into error messages, names and frame descriptions. The
// error functions build a text, raise_message puts the innermost frame's position before it, and
// throw_error runs the thread's handler, if any, and throws LuaThrow, so none of them returns.
// object_name tries the live locals, then the instruction that last_setter finds. All of this
// rests on ci.pc, which the loop stores before it runs an instruction. proto_of casts unchecked,
// so its callers test is_lua first.
const Proto* proto_of(Thread* L, const CallInfo& ci) {
  return &static_cast<LuaClosure*>(L->stack[ci.func].closure())->p->proto;
}

int current_pc(Thread* L, const CallInfo& ci) {
  if (!ci.is_lua) return -1;
  // ci.pc already points at the next instruction, so one is taken off: with pc at code + 5 the
  // running one is 4. A Lua frame that has run nothing yet gives -1 too, as a native frame does.
  return static_cast<int>(ci.pc - proto_of(L, ci)->code) - 1;
}

// The name of the local_number-th local active at pc (5.0's luaF_getlocalname).
const char* local_name(const Proto* f, int local_number, int pc) {
  // Relies on the records being in order of startpc, so the first that starts after pc ends the
  // search. Ended locals are passed over uncounted: with x over 0 to 10, y over 2 to 5 and z over
  // 6 to 10, local 2 at pc 7 is z.
  for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; ++i) {
    if (pc < f->locvars[i].endpc) {
      if (--local_number == 0) return getstr(f->locvars[i].varname);
    }
  }
  return nullptr;
}

// The instruction before lastpc that last set register reg, following the
// forward jumps that stay before lastpc; the final RETURN when none did.
Instruction last_setter(const Proto* p, int lastpc, int reg) {
  int last = p->sizecode - 1;
  for (int pc = 0; pc < lastpc; ++pc) {
    const Instruction i = p->code[pc];
    const OpCode op = lua::get_opcode(i);
    const int a = lua::getarg_A(i);
    int b = 0;
    switch (lua::get_opmode(op)) {
      case iABC:
        b = lua::getarg_B(i);
        break;
      case iABx:
        b = lua::getarg_Bx(i);
        break;
      case iAsBx:
        b = lua::getarg_sBx(i);
        break;
    }
    if ((luaP_opmodes[op] & OPMODE_SETS_A) && a == reg) last = pc;
    switch (op) {
      case OP_LOADNIL:
        if (a <= reg && reg <= b) last = pc;
        break;
      case OP_SELF:
        if (reg == a + 1) last = pc;
        break;
      case OP_TFORLOOP:
        if (reg >= a) last = pc;
        [[fallthrough]];
      case OP_FORLOOP:
      case OP_JMP: {
        // Adding b leaves pc one short of dest, and the loop's ++pc lands on it: a jump at 4 with
        // b = 3 sets pc to 7 and goes on at 8. Backward jumps are not followed, so the scan ends,
        // nor are jumps past lastpc, which would skip the code leading up to it.
        const int dest = pc + 1 + b;
        if (reg != lua::NO_REG && pc < dest && dest <= lastpc) pc += b;
        break;
      }
      case OP_CALL:
      case OP_TAILCALL:
        if (reg >= a) last = pc;
        break;
      default:
        break;
    }
  }
  return p->code[last];
}

const char* constant_name(const Proto* p, int c) {
  // An operand from MAXSTACK up is a constant, so MAXSTACK + 3 names p->k[3]. A key held in a
  // register, or a constant that is no string, reads as `?'.
  if (c >= lua::MAXSTACK && p->k[c - lua::MAXSTACK].tt == LUA_TSTRING)
    return getstr(p->k[c - lua::MAXSTACK].value.s);
  return "?";
}

// The kind ("local", "global", "field", "method") and name of what
// register stackpos of a Lua frame holds, or null.
const char* object_name(Thread* L, const CallInfo& ci, int stackpos, const char** name) {
  if (!ci.is_lua) return nullptr;
  const Proto* p = proto_of(L, ci);
  const int pc = current_pc(L, ci);
  *name = local_name(p, stackpos + 1, pc);
  if (*name) return "local";
  const Instruction i = last_setter(p, pc, stackpos);
  switch (lua::get_opcode(i)) {
    case OP_GETGLOBAL:
      *name = getstr(p->k[lua::getarg_Bx(i)].value.s);
      return "global";
    case OP_MOVE: {
      const int a = lua::getarg_A(i);
      const int b = lua::getarg_B(i);
      // Follows the copy back to its source at the same pc. The register number falls at each
      // step, so the recursion ends.
      if (b < a) return object_name(L, ci, b, name);
      break;
    }
    case OP_GETTABLE:
    case OP_SELF:
      *name = constant_name(p, lua::getarg_C(i));
      return lua::get_opcode(i) == OP_GETTABLE ? "field" : "method";
    default:
      break;
  }
  return nullptr;
}

// The name the caller of frame index f knows it by, from the calling instruction.
const char* function_name(Thread* L, int f, const char** name) {
  const CallInfo& ci = L->frames[static_cast<size_t>(f)];
  // A frame that stands for tail calls has lost its real caller, so the instruction in the frame
  // below says nothing about its name.
  if ((ci.is_lua && ci.tail_calls > 0) || f == 0) return nullptr;
  const CallInfo& caller = L->frames[static_cast<size_t>(f - 1)];
  if (!caller.is_lua) return nullptr;
  const Instruction i = proto_of(L, caller)->code[current_pc(L, caller)];
  const OpCode op = lua::get_opcode(i);
  if (op == OP_CALL || op == OP_TAILCALL) return object_name(L, caller, lua::getarg_A(i), name);
  return nullptr;
}

}  // namespace

// Searches the node part of the thread's globals for a string key whose value is f itself; with
// several such names, the one in the highest node wins.
const char* global_name(Thread* L, const Value& f) {
  const Table* g = L->env;
  if (!g->has_nodes()) return nullptr;
  for (int i = g->node_count() - 1; i >= 0; --i) {
    const Table::Node& n = g->nodes()[i];
    if (n.key.is_string() && raw_equal(n.value, f)) return n.key.string()->data();
  }
  return nullptr;
}

namespace {

std::string format_text(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

[[noreturn]] void raise_message(Machine& m, Thread* L, const std::string& message) {
  std::string text;
  const CallInfo& ci = L->frames.back();
  if (ci.is_lua) {
    const Proto* p = proto_of(L, ci);
    text = chunk_id(source_of(p)) + ":" + std::to_string(current_line(L, ci)) + ": ";
  }
  text += message;
  throw_error(m, L, Value(m.intern(text)));
}

// Callers also pass constants and C++ locals (index_through's next, for one). Those have no
// register, and the subtraction in type_error would give a meaningless number for them.
bool in_frame(Thread* L, const Value* v) {
  const CallInfo& ci = L->frames.back();
  return v && v >= L->stack + ci.base && v < L->stack + ci.top;
}

}  // namespace

std::string_view source_of(const Proto* p) {
  if (!p->source) return "=?";
  return {getstr(p->source), p->source->len};
}

std::string chunk_id(std::string_view source) { return lua::chunk_id(std::string(source).c_str()); }

int current_line(Thread* L, const CallInfo& ci) {
  if (!ci.is_lua) return -1;
  const Prototype* p = static_cast<LuaClosure*>(L->stack[ci.func].closure())->p;
  const int pc = current_pc(L, ci);
  if (pc < 0) return -1;  // entered, no instruction run yet: in its call event
  if (static_cast<size_t>(pc) >= p->lines.size()) return 0;  // stripped
  return p->lines[static_cast<size_t>(pc)];
}

void throw_error(Machine& m, Thread* L, const Value& v) {
  m.error_value = v;
  // The handler runs before anything is unwound, so it still sees the failing frames. It stays
  // installed meanwhile: an error inside it calls it again, until the call limits end that with
  // LUA_ERRERR. Index 0 means no handler.
  if (L->error_handler != 0) {
    const Value handler = L->stack[L->error_handler];
    if (!handler.is_function()) {
      m.error_value = Value(m.intern("error in error handling"));
      throw LuaThrow{LUA_ERRERR};
    }
    ensure_stack(m, L, 2);
    const int func = L->top;
    L->stack[func] = handler;
    L->stack[func + 1] = v;
    L->top = func + 2;
    m.error_value = Value();
    call_value(m, L, func, 1);
    m.error_value = L->stack[func];
    L->top = func;
  }
  throw LuaThrow{LUA_ERRRUN};
}

void runtime_error(Machine& m, Thread* L, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_text(format, args);
  va_end(args);
  raise_message(m, L, message);
}

// v must point at the register itself, not at a copy, for the variable to be named: "attempt to
// index global `x' (a nil value)" against "attempt to index a nil value". A null v counts as nil.
void type_error(Machine& m, Thread* L, const Value* v, const char* op) {
  const char* name = nullptr;
  const char* kind = nullptr;
  const CallInfo& ci = L->frames.back();
  if (in_frame(L, v)) kind = object_name(L, ci, static_cast<int>(v - (L->stack + ci.base)), &name);
  const char* type = v ? type_name(v->type) : "nil";
  if (kind)
    raise_message(
        m, L,
        std::string("attempt to ") + op + " " + kind + " `" + name + "' (a " + type + " value)");
  raise_message(m, L, std::string("attempt to ") + op + " a " + type + " value");
}

void arith_error(Machine& m, Thread* L, const Value* a, const Value* b) {
  double n;
  // Blames the first operand that does not convert to a number: in "10" + {} the string converts,
  // so the table is named.
  if (!to_number(*a, n)) b = a;
  type_error(m, L, b, "perform arithmetic on");
}

void concat_error(Machine& m, Thread* L, const Value* a, const Value* b) {
  if (a->is_string() || a->is_number()) a = b;
  type_error(m, L, a, "concatenate");
}

void order_error(Machine& m, Thread* L, const Value& a, const Value& b) {
  const char* t1 = type_name(a.type);
  const char* t2 = type_name(b.type);
  if (t1[2] == t2[2]) runtime_error(m, L, "attempt to compare two %s values", t1);
  runtime_error(m, L, "attempt to compare %s with %s", t1, t2);
}

// Level 0 is the innermost frame, and each lost tail call takes up a level of its own. With a top
// frame 3 that stands for 2 tail calls, levels 1 and 2 bring the count below zero and give -1, and
// level 3 gives frame 2. Frame 0 is not given out: reaching it ends the walk.
bool frame_at_level(Thread* L, int level, int& frame) {
  int f = static_cast<int>(L->frames.size()) - 1;
  for (; level > 0 && f > 0; --f) {
    --level;
    const CallInfo& ci = L->frames[static_cast<size_t>(f)];
    if (ci.is_lua) level -= ci.tail_calls;
  }
  if (level > 0 || f == 0) return false;
  frame = level < 0 ? -1 : f;
  return true;
}

// Besides frame and func, fills only the fields whose letters are in what; the rest of info stays
// as it was. A negative frame, a lost tail call, gets fixed values whatever the letters ask for.
void describe_frame(Machine&, Thread* L, int frame, const char* what, FrameInfo& info) {
  info.frame = frame;
  if (frame < 0) {
    info.name = nullptr;
    info.namewhat = "";
    info.what = "tail";
    info.linedefined = info.currentline = -1;
    info.source = "=(tail call)";
    info.short_src = "(tail call)";
    info.nups = 0;
    info.func = Value();
    return;
  }
  const CallInfo& ci = L->frames[static_cast<size_t>(frame)];
  const Value func = L->stack[ci.func];
  info.func = func;
  for (const char* w = what; *w; ++w) {
    switch (*w) {
      case 'S': {
        const Closure* cl = func.closure();
        if (cl->is_native) {
          info.source = "=[C]";
          info.linedefined = -1;
          info.what = "C";
        } else {
          const Proto* p = &static_cast<const LuaClosure*>(cl)->p->proto;
          info.source.assign(source_of(p));
          info.linedefined = p->lineDefined;
          info.what = p->lineDefined == 0 ? "main" : "Lua";
        }
        info.short_src = chunk_id(info.source);
        break;
      }
      case 'l':
        info.currentline = current_line(L, ci);
        break;
      case 'u':
        info.nups = func.closure()->upvalue_count;
        break;
      case 'n': {
        info.namewhat = function_name(L, frame, &info.name);
        if (!info.namewhat) {
          info.name = global_name(L, func);
          info.namewhat = info.name ? "global" : "";
        }
        break;
      }
      default:
        break;
    }
  }
}

std::string traceback(Machine& m, Thread* L, int level) {
  constexpr int FIRST_PART = 12;
  constexpr int LAST_PART = 10;
  std::string out = "stack traceback:";
  bool first_part = true;
  int frame;
  while (frame_at_level(L, level++, frame)) {
    // Here level is already one past the frame just found. Once level 12 is found, either there is
    // no level 23 and --level goes back to print them all, or levels are skipped until ten are
    // left: with 40 as the last, level stops at 31, and 12 to 30 are left out.
    if (level > FIRST_PART && first_part) {
      if (!frame_at_level(L, level + LAST_PART, frame)) {
        --level;
      } else {
        out += "\n\t...";
        while (frame_at_level(L, level + LAST_PART, frame)) ++level;
      }
      first_part = false;
      continue;
    }
    FrameInfo info;
    describe_frame(m, L, frame, "Snl", info);
    out += "\n\t";
    out += info.short_src;
    out += ":";
    if (info.currentline > 0) out += std::to_string(info.currentline) + ":";
    switch (*info.namewhat) {
      case 'g':
      case 'l':
      case 'f':
      case 'm':
        out += " in function `";
        out += info.name;
        out += "'";
        break;
      default:
        if (*info.what == 'm') out += " in main chunk";
        else if (*info.what == 'C' || *info.what == 't')
          out += " ?";
        else
          out += " in function <" + info.short_src + ":" + std::to_string(info.linedefined) + ">";
    }
  }
  return out;
}

}  // namespace lua::vm
