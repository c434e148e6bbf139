// Where the system allows, the bytes go to an unnamed file (O_TMPFILE) that
// is linked into place once synced, else to a dot-named temporary beside the
// target that is renamed over it. A replaced file's owner and mode carry
// over; a device, a pipe or a descriptor the process holds is written in
// place, and an interrupting signal removes the temporary before it acts.
#include "prc/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "prc/descriptor_wait.h"
#include "prc/prc_testing.h"

namespace {

int open_at(int dir, const char* name, int flags, mode_t mode) {
  return ::openat(dir, name, flags, mode);
}

}  // namespace

PrcFileCalls prc_file_calls = {open_at, ::writev, ::fsync, ::close, ::renameat, ::linkat};
bool prc_link_by_descriptor = true;

namespace {

constexpr int MAX_LINK_HOPS = 40;
constexpr int MAX_NAME_TRIES = 1000;
constexpr mode_t NEW_FILE_MODE = 0644;

#ifdef O_PATH
// Enough for openat and friends, and needs no read permission on the folder.
constexpr int SEARCH_ONLY = O_PATH;
#else
constexpr int SEARCH_ONLY = O_RDONLY;
#endif

// The errno of the first failure survives the cleanup calls after it.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }
  KeepErrno(const KeepErrno&) = delete;
  KeepErrno& operator=(const KeepErrno&) = delete;

 private:
  int saved_;
};

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The target of the symbolic link at path; empty, with errno set, when it
// cannot be read. Out of line: its buffer would otherwise make every call of
// resolve_links reach a stack page further.
[[gnu::noinline]] std::string link_target(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  if (length < 0) return {};
  if (length == 0 || static_cast<size_t>(length) >= sizeof target) {
    errno = ENAMETOOLONG;
    return {};
  }
  return std::string(target, static_cast<size_t>(length));
}

// Follows symbolic links by hand so that a dangling link still names the
// file to create. Empty, with errno set, when the links loop.
std::string resolve_links(std::string path) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    const std::string link = link_target(path);
    if (link.empty()) return {};
    path = link[0] == '/' ? link : directory_of(path) + "/" + link;
  }
  errno = ELOOP;
  return {};
}

// The descriptor that path names when it names one the process holds:
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N; -1
// for any other path. Opened again, such a path would start a regular file
// at offset 0 or cut off what a ">>" log holds; the descriptor itself goes
// on where the shell left it.
int inherited_descriptor(const std::string& path) {
  static const char* const STANDARD[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int fd = 0; fd < 3; ++fd)
    if (path == STANDARD[fd]) return fd;
  for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string prefix = folder;
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string number = path.substr(prefix.size());
    // As the system spells them: digits, no leading zero.
    if (number.empty() || number.size() > 9 || (number[0] == '0' && number.size() > 1) ||
        number.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return std::stoi(number);
  }
  return -1;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether the unnamed file can be named through its descriptor alone, by
// linkat with AT_EMPTY_PATH (root may, and on Linux 6.10 and later whoever
// opened it). The probe asks for the name "." in the folder, which always
// exists: an allowed link fails with EEXIST, a refused one with ENOENT before
// any name is looked at. Cheaper than the walk through /proc, which procfs
// answers by making its entries for the process on demand.
bool links_by_descriptor(int fd, int dir_fd) {
#ifdef AT_EMPTY_PATH
  return ::linkat(fd, "", dir_fd, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST;
#else
  (void)fd;
  (void)dir_fd;
  return false;
#endif
}

// The attempt-th name a temporary file of this process may take beside the
// target; dot-first, so that a listing of the folder passes over it.
std::string temporary_name(int attempt) {
  return ".drel2c-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

}  // namespace

OutputFile::~OutputFile() {
  if (!committed_) abandon();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void OutputFile::abandon() {
  KeepErrno keep;
  {
    WriteSignals::Hold hold;
    if (!temporary_.empty()) {
      ::unlinkat(dir_fd_, temporary_.c_str(), 0);
      if (signals_) signals_->disarm();
    }
    temporary_.clear();
  }
  // An unnamed file vanishes with its last descriptor.
  if (fd_ >= 0 && !inherited_) prc_file_calls.close(fd_);
  fd_ = -1;
  signals_.reset();
}

bool OutputFile::open(const std::string& path) {
  signals_ = std::make_unique<WriteSignals>();
  const int inherited = inherited_descriptor(path);
  if (inherited >= 0) return open_inherited(inherited);
  struct stat status;
  // A device or pipe cannot be replaced meaningfully (and replacing /dev/null
  // would be harmful): write to it directly. A directory fails here too.
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return open_in_place(path);

  const std::string target = resolve_links(path);
  if (target.empty()) return false;
  directory_ = directory_of(target);
  base_name_ = base_name_of(target);
  // "out.prc/" names a folder, as open would say.
  if (base_name_.empty()) {
    errno = EISDIR;
    return false;
  }
  if (!open_directory()) return false;

  replacing_ = ::fstatat(dir_fd_, base_name_.c_str(), &status, 0) == 0;
  if (replacing_) {
    // rename needs only write access to the folder; the user must also be
    // allowed to write the file itself.
    if (::faccessat(dir_fd_, base_name_.c_str(), W_OK, AT_EACCESS) != 0) return false;
  } else if (errno != ENOENT) {
    return false;
  }

  if (!create_unnamed() && !create_named()) return false;
  if (replacing_) {
    // The owner first: changing it may clear set-id bits that fchmod restores.
    (void)::fchown(fd_, status.st_uid, status.st_gid);
    if (::fchmod(fd_, status.st_mode & 07777) != 0) return false;
  }
  return true;
}

bool OutputFile::open_in_place(const std::string& path) {
  in_place_ = true;
  fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return fd_ >= 0;
}

bool OutputFile::open_inherited(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  if ((flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return false;
  }
  in_place_ = true;
  inherited_ = true;
  fd_ = fd;
  return true;
}

bool OutputFile::open_directory() {
  dir_fd_ = ::open(directory_.c_str(), SEARCH_ONLY | O_DIRECTORY | O_CLOEXEC);
  return dir_fd_ >= 0;
}

bool OutputFile::create_unnamed() {
#ifdef O_TMPFILE
  KeepErrno keep;  // a refusal here only means: use a named file
  fd_ = prc_file_calls.openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, NEW_FILE_MODE);
  if (fd_ < 0) return false;
  // Where it cannot be named through its descriptor, naming it later goes
  // through its /proc entry; without /proc the file could be written but
  // never put in place.
  by_descriptor_ = prc_link_by_descriptor && links_by_descriptor(fd_, dir_fd_);
  struct stat status;
  if (!by_descriptor_ && ::stat(descriptor_path(fd_).c_str(), &status) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  unnamed_ = true;
  return true;
#else
  return false;
#endif
}

bool OutputFile::create_named() {
  for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
    // Named before the file exists: once it does, nothing may fail before
    // abandon() can find it.
    temporary_ = temporary_name(attempt);
    WriteSignals::Hold hold;
    fd_ = prc_file_calls.openat(dir_fd_, temporary_.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, NEW_FILE_MODE);
    if (fd_ >= 0) {
      signals_->arm(dir_fd_, temporary_.c_str());
      return true;
    }
    temporary_.clear();
    if (errno != EEXIST) return false;
  }
  return false;
}

bool OutputFile::write(iovec* pieces, size_t count) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // A short write goes on where it stopped; more pieces than one call takes
  // go in batches.
  for (;;) {
    while (count > 0 && pieces->iov_len == 0) {
      ++pieces;
      --count;
    }
    if (count == 0) return true;
    const int batch = static_cast<int>(std::min<size_t>(count, IOV_MAX));
    const ssize_t written = prc_file_calls.writev(fd_, pieces, batch);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && wait_to_write_again(fd_, errno)) continue;
    if (written < 0) return false;
    if (written == 0) {
      // No progress and no reason: the device took nothing.
      errno = EIO;
      return false;
    }
    for (size_t left = static_cast<size_t>(written); left > 0;) {
      const size_t taken = std::min(left, pieces->iov_len);
      pieces->iov_base = static_cast<unsigned char*>(pieces->iov_base) + taken;
      pieces->iov_len -= taken;
      left -= taken;
      if (pieces->iov_len == 0) {
        ++pieces;
        --count;
      }
    }
  }
}

bool OutputFile::commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (in_place_) {
    // The process's own descriptor stays open for whatever comes after.
    const int result = inherited_ ? 0 : prc_file_calls.close(fd_);
    fd_ = -1;
    committed_ = result == 0;
    signals_.reset();
    return committed_;
  }
  // The bytes are on the device before the file takes the target's name, so
  // a crash leaves the old file or the whole new one, never a name on part of
  // one; and a write error the system held back is reported here, not lost.
  // The folder is not synced after the rename: that would only make the new
  // name survive a crash in the seconds after the run, at a device flush per
  // run; a build can simply be run again.
  if (prc_file_calls.fsync(fd_) != 0) return false;
  if (unnamed_ ? !link_unnamed() : !rename_named()) return false;
  committed_ = true;
  signals_.reset();
  return true;
}

int OutputFile::link_as(const char* name) {
#ifdef AT_EMPTY_PATH
  if (by_descriptor_) return prc_file_calls.linkat(fd_, "", dir_fd_, name, AT_EMPTY_PATH);
#endif
  return prc_file_calls.linkat(AT_FDCWD, descriptor_path(fd_).c_str(), dir_fd_, name,
                               AT_SYMLINK_FOLLOW);
}

bool OutputFile::link_unnamed() {
  if (!replacing_) {
    if (link_as(base_name_.c_str()) == 0) {
      const int closed = prc_file_calls.close(fd_);
      fd_ = -1;
      if (closed == 0) return true;
      // In place but perhaps not whole: take it away again.
      KeepErrno keep;
      ::unlinkat(dir_fd_, base_name_.c_str(), 0);
      return false;
    }
    // Someone created the target meanwhile: it is replaced like an old one.
    if (errno != EEXIST) return false;
  }
  // Replacing takes a rename, and rename a name: the file has one beside the
  // target only from here to the rename.
  for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
    // Named before the link, as in create_named.
    temporary_ = temporary_name(attempt);
    {
      WriteSignals::Hold hold;
      if (link_as(temporary_.c_str()) == 0) {
        signals_->arm(dir_fd_, temporary_.c_str());
      } else {
        temporary_.clear();
        if (errno != EEXIST) return false;
      }
    }
    if (!temporary_.empty()) return rename_named();
  }
  return false;
}

bool OutputFile::rename_named() {
  const int closed = prc_file_calls.close(fd_);
  fd_ = -1;
  if (closed != 0) return false;
  WriteSignals::Hold hold;
  if (prc_file_calls.renameat(dir_fd_, temporary_.c_str(), dir_fd_, base_name_.c_str()) != 0)
    return false;
  temporary_.clear();
  signals_->disarm();
  return true;
}
