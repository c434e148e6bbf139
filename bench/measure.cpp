// bench_measure: runs one command COUNT times back to back (default once),
// each with its standard output sent to /dev/null and, with -i, its standard
// input opened afresh from FILE (so every run of a batch reads all of it),
// and prints one line
//   <exit status> <user time us> <system time us> <peak resident KiB> <count>
// with the times summed over the runs and the largest peak of any run, all
// from the kernel's accounting of each finished process (wait4). A run stops
// the batch at the first status other than 0.
//
// The benchmark needs a small parent of its own: at exec a process keeps the
// peak resident size of the process it was forked from, so every child of a
// Python interpreter would report at least the interpreter's size. Batches
// exist because a run of a few milliseconds is near the clock's resolution.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Result {
  int code = 0;
  long long user_us = 0;
  long long system_us = 0;
  long peak_kib = 0;
};

bool run_once(char** argv, const char* input_path, Result& out) {
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("bench_measure: fork");
    return false;
  }
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) _exit(126);
    close(null_fd);
    if (input_path != nullptr) {
      const int input_fd = open(input_path, O_RDONLY);
      if (input_fd < 0 || dup2(input_fd, STDIN_FILENO) < 0) {
        std::fprintf(stderr, "bench_measure: cannot read %s: %s\n", input_path,
                     std::strerror(errno));
        _exit(126);
      }
      close(input_fd);
    }
    execvp(argv[0], argv);
    std::fprintf(stderr, "bench_measure: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("bench_measure: wait4");
      return false;
    }
  }
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  out.user_us += usage.ru_utime.tv_sec * 1000000LL + usage.ru_utime.tv_usec;
  out.system_us += usage.ru_stime.tv_sec * 1000000LL + usage.ru_stime.tv_usec;
  if (usage.ru_maxrss > out.peak_kib) out.peak_kib = usage.ru_maxrss;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  long count = 1;
  const char* input_path = nullptr;
  while (argc > first + 1) {
    if (std::strcmp(argv[first], "-n") == 0) {
      count = std::strtol(argv[first + 1], nullptr, 10);
    } else if (std::strcmp(argv[first], "-i") == 0) {
      input_path = argv[first + 1];
    } else {
      break;
    }
    first += 2;
  }
  if (argc <= first || count < 1) {
    std::fprintf(stderr, "usage: bench_measure [-n count] [-i file] command [argument...]\n");
    return 2;
  }
  Result result;
  long done = 0;
  while (done < count) {
    if (!run_once(argv + first, input_path, result)) return 2;
    ++done;
    if (result.code != 0) break;
  }
  std::printf("%d %lld %lld %ld %ld\n", result.code, result.user_us, result.system_us,
              result.peak_kib, done);
  return 0;
}
