// Lua 5.0's math library: abs, acos, asin, atan, atan2, ceil, cos, deg, exp,
// floor, frexp, ldexp, log, log10, max, min, mod, pow, rad, random,
// randomseed, sin, sqrt, tan and pi, and the global __pow that gives the
// `^` operator its meaning.
#pragma once

namespace lua::vm {
class Machine;
}

namespace lua::lib {

// Makes the global table `math` and sets the global __pow.
void open_math_library(vm::Machine& m);

}  // namespace lua::lib
