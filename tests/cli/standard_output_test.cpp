// Standard output's failures as the run reports them: a failure the stream
// only flagged, and a reason that a stale errno must not replace.
#include "report/standard_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace {

// A stream whose every write takes nothing and leaves errno as it found it,
// as a device that answers a write with 0 does.
std::FILE* stream_taking_nothing(int buffering) {
  const cookie_io_functions_t calls = {
      nullptr, [](void*, const char*, size_t) -> ssize_t { return 0; }, nullptr, nullptr};
  std::FILE* stream = fopencookie(nullptr, "w", calls);
  std::setvbuf(stream, nullptr, buffering, BUFSIZ);
  return stream;
}

TEST(StandardOutput, FailureOnlyFlaggedStillEndsTheRun) {
  // Unbuffered: the failed write is over before the flush, which then has
  // nothing to write and succeeds; only the stream's error flag tells.
  EXPECT_EXIT(
      {
        stdout = stream_taking_nothing(_IONBF);
        std::fputs("listing\n", stdout);
        errno = 0;
        flush_standard_output("the listing");
        std::exit(0);
      },
      testing::ExitedWithCode(1), "^drel2c: Can not write the listing: Input/output error\n$");
}

TEST(StandardOutput, StaleErrnoIsNoReason) {
  // The flush fails without a reason of its own; what errno held from an
  // earlier, unrelated call is not the reason.
  EXPECT_EXIT(
      {
        stdout = stream_taking_nothing(_IOFBF);
        std::fputs("listing\n", stdout);
        errno = ENOENT;
        flush_standard_output("the listing");
        std::exit(0);
      },
      testing::ExitedWithCode(1), "^drel2c: Can not write the listing: Input/output error\n$");
}

TEST(StandardOutput, StaleErrnoAfterASuccessfulFlushIsNoFailure) {
  EXPECT_EXIT(
      {
        errno = ENOSPC;
        std::fputs("listing\n", stdout);
        flush_standard_output("the listing");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
