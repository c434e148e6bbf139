// Writing a file so that it appears whole or not at all: the bytes go to a new
// file beside the target, which replaces the target only once complete.
//
// Every failing call leaves the reason in errno, and the target as it was.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <string>

#include "prc/write_signals.h"

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the unfinished file unless commit succeeded.
  ~OutputFile();

  // Prepares to replace path. A symbolic link is followed, so the file it
  // names is replaced, not the link; a replaced file keeps its permission
  // bits (and, where allowed, its owner). An existing file that could not be
  // opened for writing is refused, as opening it would refuse it. A path
  // naming an existing non-regular file (a terminal, a device, a FIFO) is
  // written in place instead. /dev/stdin, /dev/stdout, /dev/stderr,
  // /dev/fd/N and /proc/self/fd/N are written through the descriptor the
  // process holds, from where it stands, whatever kind of file it is; it
  // stays open.
  //
  // Where the file system offers unnamed files, the new file has no name
  // until commit, so that not even SIGKILL can leave a part of it behind; an
  // existing target is then replaced through a name beside it that lives only
  // from the link to the rename. Otherwise the file is named beside the
  // target from the start. Whenever it has a name, SIGINT, SIGTERM and SIGHUP
  // remove it before the process dies of them.
  bool open(const std::string& path);
  // Writes all bytes of the pieces, in order, or fails. The pieces are used
  // up on the way (a partly written one is moved past what was written).
  bool write(iovec* pieces, size_t count);
  // Flushes, closes and puts the file in place.
  bool commit();

 private:
  bool open_in_place(const std::string& path);
  bool open_inherited(int fd);
  bool open_directory();
  bool create_unnamed();
  bool create_named();
  // Gives the unnamed file the name within the folder; linkat's result.
  int link_as(const char* name);
  bool link_unnamed();
  bool rename_named();
  void abandon();

  std::unique_ptr<WriteSignals> signals_;
  int fd_ = -1;
  int dir_fd_ = -1;
  bool in_place_ = false;
  bool inherited_ = false;  // fd_ is the process's own, not ours to close
  bool unnamed_ = false;
  bool by_descriptor_ = false;  // the unnamed file is linked by its descriptor
  bool replacing_ = false;
  bool committed_ = false;
  std::string directory_;
  std::string base_name_;  // the target's name within directory_
  std::string temporary_;  // the named file's name within directory_
};
