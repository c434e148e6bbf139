// What the libraries share: the results of a call that fails as the C
// library fails (true on success, else nil, the message "name: reason", or
// the reason alone without a name, and errno, as 5.0 returns them), and
// numbers converted to C integers as 5.0's machines convert them.
#pragma once

namespace lua::vm {
class Call;
}

namespace lua::lib {

// Pushes the results and returns their count; reads errno, so call it
// right after the call that failed.
int push_result(vm::Call& call, bool ok, const char* filename);

// A number as a C integer type converts it: truncated towards zero; NaN and
// numbers out of range give the type's lowest value, as x86 gives them.
long long truncate_to_int64(double d);
// The same for a 32-bit int.
int truncate_to_int32(double d);
// x as a 32-bit int, wrapped as 5.0's int arithmetic wraps on its machines.
inline int wrap_to_int32(long long x) { return static_cast<int>(static_cast<unsigned>(x)); }

}  // namespace lua::lib
