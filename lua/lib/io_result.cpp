// Failure results and number conversions shared by io and os.
#include "lua/lib/io_result.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "lua/vm/native.h"

namespace lua::lib {

int push_result(vm::Call& call, bool ok, const char* filename) {
  int error = errno;
  if (ok) {
    call.push_bool(true);
    return 1;
  }
  call.push_nil();
  std::string message = filename ? std::string(filename) + ": " : std::string();
  message += std::strerror(error);
  call.push_string(message);
  call.push_number(error);
  return 3;
}

long long truncate_to_int64(double d) {
  // 2^63 is exactly representable; every double below it converts.
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return LLONG_MIN;
  return static_cast<long long>(d);
}

int truncate_to_int32(double d) {
  long long n = truncate_to_int64(d);
  return n < INT_MIN || n > INT_MAX ? INT_MIN : static_cast<int>(n);
}

}  // namespace lua::lib
