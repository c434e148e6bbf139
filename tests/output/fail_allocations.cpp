// Preloaded into the tool by the output tests: every malloc of at least
// DREL2C_FAIL_ALLOCATIONS_FROM bytes, or of exactly DREL2C_FAIL_ALLOCATIONS_OF
// bytes, fails as it would with the memory used up, so that a test can
// choose which allocation of a run fails (the large ones are few and known,
// and zlib's window of 32768 bytes is the only one of its size). operator
// new and libpng take their memory through malloc; the Lua library, through
// realloc, is left alone by these two.
//
// By number instead: DREL2C_FAIL_ALLOCATION_NUMBER=N fails the Nth call of
// malloc or realloc that asks for memory (counted from 1), and only that
// one, so that a test can walk through every allocation of a run. With
// DREL2C_COUNT_ALLOCATIONS_INTO=path, the number of such calls is written to
// that file when the process exits normally.
//
// Without the variables nothing changes.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using MallocCall = void* (*)(size_t);
using ReallocCall = void* (*)(void*, size_t);

// A size from the environment; neither getenv nor strtoull allocates.
size_t size_setting(const char* name, size_t otherwise) {
  const char* text = std::getenv(name);
  return text ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : otherwise;
}

uint64_t allocations = 0;

// Counts one allocation; whether it is the one chosen to fail.
bool counted_fails() {
  static const size_t chosen = size_setting("DREL2C_FAIL_ALLOCATION_NUMBER", 0);
  return ++allocations == chosen;
}

bool fails(size_t size) {
  static const size_t from = size_setting("DREL2C_FAIL_ALLOCATIONS_FROM", SIZE_MAX);
  static const size_t exactly = size_setting("DREL2C_FAIL_ALLOCATIONS_OF", 0);
  return size >= from || size == exactly;
}

// Written without stdio, which would allocate while it is counted.
struct CountWriter {
  ~CountWriter() {
    const char* path = std::getenv("DREL2C_COUNT_ALLOCATIONS_INTO");
    if (!path) return;
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    uint64_t n = allocations;
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, p, static_cast<size_t>(end - p)) < 0) {
    }
    ::close(fd);
  }
} count_writer;

}  // namespace

extern "C" void* malloc(size_t size) {
  static const MallocCall real_malloc = reinterpret_cast<MallocCall>(dlsym(RTLD_NEXT, "malloc"));
  if (counted_fails() || fails(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_malloc(size);
}

extern "C" void* realloc(void* block, size_t size) {
  static const ReallocCall real_realloc =
      reinterpret_cast<ReallocCall>(dlsym(RTLD_NEXT, "realloc"));
  if (size != 0 && counted_fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_realloc(block, size);
}
