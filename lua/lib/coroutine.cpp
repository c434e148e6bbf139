// The coroutine library of Lua 5.0: create, resume, yield, status, wrap,
// with 5.0's messages. A coroutine runs on a thread of its own; resume runs
// it in a nested run of the loop, and yield returns from that run.
#include <string>

#include "lua/lib/libraries.h"
#include "lua/lua.h"
#include "lua/vm/machine.h"

namespace lua::vm {

namespace {

constexpr int MAX_NATIVE_STACK = 2048;

Thread* thread_arg(Call& c, int i) {
  const Value v = c.arg(i);
  return v.type == Type::thread ? v.thread() : nullptr;
}

// Resumes co with the top nargs values of c's frame. Returns the count of
// values it pushed (what co yielded or returned), or -1 with the error
// value pushed.
int resume_with(Call& c, Thread* co, int nargs) {
  Thread* L = c.thread();
  const char* refusal = nullptr;
  if (co->status == ThreadStatus::dead) refusal = "cannot resume dead coroutine";
  else if (co->status != ThreadStatus::suspended)
    refusal = "cannot resume non-suspended coroutine";
  if (refusal) {
    c.pop(nargs);
    c.push_string(refusal);
    return -1;
  }
  if (co->top + nargs > MAX_NATIVE_STACK) c.error("too many arguments to resume");
  ensure_stack(c.m, co, nargs);
  for (int i = L->top - nargs; i < L->top; ++i) co->stack[co->top++] = L->stack[i];
  L->top -= nargs;
  const int status = resume(c.m, co, nargs);
  const int first = co->yield_first;
  const int count = co->top - first;
  if (status == 0 && count + c.height() > MAX_NATIVE_STACK) c.error("too many results to resume");
  ensure_stack(c.m, L, count);
  if (status != 0) {
    L->stack[L->top++] = co->stack[first];
    co->top = first;
    return -1;
  }
  for (int i = first; i < co->top; ++i) L->stack[L->top++] = co->stack[i];
  co->top = first;
  return count;
}

int co_create(Call& c) {
  const Value f = c.arg(1);
  if (!(f.is_function() && !f.closure()->is_native)) c.arg_error(1, "Lua function expected");
  Thread* co = c.m.new_thread(c.thread()->env);
  co->stack[co->top++] = f;
  c.push(Value(co));
  return 1;
}

int co_resume(Call& c) {
  Thread* co = thread_arg(c, 1);
  if (!co) c.arg_error(1, "coroutine expected");
  const int r = resume_with(c, co, c.arg_count() - 1);
  Thread* L = c.thread();
  if (r < 0) {
    const Value error = L->stack[L->top - 1];
    L->stack[L->top - 1] = Value::boolean(false);
    c.push(error);
    return 2;
  }
  // true goes in front of the results
  push(c.m, L, Value());
  for (int i = L->top - 1; i > L->top - 1 - r; --i) L->stack[i] = L->stack[i - 1];
  L->stack[L->top - 1 - r] = Value::boolean(true);
  return r + 1;
}

int co_wrapped(Call& c) {
  Thread* co = c.upvalue(1).thread();
  const int r = resume_with(c, co, c.arg_count());
  if (r < 0) {
    const Value error = c.at(c.height());
    if (error.is_string() || error.is_number()) {
      String* text = to_string_or_null(c.m, error);
      c.error_value(Value(c.m.intern(c.where(1) + std::string(text->view()))));
    }
    c.error_value(error);
  }
  return r;
}

int co_wrap(Call& c) {
  co_create(c);
  const Value co = c.at(c.height());
  NativeClosure* f = new_native(c.m, co_wrapped, {co});
  c.push(Value(static_cast<Closure*>(f)));
  return 1;
}

int co_yield_values(Call& c) {
  Thread* L = c.thread();
  if (L->nested_calls > 0)
    throw_error(c.m, L, Value(c.m.intern("attempt to yield across metamethod/C-call boundary")));
  if (L->frames.size() < 2 || !L->frames[L->frames.size() - 2].is_lua)
    throw_error(c.m, L, Value(c.m.intern("cannot yield a C function")));
  L->yielded_count = c.arg_count();
  return -1;
}

int co_status(Call& c) {
  Thread* co = thread_arg(c, 1);
  if (!co) c.arg_error(1, "coroutine expected");
  if (co == c.thread()) c.push_string("running");
  else if (co->status == ThreadStatus::dead)
    c.push_string("dead");
  else
    c.push_string("suspended");
  return 1;
}

constexpr NativeEntry COROUTINE_FUNCTIONS[] = {
    {"create", co_create},      {"wrap", co_wrap},     {"resume", co_resume},
    {"yield", co_yield_values}, {"status", co_status},
};

}  // namespace

void open_coroutine(Machine& m) { register_library(m, "coroutine", COROUTINE_FUNCTIONS); }

}  // namespace lua::vm
