// The loop that runs Lua functions: one case per instruction, registers as
// slots of the thread's stack, Lua-to-Lua calls and returns without
// recursion in C (a call pushes a frame and the loop goes on in it), and the
// calls, metamethods and protected calls that native code makes, each a
// nested run of the loop.
#include <cmath>
#include <cstring>
#include <new>

#include "lua/lua.h"
#include "lua/opcodes.h"
#include "lua/vm/hooks.h"
#include "lua/vm/machine.h"

namespace lua::vm {

namespace {

constexpr int MAX_TAG_LOOP = 100;

enum class Entered { lua_frame, native_done, yielded };

int fb_to_int(int x) { return (x & 7) << (x >> 3); }

void grow_stack(Machine& m, Thread* L, int needed) {
  int size = L->stack_size * 2;
  if (size < needed) size = needed;
  auto* fresh = static_cast<Value*>(m.allocate(sizeof(Value) * static_cast<size_t>(size)));
  Value* old = L->stack;
  for (int i = 0; i < L->stack_size; ++i) new (&fresh[i]) Value(old[i]);
  for (int i = L->stack_size; i < size; ++i) new (&fresh[i]) Value();
  for (Upvalue* u = L->open_upvalues; u; u = u->next_open) u->v = fresh + (u->v - old);
  m.release(old, sizeof(Value) * static_cast<size_t>(L->stack_size));
  L->stack = fresh;
  L->stack_size = size;
}

// The open upvalue of a stack slot, made when there is none yet.
Upvalue* find_upvalue(Machine& m, Thread* L, Value* slot) {
  Upvalue** link = &L->open_upvalues;
  while (*link && (*link)->v >= slot) {
    if ((*link)->v == slot) return *link;
    link = &(*link)->next_open;
  }
  Upvalue* u = m.new_upvalue();
  u->v = slot;
  u->next_open = *link;
  *link = u;
  return u;
}

// Closes the upvalues of the slots from `level` up.
void close_upvalues(Thread* L, int level) {
  Value* limit = L->stack + level;
  while (L->open_upvalues && L->open_upvalues->v >= limit) {
    Upvalue* u = L->open_upvalues;
    u->closed = *u->v;
    u->v = &u->closed;
    L->open_upvalues = u->next_open;
    u->next_open = nullptr;
  }
}

// 5.0's limits on the frames of a thread: past MAX_CALLS one error, then
// room for its handler, and past twice that an error in error handling.
// Called only once the frames have reached the thread's limit.
[[noreturn, gnu::noinline, gnu::cold]] void frame_limit_reached(Machine& m, Thread* L) {
  if (L->call_limit > MAX_CALLS) {
    m.error_value = Value(m.intern("error in error handling"));
    throw LuaThrow{LUA_ERRERR};
  }
  L->call_limit = 2 * MAX_CALLS;
  runtime_error(m, L, "stack overflow");
}

// The extra arguments of a vararg function as its `arg' table, with n.
void collect_varargs(Machine& m, Thread* L, int base, int fixed) {
  int actual = L->top - base;
  if (actual < fixed) {
    ensure_stack(m, L, fixed - actual);
    for (; actual < fixed; ++actual) L->stack[L->top++] = Value();
  }
  const int extra = actual - fixed;
  Table* args = m.new_table(extra, 1);
  for (int i = 0; i < extra; ++i) args->set_int(m, i + 1, L->stack[L->top - extra + i]);
  args->set_str(m, m.n_name, Value::number(extra));
  L->top -= extra;
  L->stack[L->top++] = Value(args);
}

// Moves the results from `first` up to top into the place of the frame's
// function, adjusted to what the caller wanted, and drops the frame.
inline void finish_call(Machine& m, Thread* L, int first) {
  if (L->hooks.mask & HOOK_RETURN) [[unlikely]] {
    first = return_hooks(m, L, first);
  }
  const CallInfo& ci = L->frames.back();
  Value* res = L->stack + ci.func;
  const int wanted = ci.wanted;
  L->frames.pop();
  const Value* from = L->stack + first;
  const Value* end = L->stack + L->top;
  if (wanted == ALL_RESULTS) {
    while (from < end) *res++ = *from++;
    L->top = static_cast<int>(res - L->stack);
    return;
  }
  Value* const wanted_end = res + wanted;
  while (res < wanted_end && from < end) *res++ = *from++;
  while (res < wanted_end) *res++ = Value();
  L->top = static_cast<int>(wanted_end - L->stack);
}

// Gives the Lua function at slot func (its arguments above it, up to top)
// a frame for the loop to run: the arguments adjusted to its parameters,
// its other registers nil. For a tail call the caller gives the call event
// itself, once the new frame has taken the place of its own.
template <bool tail_call = false>
[[gnu::always_inline]] inline void enter_lua(Machine& m, Thread* L, int func, const LuaClosure* cl,
                                             int wanted) {
  if (L->frames.size() >= static_cast<size_t>(L->call_limit)) [[unlikely]]
    frame_limit_reached(m, L);
  const Proto* p = &cl->p->proto;
  ensure_stack(m, L, p->maxstacksize + 1);
  const int base = func + 1;
  if (!p->is_vararg) {
    if (L->top > base + p->numparams) L->top = base + p->numparams;
  } else {
    collect_varargs(m, L, base, p->numparams);
  }
  const int top = base + p->maxstacksize;
  for (Value *slot = L->stack + L->top, *end = L->stack + top; slot < end; ++slot) *slot = Value();
  L->top = top;
  // Filled in place: a record built aside and copied in made the
  // processor wait for its own stores.
  CallInfo& ci = L->frames.push();
  ci.func = func;
  ci.base = base;
  ci.top = top;
  ci.pc = p->code;
  ci.traced = p->code;
  ci.wanted = wanted;
  ci.is_lua = true;
  if ((L->hooks.mask & HOOK_CALL) && !tail_call) [[unlikely]]
    call_hook(m, L, false);
}

// Enters the function at slot func (its arguments above it, up to top): a
// Lua function gets a frame for the loop to run; a native runs here. For a
// tail call the caller gives a Lua function's call event itself, once the
// new frame has taken the place of its own.
template <bool tail_call = false>
Entered enter_function(Machine& m, Thread* L, int func, int wanted) {
  if (!L->stack[func].is_function()) {
    Value handler = m.event_of(L->stack[func], EV_CALL);
    if (!handler.is_function()) type_error(m, L, &L->stack[func], "call");
    ensure_stack(m, L, 1);
    for (int i = L->top; i > func; --i) L->stack[i] = L->stack[i - 1];
    ++L->top;
    L->stack[func] = handler;
  }
  Closure* cl = L->stack[func].closure();
  if (!cl->is_native) {
    enter_lua<tail_call>(m, L, func, static_cast<LuaClosure*>(cl), wanted);
    return Entered::lua_frame;
  }
  if (L->frames.size() >= static_cast<size_t>(L->call_limit)) [[unlikely]]
    frame_limit_reached(m, L);
  auto* native = static_cast<NativeClosure*>(cl);
  ensure_stack(m, L, NATIVE_MIN_STACK);
  CallInfo& ci = L->frames.push();
  ci.func = func;
  ci.base = func + 1;
  ci.top = L->top + NATIVE_MIN_STACK;
  ci.wanted = wanted;
  ci.is_lua = false;
  if (L->hooks.mask & HOOK_CALL) [[unlikely]]
    call_hook(m, L, false);
  Call call(m, L, func + 1, native);
  const int n = native->f(call);
  if (n < 0) return Entered::yielded;
  finish_call(m, L, L->top - n);
  return Entered::native_done;
}

// Calls f(a, b) for a metamethod and returns its first result.
// The operands may lie in the stack, which growing it moves: they are
// taken by value.
Value call_metamethod(Machine& m, Thread* L, const Value f, const Value a, const Value b) {
  ensure_stack(m, L, 3);
  const int func = L->top;
  L->stack[func] = f;
  L->stack[func + 1] = a;
  L->stack[func + 2] = b;
  L->top = func + 3;
  call_value(m, L, func, 1);
  const Value result = L->stack[func];
  L->top = func;
  return result;
}

void call_metamethod3(Machine& m, Thread* L, const Value f, const Value a, const Value b,
                      const Value c) {
  ensure_stack(m, L, 4);
  const int func = L->top;
  L->stack[func] = f;
  L->stack[func + 1] = a;
  L->stack[func + 2] = b;
  L->stack[func + 3] = c;
  L->top = func + 4;
  call_value(m, L, func, 0);
  L->top = func;
}

// The binary metamethod of either operand; false when neither has one.
bool binary_metamethod(Machine& m, Thread* L, const Value a, const Value b, Event e,
                       Value& result) {
  Value tm = m.event_of(a, e);
  if (tm.is_nil()) tm = m.event_of(b, e);
  if (!tm.is_function()) return false;
  result = call_metamethod(m, L, tm, a, b);
  return true;
}

Value arith(Machine& m, Thread* L, const Value* a, const Value* b, Event e) {
  double x, y;
  if (to_number(*a, x) && to_number(*b, y)) {
    switch (e) {
      case EV_ADD:
        return Value::number(x + y);
      case EV_SUB:
        return Value::number(x - y);
      case EV_MUL:
        return Value::number(x * y);
      case EV_DIV:
        return Value::number(x / y);
      case EV_POW: {
        const Value f = L->env->get_str(m.event_names[EV_POW]);
        if (!f.is_function()) runtime_error(m, L, "`__pow' (`^' operator) is not defined");
        return call_metamethod(m, L, f, Value::number(x), Value::number(y));
      }
      default:
        break;
    }
  }
  Value result;
  if (!binary_metamethod(m, L, *a, *b, e, result)) arith_error(m, L, a, b);
  return result;
}

int compare_strings(const String* a, const String* b) {
  const char* l = a->data();
  size_t ll = a->len;
  const char* r = b->data();
  size_t lr = b->len;
  for (;;) {
    const int order = std::strcoll(l, r);
    if (order != 0) return order;
    size_t len = std::strlen(l);
    if (len == lr) return len == ll ? 0 : 1;
    if (len == ll) return -1;
    ++len;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

// -1 when the operands have no common order metamethod.
int order_metamethod(Machine& m, Thread* L, const Value a, const Value b, Event e) {
  const Value tm1 = m.event_of(a, e);
  if (tm1.is_nil()) return -1;
  const Value tm2 = m.event_of(b, e);
  if (!raw_equal(tm1, tm2)) return -1;
  return call_metamethod(m, L, tm1, a, b).is_false() ? 0 : 1;
}

bool less_equal(Machine& m, Thread* L, const Value a, const Value b) {
  if (a.type != b.type) order_error(m, L, a, b);
  if (a.is_number()) return a.number_value() <= b.number_value();
  if (a.is_string()) return compare_strings(a.string(), b.string()) <= 0;
  int res = order_metamethod(m, L, a, b, EV_LE);
  if (res != -1) return res;
  res = order_metamethod(m, L, b, a, EV_LT);
  if (res != -1) return !res;
  order_error(m, L, a, b);
}

Value index_slow(Machine& m, Thread* L, const Value* t, const Value& key);

// key looked up through next, an __index handler that is no function,
// found depth handlers away from the value first indexed: a table is read
// raw and then through its own handler, any other value through its type's.
Value index_through(Machine& m, Thread* L, Value next, const Value& key, int depth) {
  for (;; ++depth) {
    if (depth > MAX_TAG_LOOP) runtime_error(m, L, "loop in gettable");
    if (next.is_table()) {
      const Value v = next.table()->get(key);
      if (!v.is_nil()) return v;
      const Value tm2 = m.event_in(next.table()->metatable, EV_INDEX);
      if (tm2.is_nil()) return Value();
      if (tm2.is_function()) return call_metamethod(m, L, tm2, next, key);
      next = tm2;
    } else {
      const Value tm2 = m.event_of(next, EV_INDEX);
      if (tm2.is_nil()) type_error(m, L, &next, "index");
      if (tm2.is_function()) return call_metamethod(m, L, tm2, next, key);
      next = tm2;
    }
  }
}

// The rest of t[key] when a raw get found nil in the table t.
Value index_table_miss(Machine& m, Thread* L, const Value& t, const Value& key, int loop) {
  const Value tm = m.event_in(t.table()->metatable, EV_INDEX);
  if (tm.is_nil()) return Value();
  if (tm.is_function()) return call_metamethod(m, L, tm, t, key);
  return index_through(m, L, tm, key, loop + 1);
}

// t[key] for a t that may be any value; t points at its register when it
// has one, for the message of an error.
Value index_slow(Machine& m, Thread* L, const Value* t, const Value& key) {
  if (t->is_table()) {
    const Value v = t->table()->get(key);
    if (!v.is_nil()) return v;
    return index_table_miss(m, L, *t, key, 0);
  }
  const Value tm = m.event_of(*t, EV_INDEX);
  if (tm.is_nil()) type_error(m, L, t, "index");
  if (tm.is_function()) return call_metamethod(m, L, tm, *t, key);
  return index_through(m, L, tm, key, 1);
}

void set_slow(Machine& m, Thread* L, const Value* tp, const Value& key, const Value& v) {
  Value t = *tp;
  const Value* named = tp;
  for (int loop = 0; loop <= MAX_TAG_LOOP; ++loop) {
    Value tm;
    if (t.is_table()) {
      Table* h = t.table();
      Value* slot = h->slot(m, key);
      if (!slot->is_nil() || (tm = m.event_in(h->metatable, EV_NEWINDEX)).is_nil()) {
        *slot = v;
        return;
      }
    } else {
      tm = m.event_of(t, EV_NEWINDEX);
      if (tm.is_nil()) type_error(m, L, named, "index");
    }
    if (tm.is_function()) {
      call_metamethod3(m, L, tm, t, key, v);
      return;
    }
    t = tm;
    named = &t;
  }
  runtime_error(m, L, "loop in settable");
}

// Runs Lua code from the thread's top frame until an entry frame returns
// (true) or the code yields (false).
bool execute(Machine& m, Thread* L) {
  CallInfo* ci;
  LuaClosure* cl;
  Value* base;
  const Value* k;
  const Instruction* pc;

new_frame:
  ci = &L->frames.back();
  cl = static_cast<LuaClosure*>(L->stack[ci->func].closure());
  base = L->stack + ci->base;
  k = cl->p->constants.data();
  pc = ci->pc;

// After a call or a metamethod the stack may have moved.
#define REFRESH() (base = L->stack + ci->base)
#define RA() (base + lua::getarg_A(i))
#define RB() (base + lua::getarg_B(i))
#define RKB()                                                 \
  (lua::getarg_B(i) < lua::MAXSTACK ? base + lua::getarg_B(i) \
                                    : k + (lua::getarg_B(i) - lua::MAXSTACK))
#define RKC()                                                 \
  (lua::getarg_C(i) < lua::MAXSTACK ? base + lua::getarg_C(i) \
                                    : k + (lua::getarg_C(i) - lua::MAXSTACK))
#define JUMP_NEXT() (pc += lua::getarg_sBx(*pc) + 1)
#define CHECK_GC()       \
  if (m.gc_due()) {      \
    L->top = ci->top;    \
    m.collect_garbage(); \
  }

  for (;;) {
    const Instruction i = *pc++;
    ci->pc = pc;
    if (L->hooks.mask) [[unlikely]] {
      if (L->hooks.mask & HOOK_INTERRUPT) interrupt(m, L);
      if (L->hooks.mask & (HOOK_LINE | HOOK_COUNT)) {
        line_and_count_hooks(m, L, pc - 1);
        REFRESH();
      }
    }
    Value* ra = RA();
    switch (lua::get_opcode(i)) {
      case OP_MOVE:
        *ra = *RB();
        break;
      case OP_LOADK:
        *ra = k[lua::getarg_Bx(i)];
        break;
      case OP_LOADBOOL:
        *ra = Value::boolean(lua::getarg_B(i) != 0);
        if (lua::getarg_C(i)) ++pc;
        break;
      case OP_LOADNIL: {
        Value* rb = RB();
        for (Value* r = ra; r <= rb; ++r) *r = Value();
        break;
      }
      case OP_GETUPVAL:
        *ra = *cl->upvalues()[lua::getarg_B(i)]->v;
        break;
      case OP_GETGLOBAL: {
        const Value& key = k[lua::getarg_Bx(i)];
        const Value v = cl->env->get_str(key.string());
        if (!v.is_nil()) {
          *ra = v;
        } else {
          const Value env(cl->env);
          const Value r = index_table_miss(m, L, env, key, 0);
          REFRESH();
          *RA() = r;
        }
        break;
      }
      case OP_GETTABLE: {
        Value* rb = RB();
        const Value* rc = RKC();
        if (rb->is_table()) {
          const Value v = rb->table()->get(*rc);
          if (!v.is_nil()) {
            *ra = v;
            break;
          }
        }
        const Value r = index_slow(m, L, rb, *rc);
        REFRESH();
        *RA() = r;
        break;
      }
      case OP_SETGLOBAL: {
        const Value env(cl->env);
        set_slow(m, L, &env, k[lua::getarg_Bx(i)], *ra);
        REFRESH();
        break;
      }
      case OP_SETUPVAL:
        *cl->upvalues()[lua::getarg_B(i)]->v = *ra;
        break;
      case OP_SETTABLE: {
        const Value* rb = RKB();
        const Value* rc = RKC();
        if (ra->is_table() && !ra->table()->metatable && !rb->is_nil()) {
          Table* h = ra->table();
          if (Value* slot = h->find_slot(*rb)) {
            h->absent_events = 0;
            *slot = *rc;
            break;
          }
        }
        set_slow(m, L, ra, *rb, *rc);
        REFRESH();
        break;
      }
      case OP_NEWTABLE: {
        *ra = Value(m.new_table(fb_to_int(lua::getarg_B(i)), lua::getarg_C(i)));
        CHECK_GC();
        break;
      }
      case OP_SELF: {
        Value* rb = RB();
        const Value* rc = RKC();
        ra[1] = *rb;
        if (rb->is_table()) {
          const Value v = rb->table()->get(*rc);
          if (!v.is_nil()) {
            *ra = v;
            break;
          }
        }
        const Value r = index_slow(m, L, rb, *rc);
        REFRESH();
        *RA() = r;
        break;
      }
#define ARITH(op, event)                                             \
  {                                                                  \
    const Value* rb = RKB();                                         \
    const Value* rc = RKC();                                         \
    if (rb->is_number() && rc->is_number()) {                        \
      *ra = Value::number(rb->number_value() op rc->number_value()); \
    } else {                                                         \
      const Value r = arith(m, L, rb, rc, event);                    \
      REFRESH();                                                     \
      *RA() = r;                                                     \
    }                                                                \
    break;                                                           \
  }
      case OP_ADD:
        ARITH(+, EV_ADD)
      case OP_SUB:
        ARITH(-, EV_SUB)
      case OP_MUL:
        ARITH(*, EV_MUL)
      case OP_DIV:
        ARITH(/, EV_DIV)
#undef ARITH
      case OP_POW: {
        const Value r = arith(m, L, RKB(), RKC(), EV_POW);
        REFRESH();
        *RA() = r;
        break;
      }
      case OP_UNM: {
        const Value* rb = RB();
        double n;
        if (to_number(*rb, n)) {
          *ra = Value::number(-n);
        } else {
          const Value none;
          Value r;
          if (!binary_metamethod(m, L, *rb, none, EV_UNM, r)) arith_error(m, L, rb, &none);
          REFRESH();
          *RA() = r;
        }
        break;
      }
      case OP_NOT:
        *ra = Value::boolean(RB()->is_false());
        break;
      case OP_CONCAT: {
        const int b = lua::getarg_B(i);
        const int c = lua::getarg_C(i);
        concat(m, L, c - b + 1, ci->base + c);
        REFRESH();
        *RA() = base[b];
        CHECK_GC();
        break;
      }
      case OP_JMP:
        pc += lua::getarg_sBx(i);
        break;
      case OP_EQ: {
        const Value* rb = RKB();
        const Value* rc = RKC();
        bool equal = rb->type == rc->type && values_equal(m, L, *rb, *rc);
        REFRESH();
        if (equal != (lua::getarg_A(i) != 0)) ++pc;
        else
          JUMP_NEXT();
        break;
      }
      case OP_LT: {
        const bool r = less_than(m, L, *RKB(), *RKC());
        REFRESH();
        if (r != (lua::getarg_A(i) != 0)) ++pc;
        else
          JUMP_NEXT();
        break;
      }
      case OP_LE: {
        const bool r = less_equal(m, L, *RKB(), *RKC());
        REFRESH();
        if (r != (lua::getarg_A(i) != 0)) ++pc;
        else
          JUMP_NEXT();
        break;
      }
      case OP_TEST: {
        const Value* rb = RB();
        if (rb->is_false() == (lua::getarg_C(i) != 0)) {
          ++pc;
        } else {
          *ra = *rb;
          JUMP_NEXT();
        }
        break;
      }
      case OP_CALL: {
        const int b = lua::getarg_B(i);
        const int wanted = lua::getarg_C(i) - 1;
        const int func = ci->base + lua::getarg_A(i);
        if (b != 0) L->top = func + b;
        // A Lua function is entered right here, by the enter_lua that
        // enter_function uses for it too; natives and __call go through
        // enter_function (test: vm_run_mode's calls of every kind of callee).
        const Value& callee = L->stack[func];
        if (callee.is_function() && !callee.closure()->is_native) {
          enter_lua(m, L, func, static_cast<const LuaClosure*>(callee.closure()), wanted);
          goto new_frame;
        }
        const Entered e = enter_function(m, L, func, wanted);
        if (e == Entered::lua_frame) goto new_frame;
        if (e == Entered::yielded) return false;
        if (wanted >= 0) L->top = ci->top;
        REFRESH();
        // With all results wanted, top stays after them for the next
        // instruction; the registers above are temporaries, free to clear.
        if (m.gc_due()) m.collect_garbage();
        break;
      }
      case OP_TAILCALL: {
        const int b = lua::getarg_B(i);
        const int func = ci->base + lua::getarg_A(i);
        if (b != 0) L->top = func + b;
        const Entered e = enter_function<true>(m, L, func, ALL_RESULTS);
        if (e == Entered::yielded) return false;
        if (e == Entered::native_done) {
          REFRESH();
          break;  // the RETURN that follows returns its results
        }
        // A Lua function: its frame takes the place of this one.
        CallInfo callee = L->frames.back();
        L->frames.pop();
        if (L->open_upvalues) close_upvalues(L, ci->base);
        const int shift = callee.func - ci->func;
        for (int s = callee.func; s < L->top; ++s) L->stack[s - shift] = L->stack[s];
        callee.func -= shift;
        callee.base -= shift;
        callee.top -= shift;
        callee.wanted = ci->wanted;
        callee.entry = ci->entry;
        callee.tail_calls = ci->tail_calls + 1;
        L->top -= shift;
        *ci = callee;
        if (L->hooks.mask & HOOK_CALL) [[unlikely]]
          call_hook(m, L, true);
        goto new_frame;
      }
      case OP_RETURN: {
        const int b = lua::getarg_B(i);
        if (b != 0) L->top = ci->base + lua::getarg_A(i) + b - 1;
        if (L->open_upvalues) close_upvalues(L, ci->base);
        const bool entry = ci->entry;
        const int wanted = ci->wanted;
        finish_call(m, L, ci->base + lua::getarg_A(i));
        if (entry) return true;
        if (wanted >= 0) L->top = L->frames.back().top;
        goto new_frame;
      }
      case OP_FORLOOP: {
        // A limit or step that is a number is used as it is; only a string
        // goes through the conversion, which then stays in its register
        // (test: vm_run_mode's loop over string bounds).
        if (!ra->is_number()) runtime_error(m, L, "`for' initial value must be a number");
        double limit, step;
        if (ra[1].is_number()) {
          limit = ra[1].number_value();
        } else {
          if (!to_number(ra[1], limit)) runtime_error(m, L, "`for' limit must be a number");
          ra[1] = Value::number(limit);
        }
        if (ra[2].is_number()) {
          step = ra[2].number_value();
        } else {
          if (!to_number(ra[2], step)) runtime_error(m, L, "`for' step must be a number");
          ra[2] = Value::number(step);
        }
        const double idx = ra->number_value() + step;
        if (step > 0 ? idx <= limit : idx >= limit) {
          pc += lua::getarg_sBx(i);
          *ra = Value::number(idx);
        }
        break;
      }
      case OP_TFORLOOP: {
        const int nvar = lua::getarg_C(i) + 1;
        const int a = ci->base + lua::getarg_A(i);
        const int cb = a + nvar + 2;
        L->stack[cb] = L->stack[a];
        L->stack[cb + 1] = L->stack[a + 1];
        L->stack[cb + 2] = L->stack[a + 2];
        L->top = cb + 3;
        call_value(m, L, cb, nvar);
        L->top = ci->top;
        REFRESH();
        Value* first = base + lua::getarg_A(i) + 2;
        for (int v = nvar - 1; v >= 0; --v) first[v] = first[v + nvar];
        if (first->is_nil()) ++pc;
        else
          JUMP_NEXT();
        // The iterator may have made what the body drops (io.lines' lines):
        // a loop that only counts them must not keep them all.
        CHECK_GC();
        break;
      }
      case OP_TFORPREP: {
        if (ra->is_table()) {
          ra[1] = *ra;
          *ra = L->env->get_str(m.intern("next"));
        }
        pc += lua::getarg_sBx(i);
        break;
      }
      case OP_SETLIST:
      case OP_SETLISTO: {
        Table* h = ra->table();
        int bc = lua::getarg_Bx(i);
        int n;
        if (lua::get_opcode(i) == OP_SETLIST) {
          n = (bc & (lua::LFIELDS_PER_FLUSH - 1)) + 1;
        } else {
          n = L->top - (ci->base + lua::getarg_A(i)) - 1;
          L->top = ci->top;
        }
        bc &= ~(lua::LFIELDS_PER_FLUSH - 1);
        for (; n > 0; --n) h->set_int(m, bc + n, ra[n]);
        break;
      }
      case OP_CLOSE:
        close_upvalues(L, ci->base + lua::getarg_A(i));
        break;
      case OP_CLOSURE: {
        Prototype* p = cl->p->children[static_cast<size_t>(lua::getarg_Bx(i))];
        LuaClosure* made = m.new_lua_closure(p, cl->env);
        for (int j = 0; j < made->upvalue_count; ++j, ++pc) {
          const Instruction u = *pc;
          if (lua::get_opcode(u) == OP_GETUPVAL)
            made->upvalues()[j] = cl->upvalues()[lua::getarg_B(u)];
          else
            made->upvalues()[j] = find_upvalue(m, L, base + lua::getarg_B(u));
        }
        ci->pc = pc;
        *RA() = Value(static_cast<Closure*>(made));
        CHECK_GC();
        break;
      }
    }
  }
#undef REFRESH
#undef RA
#undef RB
#undef RKB
#undef RKC
#undef JUMP_NEXT
#undef CHECK_GC
}

// Runs what enter_function started, for a caller outside the loop.
void run_entered(Machine& m, Thread* L, Entered e) {
  if (e == Entered::lua_frame) {
    L->frames.back().entry = true;
    execute(m, L);
  }
}

}  // namespace

void ensure_stack(Machine& m, Thread* L, int n) {
  if (L->top + n + EXTRA_STACK > L->stack_size) grow_stack(m, L, L->top + n + EXTRA_STACK);
}

void call_value(Machine& m, Thread* L, int func, int wanted) {
  if (++L->nested_calls >= MAX_C_CALLS) {
    if (L->nested_calls == MAX_C_CALLS) runtime_error(m, L, "C stack overflow");
    if (L->nested_calls >= MAX_C_CALLS + (MAX_C_CALLS >> 3)) {
      m.error_value = Value(m.intern("error in error handling"));
      throw LuaThrow{LUA_ERRERR};
    }
  }
  char probe;
  if (reinterpret_cast<uintptr_t>(&probe) < m.c_stack_floor) {
    if (!L->below_stack_floor) {
      L->below_stack_floor = true;
      runtime_error(m, L, "C stack overflow");
    }
    m.error_value = Value(m.intern("error in error handling"));
    throw LuaThrow{LUA_ERRERR};
  }
  const Entered e = enter_function(m, L, func, wanted);
  if (e == Entered::yielded)
    runtime_error(m, L, "attempt to yield across metamethod/C-call boundary");
  run_entered(m, L, e);
  --L->nested_calls;
}

int protected_call(Machine& m, Thread* L, int func, int wanted, int handler) {
  const size_t frames = L->frames.size();
  const int nested = L->nested_calls;
  const int old_handler = L->error_handler;
  const bool old_hook_state = L->hooks.blocked;
  L->error_handler = handler;
  try {
    call_value(m, L, func, wanted);
    L->error_handler = old_handler;
    return 0;
  } catch (const LuaThrow& e) {
    L->frames.pop_to(frames);
    close_upvalues(L, func);
    L->stack[func] = m.error_value;
    m.error_value = Value();
    L->top = func + 1;
    L->nested_calls = nested;
    L->error_handler = old_handler;
    L->hooks.blocked = old_hook_state;
    L->below_stack_floor = false;
    if (L->call_limit > MAX_CALLS && L->frames.size() + 1 < static_cast<size_t>(MAX_CALLS))
      L->call_limit = MAX_CALLS;
    return e.status;
  } catch (const std::bad_alloc&) {
    L->frames.pop_to(frames);
    close_upvalues(L, func);
    L->stack[func] = Value(m.memory_message);
    L->top = func + 1;
    L->nested_calls = nested;
    L->error_handler = old_handler;
    L->hooks.blocked = old_hook_state;
    L->below_stack_floor = false;
    return LUA_ERRMEM;
  }
}

int resume(Machine& m, Thread* co, int nargs) {
  char probe;
  if (reinterpret_cast<uintptr_t>(&probe) < m.c_stack_floor)
    runtime_error(m, m.running, "C stack overflow");
  Thread* previous = m.running;
  co->status = ThreadStatus::running;
  m.running = co;
  previous->status = ThreadStatus::normal;
  int status = 0;
  bool finished = true;
  try {
    if (!co->started) {
      co->started = true;
      const Entered e = enter_function(m, co, co->top - nargs - 1, ALL_RESULTS);
      if (e == Entered::lua_frame) {
        co->frames.back().entry = true;
        finished = execute(m, co);
      } else {
        finished = e != Entered::yielded;
      }
    } else {
      // The values passed to resume are the results of the call of yield.
      const int wanted = co->frames.back().wanted;
      finish_call(m, co, co->top - nargs);
      if (co->frames.back().is_lua) {
        if (wanted >= 0) co->top = co->frames.back().top;
        finished = execute(m, co);
      }
    }
    // A finished body left its results from slot 1 (its function's) up;
    // a yield left its values at the top.
    co->yield_first = finished ? 1 : co->top - co->yielded_count;
    co->status = finished ? ThreadStatus::dead : ThreadStatus::suspended;
  } catch (const LuaThrow& e) {
    status = e.status;
    co->stack[1] = m.error_value;
    m.error_value = Value();
  } catch (const std::bad_alloc&) {
    status = LUA_ERRMEM;
    co->stack[1] = Value(m.memory_message);
  }
  if (status != 0) {
    co->status = ThreadStatus::dead;
    co->frames.pop_to(1);
    close_upvalues(co, 1);
    co->top = 2;
    co->yield_first = 1;
    co->nested_calls = 0;
    co->error_handler = 0;
  }
  m.running = previous;
  previous->status = ThreadStatus::running;
  return status;
}

Value get_table(Machine& m, Thread* L, const Value& t, const Value& key) {
  return index_slow(m, L, &t, key);
}

void set_table(Machine& m, Thread* L, const Value& t, const Value& key, const Value& v) {
  const Value copy = t;
  set_slow(m, L, &copy, key, v);
}

bool values_equal(Machine& m, Thread* L, const Value a, const Value b) {
  if (a.type != b.type) return false;
  Table* mt1;
  Table* mt2;
  switch (a.type) {
    case Type::table:
      if (a.table() == b.table()) return true;
      mt1 = a.table()->metatable;
      mt2 = b.table()->metatable;
      break;
    case Type::userdata:
      if (a.userdata() == b.userdata()) return true;
      mt1 = a.userdata()->metatable;
      mt2 = b.userdata()->metatable;
      break;
    default:
      return raw_equal(a, b);
  }
  const Value tm1 = m.event_in(mt1, EV_EQ);
  if (tm1.is_nil()) return false;
  if (mt1 != mt2) {
    const Value tm2 = m.event_in(mt2, EV_EQ);
    if (tm2.is_nil() || !raw_equal(tm1, tm2)) return false;
  }
  return !call_metamethod(m, L, tm1, a, b).is_false();
}

bool less_than(Machine& m, Thread* L, const Value a, const Value b) {
  if (a.type != b.type) order_error(m, L, a, b);
  if (a.is_number()) return a.number_value() < b.number_value();
  if (a.is_string()) return compare_strings(a.string(), b.string()) < 0;
  const int res = order_metamethod(m, L, a, b, EV_LT);
  if (res != -1) return res;
  order_error(m, L, a, b);
}

// Numbers in the operands become strings in their slots, as 5.0 does.
static bool coerce_to_string(Machine& m, Value* v) {
  if (v->is_string()) return true;
  if (!v->is_number()) return false;
  *v = Value(m.intern(number_to_string(v->number_value())));
  return true;
}

void concat(Machine& m, Thread* L, int total, int last) {
  std::string buffer;
  do {
    const int top = last + 1;  // the operands end here
    int n = 2;
    if (!coerce_to_string(m, L->stack + top - 2) || !coerce_to_string(m, L->stack + top - 1)) {
      Value r;
      if (!binary_metamethod(m, L, L->stack[top - 2], L->stack[top - 1], EV_CONCAT, r))
        concat_error(m, L, L->stack + top - 2, L->stack + top - 1);
      L->stack[top - 2] = r;
    } else if (L->stack[top - 1].string()->len > 0) {
      Value* s = L->stack;
      size_t length = s[top - 1].string()->len + s[top - 2].string()->len;
      while (n < total && coerce_to_string(m, s + top - n - 1)) {
        length += s[top - n - 1].string()->len;
        ++n;
      }
      buffer.clear();
      buffer.reserve(length);
      for (int j = n; j > 0; --j) buffer.append(s[top - j].string()->view());
      s[top - n] = Value(m.intern(buffer));
    }
    total -= n - 1;
    last -= n - 1;
  } while (total > 1);
}

}  // namespace lua::vm
