// Seams of the writer for its own tests: the Palm OS date of a clock reading,
// and the system calls of the final write.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>

#include "prc/prc.h"

// The Palm OS date of a host clock reading (seconds since 1970), modulo 2^32.
uint32_t palm_date(int64_t host_seconds);

// The calls through which the output file is written and put in place.
struct PrcFileCalls {
  int (*openat)(int dir, const char* name, int flags, mode_t mode);
  ssize_t (*writev)(int fd, const iovec* pieces, int count);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
};
extern PrcFileCalls prc_file_calls;
// Whether an unnamed file is named through its descriptor where the system
// allows that; off, it is named through its /proc entry.
extern bool prc_link_by_descriptor;
