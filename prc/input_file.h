// Opening a file the run reads without waiting at the open. Opened the usual
// way, a FIFO with no writer, or some devices, hold the run at the open
// before anything can tell what the file is; a FIFO in a -res folder did so
// forever.
#pragma once

#include <string>

enum class InputKinds {
  // A regular file, or a folder (whose read then fails as a folder's does).
  regular_file,
  // Anything the user names: a pipe is read once a writer has come.
  any,
};

struct OpenedInput {
  int fd = -1;          // set to blocking reads; -1 when the file is not to be read
  bool opened = false;  // false: the open itself failed
  std::string fault;    // why fd is -1: strerror's text, or "it is a pipe, not a regular file"
};

// Opens path for reading, without waiting, and checks what it is. With
// InputKinds::regular_file, a pipe, a device or a socket is refused.
OpenedInput open_input(const char* path, InputKinds kinds);
