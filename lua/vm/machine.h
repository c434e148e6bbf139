// The machine: one Lua 5.0 state as the run mode runs it. It owns every
// object (through the collector's list, the prototypes of the chunks it
// runs among them), the string table, the globals and the registry, and
// the threads.
// The loop that runs Lua code is interpreter.cpp; the collector gc.cpp;
// errors and the debug view of frames debug_info.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <deque>
#include <vector>

#include "lua/load.h"
#include "lua/vm/native.h"
#include "lua/vm/objects.h"
#include "lua/vm/table.h"
#include "lua/vm/value.h"

struct lua_State;

namespace lua::vm {

// The metamethod events, in 5.0's order; the first five are the ones a
// metatable caches as absent (Table::absent_events).
enum Event : int {
  EV_INDEX,
  EV_NEWINDEX,
  EV_GC,
  EV_MODE,
  EV_EQ,
  EV_ADD,
  EV_SUB,
  EV_MUL,
  EV_DIV,
  EV_POW,
  EV_UNM,
  EV_LT,
  EV_LE,
  EV_CONCAT,
  EV_CALL,
  EVENT_COUNT
};

// Thrown to unwind an error to the nearest protected call; the value is on
// the machine (Machine::error_value) while it travels, safe from the collector.
struct LuaThrow {
  int status;  // LUA_ERRRUN, LUA_ERRMEM, LUA_ERRERR
};

// Thrown by os.exit through everything to the run's end.
struct ProgramExit {
  int status;
};

// The frames of 5.0: at most this many calls on a thread ("stack overflow"),
// and this many calls nested in C ("C stack overflow").
constexpr int MAX_CALLS = 4096;
constexpr int MAX_C_CALLS = 200;
// Stack slots a native may use without asking.
constexpr int NATIVE_MIN_STACK = 20;
// Slots kept above every frame for the machine's own pushes.
constexpr int EXTRA_STACK = 5;

// Debug hooks (debug.sethook).
enum : uint8_t {
  HOOK_CALL = 1,
  HOOK_RETURN = 2,
  HOOK_LINE = 4,
  HOOK_COUNT = 8,
  HOOK_INTERRUPT = 0x80
};

class Machine {
 public:
  explicit Machine(lua_State* compiler);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The compiler's state of the run, which compiled the program.
  lua_State* const compiler;
  // Where loadstring, loadfile and require compile, so that the compiler's
  // state keeps nothing of what they load.
  lua::LoadStates load_states;

  // --- objects
  String* intern(std::string_view s);
  String* intern(const char* s) { return intern(std::string_view(s)); }
  Table* new_table(int array_size, int log_node_size);
  LuaClosure* new_lua_closure(Prototype* p, Table* env);
  NativeClosure* new_native_closure(Native f, int upvalue_count);
  Userdata* new_userdata(size_t size);
  Thread* new_thread(Table* env);
  Upvalue* new_upvalue();
  // The machine's prototype tree for a compiled or loaded function, copied
  // from the compiler's (adopt.cpp), which may go once this returns. The
  // tree is not reachable yet: the caller makes a closure over it before
  // the next safe point.
  Prototype* adopt(const Proto* f);

  // --- memory: every block the machine holds goes through these
  void* allocate(size_t bytes);
  void release(void* block, size_t bytes);
  // Resizes a block in place where the C library can (old contents kept up
  // to the smaller size).
  void* reallocate(void* block, size_t old_bytes, size_t new_bytes);
  size_t bytes_in_use() const { return bytes_in_use_; }
  size_t gc_threshold = 0;
  bool gc_due() const { return bytes_in_use_ >= gc_threshold; }
  void collect_garbage();  // a full collection (gc.cpp)
  // Runs the __gc of the userdata waiting for it.
  void run_finalizers();
  // At the end of the run: every userdata with __gc gets it run.
  void finalize_all();
  void set_threshold_kb(double kb);

  // --- state
  Thread* main_thread = nullptr;
  Thread* running = nullptr;
  Table* registry = nullptr;
  String* event_names[EVENT_COUNT] = {};
  String* memory_message = nullptr;  // "not enough memory", made in advance
  String* n_name = nullptr;          // "n", the count field of arg tables
  Table* sizes_table = nullptr;      // the sizes setn records, weak-keyed
  // The error value of a LuaThrow in flight.
  Value error_value;
  // The first address below which a frame leaves too little of the C stack.
  uintptr_t c_stack_floor = 0;

  // Debug hook state (debug.sethook).
  Value hook_function;  // nil when no hook is set
  // (The events each thread wants are its Thread::hooks; the loop looks at
  // their mask, HOOK_INTERRUPT included, before every instruction.)

  // Metamethod lookup: nil when absent.
  Value event_of(const Value& v, Event e);
  Value event_in(Table* metatable, Event e);

  // Every object but the strings, for the collector.
  GcObject* all_objects = nullptr;
  std::deque<Userdata*> to_finalize;
  bool collecting = false;

 private:
  size_t bytes_in_use_ = 0;
  // The string table: chained through String::chain, a power of two of buckets.
  std::vector<String*> string_buckets_;
  size_t string_count_ = 0;

 public:
  std::vector<String*>& string_buckets() { return string_buckets_; }
  // Puts a new object on the collector's list.
  void link(GcObject* o);
  size_t& string_count() { return string_count_; }
};

// Strings the machine keeps for ever: the names of events and the messages
// it makes in advance.
void fix_string(String* s);
size_t free_object(Machine& m, GcObject* o);
void sweep_strings(Machine& m);

// --- running code (interpreter.cpp)

// Calls the value at stack slot func with the values above it up to top as
// arguments, from native code or a metamethod (a nested run of the loop).
// Leaves `wanted` results (all with ALL_RESULTS) from func up; sets top
// after them.
void call_value(Machine& m, Thread* L, int func, int wanted);
// The same, protected: on an error restores the thread and returns its
// status, with the error value at func (top is func + 1); 0 on success.
// handler is the slot of an error handler function, or 0.
int protected_call(Machine& m, Thread* L, int func, int wanted, int handler);
// Runs the coroutine co with its arguments already pushed on it.
// Returns 0 and leaves the yielded or returned values on co (from its
// base), or an error status with the error value at co's base.
int resume(Machine& m, Thread* co, int nargs);

// Room for n more slots above top.
void ensure_stack(Machine& m, Thread* L, int n);
inline void push(Machine& m, Thread* L, const Value& v) {
  if (L->top >= L->stack_size - EXTRA_STACK) ensure_stack(m, L, 1);
  L->stack[L->top++] = v;
}

// Gets and sets with metamethods.
Value get_table(Machine& m, Thread* L, const Value& t, const Value& key);
void set_table(Machine& m, Thread* L, const Value& t, const Value& key, const Value& v);
// By value: a metamethod call may move the stack they came from.
bool values_equal(Machine& m, Thread* L, const Value a, const Value b);
bool less_than(Machine& m, Thread* L, const Value a, const Value b);
// Concatenates the `total` values of the slots up to `last` (absolute
// stack positions) into the first of them, as CONCAT does.
void concat(Machine& m, Thread* L, int total, int last);

// --- errors (debug_info.cpp)

// Raises the value: runs the thread's error handler first, if it has one.
[[noreturn]] void throw_error(Machine& m, Thread* L, const Value& v);
// A runtime error with "chunk:line: " in front when a Lua function is running.
[[noreturn]] void runtime_error(Machine& m, Thread* L, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// "attempt to OP local `x' (a nil value)" and its other forms; v points
// into the running frame when the machine knows the operand's register.
[[noreturn]] void type_error(Machine& m, Thread* L, const Value* v, const char* op);
[[noreturn]] void arith_error(Machine& m, Thread* L, const Value* a, const Value* b);
[[noreturn]] void concat_error(Machine& m, Thread* L, const Value* a, const Value* b);
[[noreturn]] void order_error(Machine& m, Thread* L, const Value& a, const Value& b);

// The debug view of the frames (lua_Debug of 5.0).
struct FrameInfo {
  std::string source = "";
  std::string short_src;
  const char* what = "";
  const char* name = nullptr;
  const char* namewhat = "";
  int currentline = -1;
  int linedefined = -1;
  int nups = 0;
  Value func;
  int frame = -1;  // index into the thread's frames, -1 for a lost tail call
};
// The frame `level` calls up (0: the running function), counting lost tail
// calls as 5.0 does. False when there is no such level.
bool frame_at_level(Thread* L, int level, int& frame);
void describe_frame(Machine& m, Thread* L, int frame, const char* what, FrameInfo& info);
// The name under which the globals hold f, searched from the last node
// down as 5.0 does for a function whose caller gives it no name; or null.
const char* global_name(Thread* L, const Value& f);
// The frame's current line (0 without line information, -1 for a native
// or a Lua function that has run no instruction yet).
int current_line(Thread* L, const CallInfo& ci);
// A function's chunk name; "=?" for a loaded chunk that gives none.
std::string_view source_of(const Proto* p);
// The chunk name as messages show it (5.0's luaO_chunkid).
std::string chunk_id(std::string_view source);
// The traceback of 5.0.3's debug.traceback, from `level` up, after msg.
std::string traceback(Machine& m, Thread* L, int level);

// --- libraries (lua/lib)
void open_libraries(Machine& m);

}  // namespace lua::vm
