// Inputs are opened with O_NONBLOCK, which never waits, then looked at with
// fstat on the open descriptor (so nothing can swap the file in between),
// and only then set back to blocking reads.
#include "prc/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// What a file that is not regular is, for the message that refuses it.
const char* kind_name(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// A FIFO opened before its writer reads as empty; the wait the open would
// have made happens here instead: until a writer has written or gone.
bool wait_for_writer(int fd) {
  pollfd wanted{fd, POLLIN, 0};
  for (;;) {
    if (::poll(&wanted, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

OpenedInput refuse(int fd, std::string fault) {
  ::close(fd);
  return OpenedInput{-1, true, std::move(fault)};
}

}  // namespace

OpenedInput open_input(const char* path, InputKinds kinds) {
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return OpenedInput{-1, false, std::strerror(errno)};
  struct stat st;
  if (::fstat(fd, &st) != 0) return refuse(fd, std::strerror(errno));
  const bool plain = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
  if (!plain && kinds == InputKinds::regular_file)
    return refuse(fd, std::string("it is ") + kind_name(st.st_mode) + ", not a regular file");
  if (S_ISFIFO(st.st_mode) && !wait_for_writer(fd)) return refuse(fd, std::strerror(errno));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return refuse(fd, std::strerror(errno));
  return OpenedInput{fd, true, ""};
}
