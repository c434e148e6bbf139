// The program's thread: made with its stack size set (a thread made without
// one takes the process's stack limit as its size), given the signal mask
// the caller had, and joined. The caller blocks every signal meanwhile, so
// SIGINT reaches the thread that runs the program, and nothing else runs.
// The thread allocates from the process's one heap, as the first thread
// does: a heap of its own would reserve address space of its own, and a
// memory limit would then be met at another point.
#include "driver/program_stack.h"

#include <malloc.h>
#include <pthread.h>

#include <csignal>
#include <cstring>
#include <new>

#include "driver/report.h"

namespace {

struct ProgramThread {
  const std::function<int()>* body;
  sigset_t signals;  // the mask to run under: the caller's before the run
  int status = 1;
  bool out_of_memory = false;
};

void* run_program_thread(void* context) {
  auto* run = static_cast<ProgramThread*>(context);
  pthread_sigmask(SIG_SETMASK, &run->signals, nullptr);
  try {
    run->status = (*run->body)();
  } catch (const std::bad_alloc&) {
    run->out_of_memory = true;
  }
  return nullptr;
}

}  // namespace

int run_on_program_stack(const std::function<int()>& body) {
  mallopt(M_ARENA_MAX, 1);
  ProgramThread run;
  run.body = &body;
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &run.signals);
  pthread_attr_t attributes;
  int fault = pthread_attr_init(&attributes);
  if (fault == 0) fault = pthread_attr_setstacksize(&attributes, PROGRAM_STACK_BYTES);
  pthread_t thread;
  if (fault == 0) fault = pthread_create(&thread, &attributes, run_program_thread, &run);
  pthread_attr_destroy(&attributes);
  if (fault == 0) fault = pthread_join(thread, nullptr);
  pthread_sigmask(SIG_SETMASK, &run.signals, nullptr);
  if (fault != 0)
    report_fatal("cannot make the stack of %zu KiB that -run runs the program on: %s",
                 PROGRAM_STACK_BYTES >> 10, std::strerror(fault));
  if (run.out_of_memory) throw std::bad_alloc();
  return run.status;
}
