// The byte-code listing printed by "-l".
#pragma once

#include "lua/object.h"

// Lists f and then, depth first, every function nested in it.
void list_function(const Proto* f);
