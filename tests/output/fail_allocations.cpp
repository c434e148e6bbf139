// Preloaded into the tool by the output tests: every malloc of at least
// DREL2C_FAIL_ALLOCATIONS_FROM bytes, or of exactly DREL2C_FAIL_ALLOCATIONS_OF
// bytes, fails as it would with the memory used up, so that a test can
// choose which allocation of a run fails (the large ones are few and known,
// and zlib's window of 32768 bytes is the only one of its size). operator
// new and libpng take their memory through malloc; the Lua library, through
// realloc, is left alone. Without the variables nothing changes.
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using MallocCall = void* (*)(size_t);

// A size from the environment; neither getenv nor strtoull allocates.
size_t size_setting(const char* name, size_t otherwise) {
  const char* text = std::getenv(name);
  return text ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : otherwise;
}

bool fails(size_t size) {
  static const size_t from = size_setting("DREL2C_FAIL_ALLOCATIONS_FROM", SIZE_MAX);
  static const size_t exactly = size_setting("DREL2C_FAIL_ALLOCATIONS_OF", 0);
  return size >= from || size == exactly;
}

}  // namespace

extern "C" void* malloc(size_t size) {
  static const MallocCall real_malloc = reinterpret_cast<MallocCall>(dlsym(RTLD_NEXT, "malloc"));
  if (fails(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real_malloc(size);
}
