// Preloaded into the tool by the output tests: the first write to a regular
// file stops the process (SIGSTOP) before it happens, so that a test can
// send a signal in the middle of the output step, at a known point, without
// any timing. Active only when DREL2C_STOP_AT_WRITE is set.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);

bool stopped_once = false;

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  static const WriteCall real_write = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
  struct stat status;
  if (!stopped_once && std::getenv("DREL2C_STOP_AT_WRITE") && fstat(fd, &status) == 0 &&
      S_ISREG(status.st_mode)) {
    stopped_once = true;
    raise(SIGSTOP);
  }
  return real_write(fd, bytes, size);
}
