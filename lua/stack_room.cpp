#include "lua/stack_room.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace lua {

namespace {

// The main thread's stack grows down from the top of its mapping until it
// spans the stack limit. The kernel copies the program's file name first, to
// the very top: the mapping ends within that string's page. (The C library's
// pthread_getattr_np reads /proc/self/maps for this, some 90 us.)
uintptr_t main_thread_floor() {
  rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  const auto* file_name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  const long page = sysconf(_SC_PAGESIZE);
  if (!file_name || page <= 0) return 0;
  const uintptr_t name_end = reinterpret_cast<uintptr_t>(file_name) + std::strlen(file_name) + 1;
  const uintptr_t top = (name_end + static_cast<uintptr_t>(page) - 1) / static_cast<uintptr_t>(page) *
                        static_cast<uintptr_t>(page);
  return limit.rlim_cur < top ? top - limit.rlim_cur : 0;
}

// The lowest address of the thread's stack, 0 when unknown; learnt once per
// thread.
uintptr_t stack_floor() {
  thread_local const uintptr_t floor =
      gettid() == getpid() ? main_thread_floor() : c_library_stack_floor();
  return floor;
}

}  // namespace

uintptr_t c_library_stack_floor() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* lowest = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &lowest, &size) == 0;
  pthread_attr_destroy(&attributes);
  return known ? reinterpret_cast<uintptr_t>(lowest) : 0;
}

uintptr_t stack_limit(size_t room) {
  const uintptr_t floor = stack_floor();
  return floor == 0 ? 0 : floor + room;
}

}  // namespace lua
