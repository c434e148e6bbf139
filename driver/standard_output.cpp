#include "driver/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/report.h"

namespace {

// The stream's error flag may stem from a write before the last call; its
// reason is then no longer known.
[[noreturn]] void report_unwritten(const char* what, bool call_failed) {
  report_fatal("Can not write %s: %s", what,
               std::strerror(call_failed && errno != 0 ? errno : EIO));
}

}  // namespace

void flush_standard_output(const char* what) {
  errno = 0;
  const bool failed = std::fflush(stdout) != 0;
  if (failed || std::ferror(stdout)) report_unwritten(what, failed);
}

void close_standard_output(const char* what) {
  flush_standard_output(what);
  // A descriptor that was never open (the tool started with ">&-") had
  // nothing to take: nothing is lost.
  if (std::fclose(stdout) != 0 && errno != EBADF) report_unwritten(what, true);
}
