// The collectable objects other than strings and tables: prototypes as the
// machine runs them, closures (Lua and native), upvalues, full userdata and
// threads, which hold the frames of their calls (frames.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lua/object.h"
#include "lua/vm/frames.h"
#include "lua/vm/table.h"
#include "lua/vm/value.h"

namespace lua::vm {

class Call;
// A native function: reads its arguments through the call, pushes its
// results on it and returns how many it pushed.
using Native = int (*)(Call& call);

// A compiled function as the machine runs it: the compiler's prototype
// with its constants made machine values. Not collected; the machine owns it.
struct Prototype {
  const Proto* source;  // code, line information and names
  std::vector<Value> constants;
  std::vector<Prototype*> children;
  String* source_name;  // the chunk name, as a machine string
  std::vector<int> lines;  // the line of each instruction; empty when stripped
};

// A variable of an enclosing function: while that function runs it lives
// in its frame (open); when the frame ends the value moves here (closed).
struct Upvalue : GcObject {
  Value* v;          // the frame's slot while open, else &closed
  Value closed;
  Upvalue* next_open = nullptr;  // open ones of a thread, highest slot first
  Upvalue() : GcObject(Type::upvalue) {}
  bool is_open() const { return v != &closed; }
};

struct Closure : GcObject {
  bool is_native;
  uint8_t upvalue_count;
  Table* env;
  Closure(bool native, uint8_t ups, Table* e) : GcObject(Type::function), is_native(native), upvalue_count(ups), env(e) {}
};

struct LuaClosure : Closure {
  Prototype* p;
  // upvalue_count pointers follow
  Upvalue** upvalues() { return reinterpret_cast<Upvalue**>(this + 1); }
  LuaClosure(Prototype* proto, Table* e) : Closure(false, proto->source->nups, e), p(proto) {}
};

struct NativeClosure : Closure {
  Native f;
  // upvalue_count values follow
  Value* upvalues() { return reinterpret_cast<Value*>(this + 1); }
  NativeClosure(Native fn, uint8_t ups, Table* e) : Closure(true, ups, e), f(fn) {}
};

struct Userdata : GcObject {
  Table* metatable = nullptr;
  Table* env = nullptr;
  size_t size;
  explicit Userdata(size_t n) : GcObject(Type::userdata), size(n) {}
  // size bytes follow, aligned for any type
  void* data() { return reinterpret_cast<char*>(this) + sizeof(Userdata); }
};

enum class ThreadStatus : uint8_t { suspended, running, normal, dead };

struct Thread : GcObject {
  Value* stack = nullptr;
  int stack_size = 0;
  int top = 0;  // first free slot
  FrameStack frames;  // references stay valid as frames come and go
  Upvalue* open_upvalues = nullptr;
  Table* env = nullptr;  // the thread's globals
  ThreadStatus status = ThreadStatus::suspended;
  bool started = false;
  // Calls into the machine from native code or metamethods nested on this
  // thread's C stack; a yield needs none above the one that resumed it.
  int nested_calls = 0;
  int error_handler = 0;  // stack slot of the handler of a protected call, 0 for none
  // Frames allowed: MAX_CALLS, raised for the handler of a "stack overflow".
  int call_limit = 4096;
  // A "C stack overflow" from the C stack's floor was raised and not caught yet.
  bool below_stack_floor = false;
  // After a resume: the values it gives back are the slots from
  // yield_first to top (what yield passed, or the body's results).
  int yielded_count = 0;
  int yield_first = 1;
  // Debug hooks are a thread's own, as in 5.0: a new thread starts
  // without any; the hook function itself is the machine's.
  struct Hooks {
    volatile uint8_t mask = 0;  // HOOK_* bits (machine.h), HOOK_INTERRUPT too
    int count = 0;    // instructions between count events (0: none)
    int counter = 0;  // instructions left until the next count event
    bool started = false;  // the line hook has seen its first instruction
  } hooks;
  Thread() : GcObject(Type::thread) {}
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  CallInfo& frame() { return frames.back(); }
};

inline Value::Value(Table* t) : u{.gc = t}, type(Type::table) {}
inline Value::Value(Closure* c) : u{.gc = c}, type(Type::function) {}
inline Value::Value(Userdata* d) : u{.gc = d}, type(Type::userdata) {}
inline Value::Value(Thread* th) : u{.gc = th}, type(Type::thread) {}

}  // namespace lua::vm
