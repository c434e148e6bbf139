// poll() for room on a descriptor whose write would have blocked; an
// interrupted poll is simply asked again.
#include "prc/descriptor_wait.h"

#include <poll.h>

#include <cerrno>

bool wait_to_write_again(int fd, int error) {
  if (error != EAGAIN && error != EWOULDBLOCK) return false;
  pollfd wanted = {fd, POLLOUT, 0};
  // Readiness, an error or a hang-up all end the wait; the next write then
  // makes progress or gives the real reason (EPIPE, EBADF).
  while (::poll(&wanted, 1, -1) < 0)
    if (errno != EINTR) {
      errno = error;
      return false;
    }
  return true;
}
