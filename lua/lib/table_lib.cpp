// The table library. Every function reads and writes its table raw, as 5.0
// does, and takes the length where 5.0 does through getn; positions are
// 32-bit ints. The order in which arguments are checked is 5.0's, since it
// decides which message a wrong call gets.
#include "lua/lib/table_lib.h"

#include <string>

#include "lua/lib/io_result.h"
#include "lua/lib/table_sort.h"
#include "lua/vm/native.h"

namespace lua::lib {
namespace {

using vm::Call;
using vm::Table;
using vm::Type;
using vm::Value;

// The table argument and its length, as every function with a length takes them.
Table* table_and_length(Call& call, int& length) {
  call.check_type(1, Type::table);
  Table* t = call.arg(1).table();
  length = vm::getn(call.m, t);
  return t;
}

int concat(Call& call) {
  std::string_view separator = call.opt_bytes(2, "");
  long long i = call.opt_int(3, 1);
  long long last = call.opt_int(4, 0);
  call.check_type(1, Type::table);
  Table* t = call.arg(1).table();
  if (last == 0) last = vm::getn(call.m, t);
  std::string joined;
  for (; i <= last; ++i) {
    Value item = t->get_int(static_cast<int>(i));
    if (item.is_string()) {
      joined.append(item.string()->view());
    } else if (item.is_number()) {
      joined.append(vm::number_to_string(item.number_value()));
    } else {
      call.arg_error(1, "table contains non-strings");
    }
    if (i != last) joined.append(separator);
  }
  call.push_string(joined);
  return 1;
}

int foreach (Call& call) {
  call.check_type(1, Type::table);
  call.check_type(2, Type::function);
  Table* t = call.arg(1).table();
  Value f = call.arg(2);
  // The key and value stay on the frame: the function may remove them from
  // the table, and next must still find the key.
  call.push_nil();
  int key_slot = call.height();
  call.push_nil();
  int value_slot = call.height();
  for (;;) {
    Value key = call.at(key_slot);
    Value value;
    if (!t->next(call.m, key, value)) return 0;
    call.set_at(key_slot, key);
    call.set_at(value_slot, value);
    if (!call.call1(f, {key, value}).is_nil()) return 1;
    call.pop(1);
  }
}

int foreachi(Call& call) {
  int n;
  Table* t = table_and_length(call, n);
  call.check_type(2, Type::function);
  Value f = call.arg(2);
  for (long long i = 1; i <= n; ++i) {
    if (!call.call1(f, {Value::number(static_cast<double>(i)), t->get_int(static_cast<int>(i))})
             .is_nil())
      return 1;
    call.pop(1);
  }
  return 0;
}

int getn(Call& call) {
  int n;
  table_and_length(call, n);
  call.push_number(n);
  return 1;
}

int setn(Call& call) {
  call.check_type(1, Type::table);
  vm::setn(call.m, call.arg(1).table(), call.check_int(2));
  return 0;
}

int insert(Call& call) {
  int given = call.arg_count();
  int n;
  Table* t = table_and_length(call, n);
  n = wrap_to_int32(n + 1LL);
  int position = n;
  if (given != 2) {
    position = call.check_int(2);
    if (position > n) n = position;
    given = 3;
  }
  vm::setn(call.m, t, n);
  while ((n = wrap_to_int32(n - 1LL)) >= position)
    t->set_int(call.m, wrap_to_int32(n + 1LL), t->get_int(n));
  t->set_int(call.m, position, call.arg(given));
  return 0;
}

int remove(Call& call) {
  int n;
  Table* t = table_and_length(call, n);
  int position = call.opt_int(2, n);
  if (n <= 0) return 0;
  vm::setn(call.m, t, n - 1);
  call.push(t->get_int(position));
  for (; position < n; ++position) t->set_int(call.m, position, t->get_int(position + 1));
  t->set_int(call.m, n, Value());
  return 1;
}

// The sorter's slots are three places on the native's frame, where the
// collector sees the values while an order function runs, each with a copy
// here that the comparisons read. Invariant: a slot's copy and its place on
// the frame always hold the same value; load is the only writer of both.
// (Reading the frame at every comparison cost 5% of sorting strings.)
class FrameSortAccess {
 public:
  FrameSortAccess(Call& call, Table* t, Value order) : call_(call), t_(t), order_(order) {
    for (int& place : places_) {
      call.push_nil();
      place = call.height();
    }
  }
  void load(int slot, int index) {
    copies_[slot] = t_->get_int(index);
    call_.set_at(places_[slot], copies_[slot]);
  }
  void store(int index, int slot) { t_->set_int(call_.m, index, copies_[slot]); }
  bool less(int a, int b) {
    if (order_.is_nil()) return vm::less_than(call_, copies_[a], copies_[b]);
    bool result = !call_.call1(order_, {copies_[a], copies_[b]}).is_false();
    call_.pop(1);
    return result;
  }
  [[noreturn]] void invalid_order() { call_.error("invalid order function for sorting"); }

 private:
  Call& call_;
  Table* t_;
  Value order_;  // an argument of the call, so safe
  int places_[3];
  Value copies_[3];
};

int sort(Call& call) {
  int n;
  Table* t = table_and_length(call, n);
  if (!call.is_none_or_nil(2)) call.check_type(2, Type::function);
  Value order = call.has_arg(2) ? call.arg(2) : Value();
  FrameSortAccess access(call, t, order);
  sort_positions(access, 1, n);
  return 0;
}

const vm::NativeEntry table_functions[] = {
    {"concat", concat}, {"foreach", foreach}, {"foreachi", foreachi}, {"getn", getn},
    {"setn", setn},     {"sort", sort},       {"insert", insert},     {"remove", remove},
};

}  // namespace

void open_table_library(vm::Machine& m) { vm::register_library(m, "table", table_functions); }

}  // namespace lua::lib
