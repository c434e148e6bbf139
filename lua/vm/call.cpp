// The frame of a native call: arguments, results, the argument checks with
// 5.0's messages, errors with the caller's position, calls back into Lua.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "lua/vm/machine.h"

namespace lua::vm {

namespace {

// The range test is negated so that NaN, which fails every comparison, also takes INT32_MIN
// instead of reaching a cast that would be undefined. In range the fraction is dropped toward
// zero: 3.9 gives 3 and -3.9 gives -3, while 2147483648.0 gives INT32_MIN.
int truncate_to_int(double n) {
  if (!(n >= -2147483648.0 && n < 2147483648.0)) return INT32_MIN;
  return static_cast<int>(n);
}

std::string vformat(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up a va_list, so the first pass runs on a copy and args stays fresh for the
  // pass that writes.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

}  // namespace

// The argument count is fixed here, from the values between base and the top. Later pushes change
// height() but not arg_count().
Call::Call(Machine& machine, Thread* thread, int base, NativeClosure* self)
    : m(machine), thread_(thread), base_(base), arg_count_(thread->top - base), self_(self) {}

int Call::arg_count() const { return arg_count_; }

Value Call::arg(int i) const {
  if (i < 1 || i > arg_count_) return Value();
  return thread_->stack[base_ + i - 1];
}

void Call::push(const Value& v) { lua::vm::push(m, thread_, v); }

void Call::push_string(std::string_view s) { push(Value(m.intern(s))); }

int Call::height() const { return thread_->top - base_; }

// Unlike arg(), this has no bounds check: i must lie in 1 to height(), and at(height()) is the top
// value.
Value Call::at(int i) const { return thread_->stack[base_ + i - 1]; }

void Call::set_at(int i, const Value& v) { thread_->stack[base_ + i - 1] = v; }

void Call::pop(int n) { thread_->top -= n; }

Value Call::upvalue(int i) const { return self_->upvalues()[i - 1]; }

void Call::set_upvalue(int i, const Value& v) { self_->upvalues()[i - 1] = v; }

double Call::check_number(int i) {
  double n;
  if (!to_number(arg(i), n)) type_error(i, "number");
  return n;
}

int Call::check_int(int i) { return truncate_to_int(check_number(i)); }

double Call::opt_number(int i, double def) { return is_none_or_nil(i) ? def : check_number(i); }

int Call::opt_int(int i, int def) { return is_none_or_nil(i) ? def : check_int(i); }

String* Call::check_string(int i) {
  const Value v = arg(i);
  if (v.is_string()) return v.string();
  if (v.is_number()) {
    String* s = m.intern(number_to_string(v.number_value()));
    // The string replaces the number in its own slot, so a later arg(i) yields the string and no
    // second conversion happens.
    set_at(i, Value(s));
    return s;
  }
  type_error(i, "string");
}

std::string_view Call::opt_bytes(int i, std::string_view def) {
  return is_none_or_nil(i) ? def : check_bytes(i);
}

Table* Call::check_table(int i) {
  check_type(i, Type::table);
  return arg(i).table();
}

void Call::check_type(int i, Type t) {
  // The count is tested too because arg() gives nil for a missing argument, which would otherwise
  // pass as Type::nil.
  if (i > arg_count_ || arg(i).type != t) type_error(i, type_name(t));
}

// An explicit nil passes; only an absent argument fails.
void Call::check_any(int i) {
  if (i > arg_count_) arg_error(i, "value expected");
}

void Call::arg_error(int i, const char* message) {
  FrameInfo info;
  int frame;
  if (frame_at_level(thread_, 0, frame)) describe_frame(m, thread_, frame, "n", info);
  if (std::string_view(info.namewhat) == "method") {
    // A method call passes self as argument 1, so numbers shift down by one: argument 2 of
    // obj:f(x) is reported as #1, and self, now 0, gets its own message.
    --i;
    if (i == 0) error("calling `%s' on bad self (%s)", info.name, message);
  }
  error("bad argument #%d to `%s' (%s)", i, info.name ? info.name : "?", message);
}

void Call::type_error(int i, const char* type_expected) {
  const char* got = i > arg_count_ ? "no value" : type_name(arg(i).type);
  const std::string message = std::string(type_expected) + " expected, got " + got;
  arg_error(i, message.c_str());
}

void Call::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  // Level 1 is the caller of the native function, level 0 being the function itself. error_value()
  // adds no position.
  error_value(Value(m.intern(where(1) + message)));
}

void Call::error_value(const Value& v) { throw_error(m, thread_, v); }

std::string Call::where(int level) {
  int frame;
  if (frame_at_level(thread_, level, frame)) {
    FrameInfo info;
    describe_frame(m, thread_, frame, "Sl", info);
    // Without a positive current line the prefix is empty, otherwise it reads like "file.lua:12:
    // ".
    if (info.currentline > 0) return info.short_src + ":" + std::to_string(info.currentline) + ": ";
  }
  return "";
}

int Call::call(const Value& f, std::initializer_list<Value> args, int results) {
  // Room for the function and its arguments is made first, since the stores below write to the
  // stack directly.
  ensure_stack(m, thread_, static_cast<int>(args.size()) + 1);
  const int func = thread_->top;
  thread_->stack[thread_->top++] = f;
  for (const Value& a : args) thread_->stack[thread_->top++] = a;
  call_value(m, thread_, func, results);
  // Results start at the function's old slot: with func at 20 and the top at 22 afterwards, 2 is
  // returned. They stay there until the caller pops them.
  return thread_->top - func;
}

Value Call::call1(const Value& f, std::initializer_list<Value> args) {
  call(f, args, 1);
  return thread_->stack[thread_->top - 1];
}

// Each path leaves the result on the stack as well as returning it, so a caller looping over
// values must pop one each time. A __tostring handler's result is returned as it is, whatever its
// type.
Value Call::tostring(const Value& v) {
  const Value handler = metamethod(m, v, "__tostring");
  if (!handler.is_nil()) return call1(handler, {v});
  char buffer[64];
  switch (v.type) {
    case Type::number:
      push(Value(m.intern(number_to_string(v.number_value()))));
      break;
    case Type::string:
      push(v);
      break;
    case Type::boolean:
      push_string(v.u.b ? "true" : "false");
      break;
    case Type::nil:
      push_string("nil");
      break;
    case Type::table:
      std::snprintf(buffer, sizeof buffer, "table: %p", v.u.p);
      push_string(buffer);
      break;
    case Type::function:
      std::snprintf(buffer, sizeof buffer, "function: %p", v.u.p);
      push_string(buffer);
      break;
    case Type::userdata:
      std::snprintf(buffer, sizeof buffer, "userdata: %p", v.userdata()->data());
      push_string(buffer);
      break;
    case Type::light_userdata:
      std::snprintf(buffer, sizeof buffer, "userdata: %p", v.u.p);
      push_string(buffer);
      break;
    case Type::thread:
      std::snprintf(buffer, sizeof buffer, "thread: %p", v.u.p);
      push_string(buffer);
      break;
    default:
      push_string("?");
      break;
  }
  return thread_->stack[thread_->top - 1];
}

}  // namespace lua::vm

namespace lua::vm {

bool less_than(Call& call, const Value& a, const Value& b) {
  return less_than(call.m, call.thread(), a, b);
}

}  // namespace lua::vm
