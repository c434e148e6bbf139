// The results of a library call that fails as the C library fails, shared
// by io and os: true on success, else nil, the message ("name: reason", or
// the reason alone without a name) and errno, as 5.0 returns them.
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

}  // namespace lua::lib
