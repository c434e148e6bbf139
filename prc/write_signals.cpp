// The interrupting signals (SIGINT, SIGTERM, SIGHUP) are taken
// over only while a write is under way: the handler removes the armed
// temporary file, restores the earlier action and raises the signal again.
// A signal someone chose to ignore stays ignored; Hold blocks them while the
// armed name changes.
#include "prc/write_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int INTERRUPTING[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int IGNORED[] = {SIGPIPE, SIGXFSZ};
// Three interrupting and two ignored signals: take_over() adds up to one entry for each, so this
// must grow with the lists.
constexpr int HANDLED_COUNT = 5;
constexpr size_t NAME_CAPACITY = 128;

// What the handler may touch: set only while the signals are held.
volatile sig_atomic_t armed = 0;
int armed_dir_fd = -1;
char armed_name[NAME_CAPACITY];

int handled_signal[HANDLED_COUNT];
struct sigaction earlier[HANDLED_COUNT];
int handled_count = 0;

// Only async-signal-safe calls: unlinkat, sigaction, raise.
void remove_then_resend(int signal_number) {
  const int saved_errno = errno;
  if (armed) {
    armed = 0;
    (void)unlinkat(armed_dir_fd, armed_name, 0);
  }
  for (int i = 0; i < handled_count; ++i)
    if (handled_signal[i] == signal_number) sigaction(signal_number, &earlier[i], nullptr);
  // Blocked until this handler returns; then the earlier action takes it.
  raise(signal_number);
  errno = saved_errno;
}

void take_over(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Keeps a second interrupting signal waiting while the handler is still removing the file.
  for (int other : INTERRUPTING) sigaddset(&action.sa_mask, other);
  struct sigaction before {};
  if (sigaction(signal_number, nullptr, &before) != 0) return;
  // Someone chose to ignore it (nohup, a background job): keep it so.
  if (handler != SIG_IGN && before.sa_handler == SIG_IGN) return;
  // Recorded before the handler is installed, which looks up the earlier action here.
  handled_signal[handled_count] = signal_number;
  earlier[handled_count] = before;
  ++handled_count;
  sigaction(signal_number, &action, nullptr);
}

sigset_t interrupting_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : INTERRUPTING) sigaddset(&set, s);
  return set;
}

}  // namespace

WriteSignals::WriteSignals() {
  Hold hold;
  handled_count = 0;
  armed = 0;
  for (int s : IGNORED) take_over(s, SIG_IGN);
  for (int s : INTERRUPTING) take_over(s, remove_then_resend);
}

WriteSignals::~WriteSignals() {
  Hold hold;
  armed = 0;
  for (int i = 0; i < handled_count; ++i) sigaction(handled_signal[i], &earlier[i], nullptr);
  handled_count = 0;
}

void WriteSignals::arm(int dir_fd, const char* name) {
  if (std::strlen(name) >= NAME_CAPACITY) return;
  // Off while the name and folder change, so that the handler cannot use a half-copied name.
  armed = 0;
  std::strcpy(armed_name, name);
  armed_dir_fd = dir_fd;
  armed = 1;
}

void WriteSignals::disarm() { armed = 0; }

WriteSignals::Hold::Hold() {
  const sigset_t set = interrupting_set();
  // Keeping the previous mask lets a Hold inside another end without unblocking the signals.
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

WriteSignals::Hold::~Hold() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
