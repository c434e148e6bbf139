// Writing a file so that it appears whole or not at all: the bytes go to a new
// file beside the target, which replaces the target only once complete.
#pragma once

#include <cstddef>
#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the unfinished file unless commit succeeded.
  ~OutputFile();

  // Prepares to replace path. A symbolic link is followed, so the file it
  // names is replaced, not the link; a replaced file keeps its permission
  // bits (and, where allowed, its owner). A path naming an existing
  // non-regular file (a device, a pipe) is written in place instead.
  bool open(const std::string& path);
  // Writes all size bytes or fails.
  bool write(const void* bytes, size_t size);
  // Flushes, closes and puts the file in place.
  bool commit();

 private:
  void abandon();

  int fd_ = -1;
  bool in_place_ = false;
  bool committed_ = false;
  std::string target_;
  std::string temporary_;
};
