// The os library: thin layers over the C library's clock, time, strftime,
// system, getenv, remove, rename and setlocale, with 5.0's argument rules
// and results. Times are the host's time_t; a number converts to one by
// truncation.
#include "lua/lib/os_lib.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lua/lib/io_result.h"
#include "lua/vm/native.h"

namespace lua::lib {
namespace {

using vm::Call;
using vm::Table;
using vm::Type;
using vm::Value;

// The text up to its first zero byte, or all of it when there is none: the five bytes "ab\0cd"
// give "ab". strnlen stops at the view's size, so the view needs no terminator.
std::string c_string(std::string_view bytes) {
  return std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
}

int os_clock(Call& call) {
  call.push_number(static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
  return 1;
}

void set_number_field(Call& call, Table* t, const char* key, int value) {
  t->set_str(call.m, vm::intern(call.m, key), Value::number(value));
}

// The result is nil for a time the C library can't break down, a table of fields for the format
// "*t", and otherwise strftime's text. A leading '!' selects UTC instead of local time and is
// skipped before the format is compared, so "!*t" works too.
int os_date(Call& call) {
  std::string format = c_string(call.opt_bytes(1, "%c"));
  std::time_t when = static_cast<std::time_t>(truncate_to_int64(call.opt_number(2, -1)));
  // -1 stands for an absent time, so a program that passes -1 also gets the current time.
  if (when == static_cast<std::time_t>(-1)) when = std::time(nullptr);
  const char* f = format.c_str();
  std::tm parts;
  // Tested for null only; the fields themselves are read from parts, which the call fills.
  std::tm* broken;
  if (*f == '!') {
    broken = gmtime_r(&when, &parts);
    ++f;
  } else {
    broken = localtime_r(&when, &parts);
  }
  if (!broken) {
    call.push_nil();
  } else if (std::strcmp(f, "*t") == 0) {
    Table* t = vm::new_table(call.m);
    // On the frame before its fields are set: the table is then already the result, and stays
    // reachable while the keys are interned.
    call.push(Value(t));
    set_number_field(call, t, "sec", parts.tm_sec);
    set_number_field(call, t, "min", parts.tm_min);
    set_number_field(call, t, "hour", parts.tm_hour);
    set_number_field(call, t, "day", parts.tm_mday);
    // struct tm counts months, weekdays and days of the year from 0 and years from 1900: tm_mon 0
    // with tm_year 103 becomes month 1 of 2003, and Sunday is wday 1.
    set_number_field(call, t, "month", parts.tm_mon + 1);
    set_number_field(call, t, "year", parts.tm_year + 1900);
    set_number_field(call, t, "wday", parts.tm_wday + 1);
    set_number_field(call, t, "yday", parts.tm_yday + 1);
    t->set_str(call.m, vm::intern(call.m, "isdst"), Value::boolean(parts.tm_isdst != 0));
  } else {
    // 5.0's buffer; an empty result counts as too long there, and here.
    char text[256];
    size_t length = std::strftime(text, sizeof text, f, &parts);
    if (length == 0) call.error("`date' format too long");
    call.push_string(std::string_view(text, length));
  }
  return 1;
}

// t[key] as the indexing operator finds it, following __index tables and
// functions as 5.0's lua_gettable does.
Value get_field(Call& call, const Value& table, const char* key) {
  // Each round looks in holder, then moves on to its __index handler; the bound of 100 rounds
  // turns a cycle of handlers into an error instead of an endless loop.
  Value holder = table;
  Value name(vm::intern(call.m, key));
  for (int depth = 0; depth < 100; ++depth) {
    if (holder.is_table()) {
      Value v = holder.table()->get(name);
      if (!v.is_nil()) return v;
    }
    Value handler = vm::metamethod(call.m, holder, "__index");
    if (handler.is_nil()) {
      // A table without a handler simply lacks the key; any other value can't be indexed at all.
      if (holder.is_table()) return Value();
      call.error("attempt to index a %s value", vm::type_name(holder.type));
    }
    if (handler.is_function()) {
      // The handler gets the holder reached so far, not the table the search began with. The pop
      // brings the frame back to its height, so the caller's arguments and results keep their
      // positions.
      Value v = call.call1(handler, {holder, name});
      call.pop(1);
      return v;
    }
    holder = handler;
  }
  call.error("loop in gettable");
}

// A field of the table at argument 1 as an int. A value that to_number refuses counts as missing,
// not just nil; `missing` is then the result, except that -2 marks a required field and raises the
// error. A number beyond an int, such as 1e10, gives INT_MIN.
int date_field(Call& call, const char* key, int missing) {
  Value v = get_field(call, call.arg(1), key);
  double d;
  if (vm::to_number(v, d)) return truncate_to_int32(d);
  if (missing == -2) call.error("field `%s' missing in date table", key);
  return missing;
}

int os_time(Call& call) {
  if (call.is_none_or_nil(1)) {
    call.push_number(static_cast<double>(std::time(nullptr)));
    return 1;
  }
  call.check_type(1, Type::table);
  std::tm parts{};
  parts.tm_sec = date_field(call, "sec", 0);
  parts.tm_min = date_field(call, "min", 0);
  parts.tm_hour = date_field(call, "hour", 12);
  parts.tm_mday = date_field(call, "day", -2);
  // The subtraction is done in long long and then wrapped, since INT_MIN - 1 would overflow an
  // int; here it becomes INT_MAX.
  parts.tm_mon = wrap_to_int32(date_field(call, "month", -2) - 1LL);
  parts.tm_year = wrap_to_int32(date_field(call, "year", -2) - 1900LL);
  // Always 0 or 1, never the negative value that would let mktime work out daylight saving itself.
  parts.tm_isdst = get_field(call, call.arg(1), "isdst").is_false() ? 0 : 1;
  // mktime brings fields outside their ranges into place, so day 32 of January is February 1.
  std::time_t t = std::mktime(&parts);
  if (t == static_cast<std::time_t>(-1)) {
    call.push_nil();
  } else {
    call.push_number(static_cast<double>(t));
  }
  return 1;
}

int os_difftime(Call& call) {
  auto first = static_cast<std::time_t>(truncate_to_int64(call.check_number(1)));
  auto second = static_cast<std::time_t>(truncate_to_int64(call.opt_number(2, 0)));
  call.push_number(std::difftime(first, second));
  return 1;
}

int os_execute(Call& call) {
  std::string command;
  bool given = !call.is_none_or_nil(1);
  if (given) command = c_string(call.check_bytes(1));
  // What the program wrote so far comes before what the command writes.
  std::fflush(stdout);
  // Without a command, system(nullptr) tells whether a command processor is available: nonzero if
  // so. With one, the number is system's status as it stands, not a decoded exit code.
  call.push_number(std::system(given ? command.c_str() : nullptr));
  return 1;
}

// Has no return statement, so it relies on exit_program not coming back.
int os_exit(Call& call) { vm::exit_program(call.m, call.opt_int(1, EXIT_SUCCESS)); }

int os_getenv(Call& call) {
  const char* value = std::getenv(call.check_string(1)->data());
  if (value) {
    call.push_string(value);
  } else {
    call.push_nil();
  }
  return 1;
}

int os_remove(Call& call) {
  const char* name = call.check_string(1)->data();
  // push_result reads errno, so nothing may come between the C call and it.
  return push_result(call, std::remove(name) == 0, name);
}

int os_rename(Call& call) {
  const char* from = call.check_string(1)->data();
  const char* to = call.check_string(2)->data();
  // Only the old name goes into a failure's message, even when the new one is the cause.
  return push_result(call, std::rename(from, to) == 0, from);
}

int os_setlocale(Call& call) {
  // Parallel to names: the index found there picks the category here, and the loop's bound of 6
  // must match both.
  static const int categories[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
  static const char* const names[] = {"all", "collate", "ctype", "monetary", "numeric", "time"};
  vm::String* locale = call.has_arg(1) ? vm::to_string_or_null(call.m, call.arg(1)) : nullptr;
  if (locale) call.set_at(1, Value(locale));  // keeps a converted number safe
  std::string category = c_string(call.opt_bytes(2, "all"));
  int chosen = -1;
  for (int i = 0; i < 6; ++i) {
    if (category == names[i]) chosen = i;
  }
  // Checked before the category, so a call with both wrong is told about argument 1.
  if (!locale && !call.is_none_or_nil(1)) call.arg_error(1, "string expected");
  if (chosen < 0) call.arg_error(2, "invalid option");
  // A null locale only asks for the current setting and changes nothing; a null result means the
  // request couldn't be met, and becomes nil.
  const char* result = std::setlocale(categories[chosen], locale ? locale->data() : nullptr);
  if (result) {
    call.push_string(result);
  } else {
    call.push_nil();
  }
  return 1;
}

int os_tmpname(Call& call) { call.error("`tmpname' not supported"); }

const vm::NativeEntry os_functions[] = {
    {"clock", os_clock},     {"date", os_date},       {"difftime", os_difftime},
    {"execute", os_execute}, {"exit", os_exit},       {"getenv", os_getenv},
    {"remove", os_remove},   {"rename", os_rename},   {"setlocale", os_setlocale},
    {"time", os_time},       {"tmpname", os_tmpname},
};

}  // namespace

void open_os_library(vm::Machine& m) { vm::register_library(m, "os", os_functions); }

}  // namespace lua::lib
