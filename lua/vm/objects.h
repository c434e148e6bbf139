// The collectable objects other than strings and tables: prototypes as the
// machine runs them and the strings they share, closures (Lua and native),
// upvalues, full userdata and threads, which hold the frames of their calls
// (frames.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// Copies of the compiler's strings that one adopted tree of prototypes
// uses (the chunk name, the names of locals and upvalues, the string
// constants), in one block after this record, for the chunk writer and the
// debug view. Every prototype of the tree refers to it, so it lives as long
// as the last of them; the tree's prototypes share each string, as the
// compiler's did (the chunk writer tells a nested function's chunk name
// from its parent's by the pointer).
struct PrototypeText : GcObject {
  size_t bytes;  // the whole block
  explicit PrototypeText(size_t n) : GcObject(Type::prototype_text), bytes(n) {}
};

// A compiled function as the machine runs it, collected like any object: a
// copy of the compiler's record (`proto`), whose arrays lie in this
// object's own block and whose strings in `text`, with its constants made
// machine values and its nested functions made prototypes too
// (Machine::adopt). It is reached only through a closure over it or the
// prototype it is nested in: a running or suspended frame through the
// closure in its function slot, a hook through the hook function. Nothing
// may keep a prototype, or a pointer into its code, across a safe point
// without one of these.
struct Prototype : GcObject {
  Proto proto;
  std::span<Value> constants;
  std::span<Prototype*> children;
  std::span<const int> lines;  // the line of each instruction; empty when stripped
  PrototypeText* text = nullptr;
  size_t bytes;  // the whole block
  explicit Prototype(size_t n) : GcObject(Type::prototype), bytes(n) {}
};

// A variable of an enclosing function: while that function runs it lives
// in its frame (open); when the frame ends the value moves here (closed).
struct Upvalue : GcObject {
  Value* v;  // the frame's slot while open, else &closed
  Value closed;
  Upvalue* next_open = nullptr;  // open ones of a thread, highest slot first
  Upvalue() : GcObject(Type::upvalue) {}
  bool is_open() const { return v != &closed; }
};

struct Closure : GcObject {
  bool is_native;
  uint8_t upvalue_count;
  Table* env;
  Closure(bool native, uint8_t ups, Table* e)
      : GcObject(Type::function), is_native(native), upvalue_count(ups), env(e) {}
};

struct LuaClosure : Closure {
  Prototype* p;
  // upvalue_count pointers follow
  Upvalue** upvalues() { return reinterpret_cast<Upvalue**>(this + 1); }
  LuaClosure(Prototype* proto, Table* e) : Closure(false, proto->proto.nups, e), p(proto) {}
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
  int top = 0;        // first free slot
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
    int count = 0;              // instructions between count events (0: none)
    int counter = 0;            // instructions left until the next count event
    bool started = false;       // the line hook has seen its first instruction
    // A hook (or a __gc) runs on this thread: no hook is called inside it.
    // Another thread it resumes calls its own.
    bool blocked = false;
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
