// What a native library needs of the machine, and nothing more: values,
// strings, tables, userdata, native closures with upvalues, the frame of a
// native call (arguments, results, checks with 5.0's messages, errors),
// calls back into Lua, tostring and number conversions, library
// registration and the registry.
//
// Keeping values alive: the collector runs only at safe points, which are
// between instructions of a Lua function and never inside a native unless
// the native calls back into Lua (Call::call, call1, tostring of a value
// with __tostring, a metamethod). Every value on a native's frame (its
// arguments and what it has pushed) is safe, as is everything reachable from
// the globals or the registry. A value a native keeps only in a C++ variable
// across a call back into Lua must be on its frame (push it first).
//
// Errors are C++ exceptions: Call::error and friends do not return, and a
// native must hold its resources by RAII (or in userdata with __gc). Errors
// of Lua code called from a native pass through it to the nearest pcall.
#pragma once

#include <cstdarg>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lua/vm/objects.h"
#include "lua/vm/table.h"
#include "lua/vm/value.h"

namespace lua::vm {

class Machine;

// All results of a call (as with `f()` at the end of an argument list).
constexpr int ALL_RESULTS = -1;

// The frame of a running native function.
class Call {
 public:
  Call(Machine& m, Thread* thread, int base, NativeClosure* self);
  Machine& m;

  // Arguments, counted from 1; arg(i) past the last is nil.
  int arg_count() const;
  Value arg(int i) const;
  bool has_arg(int i) const { return i <= arg_count(); }
  // Type of argument i, or Type::nil past the end ("no value" in messages).
  bool is_none_or_nil(int i) const { return i > arg_count() || arg(i).is_nil(); }

  // Results: pushed in order; the native returns how many it pushed.
  void push(const Value& v);
  void push_nil() { push(Value()); }
  void push_bool(bool b) { push(Value::boolean(b)); }
  void push_number(double n) { push(Value::number(n)); }
  void push_string(std::string_view s);
  // How many values the frame holds now (arguments and pushed values), and
  // the value at a position of it (1-based, as arguments are).
  int height() const;
  Value at(int i) const;
  void set_at(int i, const Value& v);
  // Drops values from the top of the frame.
  void pop(int n);

  // The upvalues of the running native, counted from 1.
  Value upvalue(int i) const;
  void set_upvalue(int i, const Value& v);

  // Argument checks with 5.0's messages, e.g. "bad argument #1 to `insert'
  // (table expected, got nil)". A number given for a string is converted
  // in its slot, as 5.0 does; a string given for a number converts.
  double check_number(int i);
  int check_int(int i);  // the number, truncated towards zero to a 32-bit int
  double opt_number(int i, double def);
  int opt_int(int i, int def);
  String* check_string(int i);
  std::string_view check_bytes(int i) { return check_string(i)->view(); }
  std::string_view opt_bytes(int i, std::string_view def);
  Table* check_table(int i);
  void check_type(int i, Type t);
  void check_any(int i);  // "value expected"
  [[noreturn]] void arg_error(int i, const char* message);
  [[noreturn]] void type_error(int i, const char* type_expected);

  // An error with the message behind the position ("file:line: ") of the Lua
  // function that called this native (none when that is native too).
  [[noreturn]] void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // An error whose value is v, as is.
  [[noreturn]] void error_value(const Value& v);
  // "file:line: " of the function `level` calls up (1: this native's
  // caller), or "" where there is none.
  std::string where(int level);

  // Calls f with the arguments; pushes `results` of its results (all of
  // them with ALL_RESULTS) on this frame and returns how many it pushed.
  // Errors pass through.
  int call(const Value& f, std::initializer_list<Value> args, int results);
  // The first result of f(args...), or nil; it is left on the frame, so it
  // stays safe until popped.
  Value call1(const Value& f, std::initializer_list<Value> args);

  // tostring(v) as 5.0 does it: __tostring if there is one (its result
  // as it is, which may be no string), numbers as "%.14g", "table: 0x..."
  // and so on. The result stays on the frame.
  Value tostring(const Value& v);

  Thread* thread() const { return thread_; }
  int base() const { return base_; }
  NativeClosure* self() const { return self_; }

 private:
  Thread* thread_;
  int base_;
  int arg_count_;
  NativeClosure* self_;
};

// A named native for register_library.
struct NativeEntry {
  const char* name;
  Native f;
};

// The machine's services for libraries (the machine itself is machine.h).
String* intern(Machine& m, std::string_view s);
Table* new_table(Machine& m, int array_size = 0, int node_count = 0);
// A full userdata of `size` bytes with the given metatable (may be null).
Userdata* new_userdata(Machine& m, size_t size, Table* metatable);
// A native closure with upvalues.
NativeClosure* new_native(Machine& m, Native f, std::initializer_list<Value> upvalues = {});
Table* globals(Machine& m);
// A table for the machine's own and the libraries' state, never visible to
// Lua code; libraries keep their entries under names of their own.
Table* registry(Machine& m);
// Makes (or reuses) the global table `name` and puts the natives in it;
// with a null name puts them in the globals. Returns the table.
Table* register_library(Machine& m, const char* name, const NativeEntry* entries, size_t count);
template <size_t N>
Table* register_library(Machine& m, const char* name, const NativeEntry (&entries)[N]) {
  return register_library(m, name, entries, N);
}
// The metatable of any value (tables and userdata have their own), or null.
Table* metatable_of(Machine& m, const Value& v);
// The metamethod `event` ("__index", "__gc", ...) of v, or nil.
Value metamethod(Machine& m, const Value& v, const char* event);

// Numbers as 5.0 writes them ("%.14g"): into a buffer, returning the
// length, or as a string.
constexpr size_t NUMBER_TEXT_SIZE = 32;
size_t format_number(double n, char (&text)[NUMBER_TEXT_SIZE]);
std::string number_to_string(double n);
// A string as a number, as 5.0 converts them: strtod over the whole text,
// blanks allowed around it. False when it is no number.
bool string_to_number(std::string_view s, double& out);
// v as a number: numbers, and strings that convert.
bool to_number(const Value& v, double& out);
// v as a string: strings, and numbers (converted, without changing v).
String* to_string_or_null(Machine& m, const Value& v);

// The length rules of 5.0's table.getn and table.setn: the field `n` when
// it is a number, else the size that setn recorded, else the count of
// non-nil values from 1 up.
int getn(Machine& m, Table* t);
void setn(Machine& m, Table* t, int n);

// a < b as the `<` operator computes it: numbers, strings, else `__lt`
// (errors as the operator's).
bool less_than(Call& call, const Value& a, const Value& b);

// The chunk of a Lua function without upvalues, as string.dump writes it
// (the compiler's bytes for it); false for any other value.
bool dump_function(Machine& m, const Value& f, std::string& out);

// Ends the program with this status once the machine unwinds (os.exit):
// the machine flushes standard output and closes the state as at a normal end.
[[noreturn]] void exit_program(Machine& m, int status);

}  // namespace lua::vm
