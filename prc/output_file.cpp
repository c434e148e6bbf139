#include "prc/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "prc/prc_testing.h"

PrcFileCalls prc_file_calls = {::write, ::fsync, ::close, ::rename};

namespace {

constexpr int MAX_LINK_HOPS = 40;
constexpr int MAX_NAME_TRIES = 1000;

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links by hand so that a dangling link still names the
// file to create. Empty when the links loop.
std::string resolve_links(std::string path) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return {};
    const std::string link(target, static_cast<size_t>(length));
    path = link[0] == '/' ? link : directory_of(path) + "/" + link;
  }
  return {};
}

void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The file is complete and in place already; this only hastens durability.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

OutputFile::~OutputFile() {
  if (!committed_) abandon();
}

void OutputFile::abandon() {
  if (fd_ >= 0) prc_file_calls.close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool OutputFile::open(const std::string& path) {
  struct stat status;
  // A device or pipe cannot be replaced meaningfully (and replacing /dev/null
  // would be harmful): write to it directly. A directory fails here too.
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    in_place_ = true;
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd_ >= 0;
  }

  target_ = resolve_links(path);
  if (target_.empty()) return false;
  const bool replacing = ::stat(target_.c_str(), &status) == 0;

  const std::string directory = directory_of(target_);
  for (int attempt = 0; attempt < MAX_NAME_TRIES && fd_ < 0; ++attempt) {
    temporary_ = directory + "/.drel2c-" + std::to_string(::getpid()) + "-" +
                 std::to_string(attempt) + ".tmp";
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temporary_.clear();
    return false;
  }
  if (replacing) {
    // The owner first: changing it may clear set-id bits that fchmod restores.
    (void)::fchown(fd_, status.st_uid, status.st_gid);
    if (::fchmod(fd_, status.st_mode & 07777) != 0) return false;
  }
  return true;
}

bool OutputFile::write(const void* bytes, size_t size) {
  const unsigned char* next = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t written = prc_file_calls.write(fd_, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0) return false;
  if (in_place_) {
    const int result = prc_file_calls.close(fd_);
    fd_ = -1;
    committed_ = result == 0;
    return committed_;
  }
  if (prc_file_calls.fsync(fd_) != 0) return false;
  const int closed = prc_file_calls.close(fd_);
  fd_ = -1;
  if (closed != 0) return false;
  if (prc_file_calls.rename(temporary_.c_str(), target_.c_str()) != 0) return false;
  committed_ = true;
  sync_directory(directory_of(target_));
  return true;
}
