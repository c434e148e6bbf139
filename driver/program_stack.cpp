// The program's stack is a mapping of its own with an inaccessible page
// below it, entered through a context made for it (makecontext) and left
// when the body returns, back to where the caller saved its own context.
// setcontext and getcontext switch, not swapcontext, which the address
// sanitizer takes for a kind of switch it cannot follow; under the sanitizer
// the switches are announced to it as fiber switches instead. Nothing
// unwinds across a switch: the entry catches what the body throws.
#include "driver/program_stack.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "lua/stack_room.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DREL2C_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DREL2C_ASAN_FIBERS 1
#endif
#if defined(DREL2C_ASAN_FIBERS)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

struct ProgramRun {
  int (*body)(void*) = nullptr;
  void* context = nullptr;
  char* lowest = nullptr;  // the program's stack, PROGRAM_STACK_BYTES from here
  ucontext_t caller;
  ucontext_t program;
  volatile bool entered = false;  // read again after getcontext returns a second time
  int status = 1;
  bool out_of_memory = false;
  // The sanitizer's view of the caller's stack while the program runs.
  void* caller_fake_stack = nullptr;
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
};

// makecontext passes only int arguments: the one run in progress is here.
ProgramRun* current_run = nullptr;

void enter_program() {
  ProgramRun* run = current_run;
#if defined(DREL2C_ASAN_FIBERS)
  __sanitizer_finish_switch_fiber(nullptr, &run->caller_bottom, &run->caller_size);
#endif
  {
    const lua::StackInUse program_stack(reinterpret_cast<uintptr_t>(run->lowest));
    try {
      run->status = run->body(run->context);
    } catch (const std::bad_alloc&) {
      run->out_of_memory = true;
    }
  }
#if defined(DREL2C_ASAN_FIBERS)
  // This stack is done with: the sanitizer may drop what it kept for it.
  __sanitizer_start_switch_fiber(nullptr, run->caller_bottom, run->caller_size);
#endif
  // Returning resumes the caller's context (uc_link).
}

[[gnu::noinline]] void switch_to_program(ProgramRun& run) {
  getcontext(&run.caller);  // the program's end resumes here, a second time
  if (run.entered) return;
  run.entered = true;
#if defined(DREL2C_ASAN_FIBERS)
  __sanitizer_start_switch_fiber(&run.caller_fake_stack, run.lowest, PROGRAM_STACK_BYTES);
#endif
  setcontext(&run.program);
}

}  // namespace

int run_on_program_stack(int (*body)(void*), void* context) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The mapping stays to the end of the process: the run is its last work.
  void* block = mmap(nullptr, PROGRAM_STACK_BYTES + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  // Where the address space is too short for it (ulimit -v), the program
  // runs on the process's own stack, as it would without this one; the
  // machine's floor of C nesting then guards that stack.
  if (block == MAP_FAILED) return body(context);
  if (mprotect(block, page, PROT_NONE) != 0) {
    munmap(block, PROGRAM_STACK_BYTES + page);
    return body(context);
  }
  ProgramRun run;
  run.body = body;
  run.context = context;
  run.lowest = static_cast<char*>(block) + page;
  getcontext(&run.program);
  run.program.uc_stack.ss_sp = run.lowest;
  run.program.uc_stack.ss_size = PROGRAM_STACK_BYTES;
  run.program.uc_link = &run.caller;
  makecontext(&run.program, enter_program, 0);
  current_run = &run;
  switch_to_program(run);
#if defined(DREL2C_ASAN_FIBERS)
  __sanitizer_finish_switch_fiber(run.caller_fake_stack, nullptr, nullptr);
#endif
  current_run = nullptr;
  if (run.out_of_memory) throw std::bad_alloc();
  return run.status;
}
