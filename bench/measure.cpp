// bench_measure: runs one command with its standard output sent to /dev/null
// and prints, on its own standard output, one line
//   <exit status> <user time us> <system time us> <peak resident KiB>
// taken from the kernel's accounting of the finished process (wait4).
//
// The benchmark needs a small parent of its own: at exec a process keeps the
// peak resident size of the process it was forked from, so every child of a
// Python interpreter would report at least the interpreter's size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_measure command [argument...]\n");
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("bench_measure: fork");
    return 2;
  }
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) _exit(126);
    close(null_fd);
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "bench_measure: cannot run %s: %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("bench_measure: wait4");
      return 2;
    }
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const long long user_us = usage.ru_utime.tv_sec * 1000000LL + usage.ru_utime.tv_usec;
  const long long system_us = usage.ru_stime.tv_sec * 1000000LL + usage.ru_stime.tv_usec;
  std::printf("%d %lld %lld %ld\n", code, user_us, system_us, usage.ru_maxrss);
  return 0;
}
