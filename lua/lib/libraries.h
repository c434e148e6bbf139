// The libraries of the run mode that the machine's own files define; the
// others have headers of their own. open_libraries (machine.h) opens all.
#pragma once

#include <string_view>

namespace lua::vm {

class Machine;

void open_base(Machine& m);          // base.cpp: print, pcall, tostring, require, ...
void open_coroutine(Machine& m);     // coroutine.cpp
void open_debug(Machine& m);         // debug.cpp, with _TRACEBACK
void open_loaded_table(Machine& m);  // base.cpp: _LOADED, for require
void open_loadlib(Machine& m);       // base.cpp: loadlib, which this build refuses

// Compiles source text or loads a chunk (loadstring, loadfile, dofile,
// require): pushes the function, or nil and the message, on the frame.
// Returns the load's status (0 on success).
class Call;
int load_chunk_bytes(Call& call, std::string_view bytes, const char* chunkname);
int load_chunk_file(Call& call, const char* filename);

}  // namespace lua::vm
