// The math library: each function is the C library's on checked numbers.
// Angles are radians. random's sequence is the C library's rand(), as in
// 5.0, so a seed gives the same numbers as there on the same C library.
#include "lua/lib/math_lib.h"

#include <cmath>
#include <cstdlib>

#include "lua/vm/native.h"

namespace lua::lib {
namespace {

using vm::Call;

constexpr double radians_per_degree = M_PI / 180.0;

template <double (*F)(double)>
int unary(Call& call) {
  call.push_number(F(call.check_number(1)));
  return 1;
}

double degrees(double x) { return x / radians_per_degree; }
double radians(double x) { return x * radians_per_degree; }

int atan2(Call& call) {
  double y = call.check_number(1);
  call.push_number(std::atan2(y, call.check_number(2)));
  return 1;
}

int mod(Call& call) {
  double a = call.check_number(1);
  call.push_number(std::fmod(a, call.check_number(2)));
  return 1;
}

int pow(Call& call) {
  double a = call.check_number(1);
  call.push_number(std::pow(a, call.check_number(2)));
  return 1;
}

int frexp(Call& call) {
  int exponent;
  call.push_number(std::frexp(call.check_number(1), &exponent));
  call.push_number(exponent);
  return 2;
}

int ldexp(Call& call) {
  double x = call.check_number(1);
  call.push_number(std::ldexp(x, call.check_int(2)));
  return 1;
}

// min and max keep the first of equal numbers, and a NaN only where the
// comparison lets it in, as 5.0's loops do.
template <bool Larger>
int extreme(Call& call) {
  int n = call.arg_count();
  double best = call.check_number(1);
  for (int i = 2; i <= n; ++i) {
    double d = call.check_number(i);
    if (Larger ? d > best : d < best) best = d;
  }
  call.push_number(best);
  return 1;
}

int random(Call& call) {
  double r = static_cast<double>(std::rand() % RAND_MAX) / static_cast<double>(RAND_MAX);
  switch (call.arg_count()) {
    case 0:
      call.push_number(r);
      return 1;
    case 1: {
      int upper = call.check_int(1);
      if (upper < 1) call.arg_error(1, "interval is empty");
      call.push_number(static_cast<int>(std::floor(r * upper)) + 1);
      return 1;
    }
    case 2: {
      int lower = call.check_int(1);
      int upper = call.check_int(2);
      if (lower > upper) call.arg_error(2, "interval is empty");
      // 32-bit int arithmetic that wraps, as 5.0's does on its machines:
      // a range wider than an int gives what it gives there.
      int width =
          static_cast<int>(static_cast<unsigned>(upper) - static_cast<unsigned>(lower) + 1u);
      unsigned offset = static_cast<unsigned>(static_cast<int>(std::floor(r * width)));
      call.push_number(static_cast<int>(offset + static_cast<unsigned>(lower)));
      return 1;
    }
    default:
      call.error("wrong number of arguments");
  }
}

int randomseed(Call& call) {
  std::srand(static_cast<unsigned>(call.check_int(1)));
  return 0;
}

const vm::NativeEntry math_functions[] = {
    {"abs", unary<std::fabs>},
    {"sin", unary<std::sin>},
    {"cos", unary<std::cos>},
    {"tan", unary<std::tan>},
    {"asin", unary<std::asin>},
    {"acos", unary<std::acos>},
    {"atan", unary<std::atan>},
    {"atan2", atan2},
    {"ceil", unary<std::ceil>},
    {"floor", unary<std::floor>},
    {"mod", mod},
    {"frexp", frexp},
    {"ldexp", ldexp},
    {"sqrt", unary<std::sqrt>},
    {"min", extreme<false>},
    {"max", extreme<true>},
    {"log", unary<std::log>},
    {"log10", unary<std::log10>},
    {"exp", unary<std::exp>},
    {"deg", unary<degrees>},
    {"pow", pow},
    {"rad", unary<radians>},
    {"random", random},
    {"randomseed", randomseed},
};

}  // namespace

void open_math_library(vm::Machine& m) {
  vm::Table* math = vm::register_library(m, "math", math_functions);
  math->set_str(m, vm::intern(m, "pi"), vm::Value::number(M_PI));
  vm::globals(m)->set_str(m, vm::intern(m, "__pow"), vm::Value(vm::new_native(m, pow)));
}

}  // namespace lua::lib
