// The debug hooks the loop calls (debug.sethook): call, return, line and
// count events, and the stop that SIGINT asks for.
#pragma once

#include "lua/object.h"
#include "lua/vm/machine.h"

namespace lua::vm {

// The call event for the frame just entered (a tail call when `tail`).
void call_hook(Machine& m, Thread* L, bool tail);
// The return events of the top frame (and of the tail calls it stands
// for); returns where its results start, which a hook may have moved.
int return_hooks(Machine& m, Thread* L, int first_result);
// Line and count events before the instruction at pc of the top frame.
void line_and_count_hooks(Machine& m, Thread* L, const Instruction* pc);
// Raises "interrupted!" for a SIGINT that came.
[[noreturn]] void interrupt(Machine& m, Thread* L);
// Asks the running machine to stop with "interrupted!" (a signal handler's call).
void request_interrupt(Machine& m);

}  // namespace lua::vm
