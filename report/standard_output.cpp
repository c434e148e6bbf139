// Standard output is replaced by a stream of our own (fopencookie) whose
// writes go to descriptor 1 in full, through interrupted calls, short writes
// and a descriptor left non-blocking, and keep the reason of the first one
// that failed. Flushing and closing then report that reason, or the stream's,
// instead of a stale errno.
#include "report/standard_output.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "prc/descriptor_wait.h"
#include "report/report.h"

namespace {

// The reason of the first write to standard output that failed, 0 while none
// has; every later write that fails finds the stream's error flag set anyway.
int first_write_error = 0;

// Writes all of data to descriptor 1, as the C library's own stream would.
// A write that stops short sets the stream's error flag.
ssize_t write_standard_output(void*, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t written = write(STDOUT_FILENO, data + done, size - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && wait_to_write_again(STDOUT_FILENO, errno)) continue;
    // A write of nothing, which only a device answers, gives no reason of
    // its own: it is an input/output error.
    if (first_write_error == 0) first_write_error = written < 0 ? errno : EIO;
    break;
  }
  return static_cast<ssize_t>(done);
}

int close_standard_output_descriptor(void*) { return close(STDOUT_FILENO); }

[[noreturn]] void report_unwritten(const char* what, int reason) {
  report_fatal("Can not write %s: %s", what, std::strerror(reason));
}

}  // namespace

void prepare_standard_streams() {
  signal(SIGXFSZ, SIG_IGN);
  const cookie_io_functions_t calls = {nullptr, write_standard_output, nullptr,
                                       close_standard_output_descriptor};
  std::FILE* ours = fopencookie(nullptr, "w", calls);
  if (!ours) report_fatal("not enough memory");
  std::setvbuf(ours, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
  // The C library's own stream stays open but is never written: nothing was
  // written to it before this.
  stdout = ours;
}

void flush_standard_output(const char* what) {
  errno = 0;
  const bool failed = std::fflush(stdout) != 0;
  const int reason = errno;
  if (!failed && !std::ferror(stdout)) return;
  // A stream that is not ours (in tests) knows only the failed call's reason.
  report_unwritten(what, first_write_error != 0 ? first_write_error : reason != 0 ? reason : EIO);
}

void close_standard_output(const char* what) {
  flush_standard_output(what);
  // A descriptor that was never open (the tool started with ">&-") had
  // nothing to take: nothing is lost.
  errno = 0;
  if (std::fclose(stdout) != 0 && errno != EBADF) report_unwritten(what, errno != 0 ? errno : EIO);
}
