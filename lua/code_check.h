// The check every loaded function passes before anything else reads it: its
// instructions stay inside its registers, constants, upvalues, nested
// functions and code, and its tables agree with each other. A function that
// passes can be listed, dumped and run without any read out of bounds.
#pragma once

#include "lua/object.h"

namespace lua {

// True when f is sound. The functions nested in f must have passed already;
// of them only the upvalue counts are read here.
bool code_is_sound(const Proto& f);

}  // namespace lua
