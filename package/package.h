// The packaging step: the resource set of an application or library database,
// the user's resource files, and the final write.
#pragma once

#include <cstddef>

#include "settings/run_options.h"

// Builds and writes the database. chunk holds the dumped chunk (chunk_size
// bytes), which is written from where it lies: it must not change until the
// call returns. Returns only on success; every failure ends the run.
void build_package(const RunOptions& options, const NameList& names, const unsigned char* chunk,
                   size_t chunk_size);
