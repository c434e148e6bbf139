// The debug hooks as 5.0 calls them: a call event when a function starts
// (tail calls too), return events for it and for the tail calls it stands
// for, a line event when the code enters a new line or jumps back, a count
// event every n instructions. A hook runs with its thread's hooks off.
#include "lua/vm/hooks.h"

#include "lua/opcodes.h"
#include "lua/vm/machine.h"

namespace lua::vm {

namespace {

void run_hook(Machine& m, Thread* L, const char* event, int line) {
  if (L->hooks.blocked || !m.hook_function.is_function()) return;
  const int saved_top = L->top;
  CallInfo& ci = L->frames.back();
  const int saved_ci_top = ci.top;
  ensure_stack(m, L, NATIVE_MIN_STACK);
  if (ci.top < L->top + NATIVE_MIN_STACK) ci.top = L->top + NATIVE_MIN_STACK;
  L->hooks.blocked = true;
  const int func = L->top;
  L->stack[func] = m.hook_function;
  L->stack[func + 1] = Value(m.intern(event));
  L->stack[func + 2] = line >= 0 ? Value::number(line) : Value();
  L->top = func + 3;
  call_value(m, L, func, 0);
  L->hooks.blocked = false;
  L->frames.back().top = saved_ci_top;
  L->top = saved_top;
}

// Whether the CALL at pc enters a Lua function (directly or as __call).
bool calls_lua(Machine& m, Thread* L, const Instruction* pc) {
  if (lua::get_opcode(*pc) != OP_CALL) return false;
  Value f = L->stack[L->frames.back().base + lua::getarg_A(*pc)];
  if (!f.is_function()) f = m.event_of(f, EV_CALL);
  return f.is_function() && !f.closure()->is_native;
}

int line_of(const Prototype* p, const Instruction* at) {
  const long index = at - p->proto.code;
  if (index < 0 || static_cast<size_t>(index) >= p->lines.size()) return 0;
  return p->lines[static_cast<size_t>(index)];
}

}  // namespace

void call_hook(Machine& m, Thread* L, bool) {
  if (L->hooks.mask & HOOK_CALL) run_hook(m, L, "call", -1);
}

// Each tail return is given with one lost call fewer on the frame, as the
// levels that debug.getinfo counts show.
int return_hooks(Machine& m, Thread* L, int first_result) {
  run_hook(m, L, "return", -1);
  if (!L->frames.back().is_lua) return first_result;
  while (L->frames.back().tail_calls > 0) {
    --L->frames.back().tail_calls;
    run_hook(m, L, "tail return", -1);
  }
  return first_result;
}

// The count goes on while a hook runs, as in 5.0: its instructions count
// too, though no event is given inside it; and an instruction that gives
// the count event is not looked at for the line event.
void line_and_count_hooks(Machine& m, Thread* L, const Instruction* pc) {
  CallInfo& ci = L->frames.back();
  const Instruction* after = pc + 1;
  Thread::Hooks& hooks = L->hooks;
  if (hooks.mask & HOOK_COUNT) {
    if (--hooks.counter <= 0) {
      hooks.counter = hooks.count;
      run_hook(m, L, "count", -1);
      // The line hook is not looked at here; but a call into Lua code is
      // where it goes on from when the callee returns, as with 5.0, which
      // keeps its place there for the return.
      if (calls_lua(m, L, pc)) L->frames.back().traced = after;
      return;
    }
  }
  if (!(hooks.mask & HOOK_LINE)) return;
  if (!hooks.started) {
    // Tracing starts here: every frame counts as having traced its
    // current instruction.
    for (size_t f = 0; f < L->frames.size(); ++f)
      if (L->frames[f].is_lua) L->frames[f].traced = L->frames[f].pc;
    ci.traced = after;
    hooks.started = true;
    return;
  }
  const Prototype* p = static_cast<LuaClosure*>(L->stack[ci.func].closure())->p;
  const int line = line_of(p, pc);
  if (pc == p->proto.code) ci.traced = after;
  if (after <= ci.traced || line != line_of(p, ci.traced - 1)) {
    run_hook(m, L, "line", line);
  }
  L->frames.back().traced = after;
}

void interrupt(Machine& m, Thread* L) {
  L->hooks.mask = 0;
  m.main_thread->hooks.mask = m.main_thread->hooks.mask & static_cast<uint8_t>(~HOOK_INTERRUPT);
  std::string where;
  int frame;
  if (frame_at_level(L, 1, frame)) {
    FrameInfo info;
    describe_frame(m, L, frame, "Sl", info);
    if (info.currentline > 0)
      where = info.short_src + ":" + std::to_string(info.currentline) + ": ";
  }
  throw_error(m, L, Value(m.intern(where + "interrupted!")));
}

// The running thread stops at once; the main thread too, should a
// coroutine catch the error.
void request_interrupt(Machine& m) {
  m.main_thread->hooks.mask = m.main_thread->hooks.mask | HOOK_INTERRUPT;
  m.running->hooks.mask = m.running->hooks.mask | HOOK_INTERRUPT;
}

}  // namespace lua::vm
