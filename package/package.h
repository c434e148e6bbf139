// The packaging step: the resource set of an application or library database,
// the user's resource files, and the final write.
#pragma once

#include <cstddef>

#include "driver/run_options.h"

// Builds and writes the database. chunk holds the dumped chunk (chunk_size
// bytes) in a buffer of 65536 bytes, which is then reused to read resource
// files. Returns only on success; every failure ends the run.
void build_package(const RunOptions& options, const NameList& names, unsigned char* chunk,
                   size_t chunk_size);
