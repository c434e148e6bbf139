// Preloaded into the tool by the output tests: the first write or writev to
// a regular file stops the process (SIGSTOP) before it happens, so that a
// test can send a signal in the middle of the output step, at a known point,
// without any timing. Active only when DREL2C_STOP_AT_WRITE is set. With
// DREL2C_NO_UNNAMED set, unnamed files are refused as by a file system that
// has none, so that the output is written to a named file.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);
using WritevCall = ssize_t (*)(int, const iovec*, int);
using OpenatCall = int (*)(int, const char*, int, ...);

bool stopped_once = false;

// Stops before the first write to a regular file, once.
void stop_before_first_file_write(int fd) {
  struct stat status;
  if (!stopped_once && std::getenv("DREL2C_STOP_AT_WRITE") && fstat(fd, &status) == 0 &&
      S_ISREG(status.st_mode)) {
    stopped_once = true;
    raise(SIGSTOP);
  }
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  static const WriteCall real_write = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
  stop_before_first_file_write(fd);
  return real_write(fd, bytes, size);
}

extern "C" ssize_t writev(int fd, const iovec* pieces, int count) {
  static const WritevCall real_writev = reinterpret_cast<WritevCall>(dlsym(RTLD_NEXT, "writev"));
  stop_before_first_file_write(fd);
  return real_writev(fd, pieces, count);
}

namespace {

int refuse_unnamed_or_open(const char* which, int dir, const char* name, int flags, va_list rest) {
  const OpenatCall real_openat = reinterpret_cast<OpenatCall>(dlsym(RTLD_NEXT, which));
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("DREL2C_NO_UNNAMED")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                          ? static_cast<mode_t>(va_arg(rest, int))
                          : 0;
  return real_openat(dir, name, flags, mode);
}

}  // namespace

extern "C" int openat(int dir, const char* name, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = refuse_unnamed_or_open("openat", dir, name, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int openat64(int dir, const char* name, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = refuse_unnamed_or_open("openat64", dir, name, flags, rest);
  va_end(rest);
  return fd;
}
