// Extraction in three steps: plan every file (names, bytes, the order list)
// and refuse what cannot be written before touching the disk; check that
// none of the files exists; then create the folder and the files with the
// interrupting signals held, removing all of it again when a step fails or
// such a signal comes.
#include "inspect/database_extract.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "inspect/database_info.h"
#include "report/report.h"
#include "settings/run_options.h"
#include "package/extracted_names.h"
#include "package/resource_order.h"
#include "prc/database_reader.h"
#include "prc/write_signals.h"

namespace {

struct PlannedFile {
  std::string name;
  const uint8_t* data;
  size_t size;
};

// The files of a resource database: one per resource, and the order list.
std::vector<PlannedFile> plan_resources(const char* path, const uint8_t* bytes,
                                        const DatabaseView& view, std::string* order) {
  std::vector<PlannedFile> files;
  std::unordered_map<std::string, size_t> first_of;
  for (size_t i = 0; i < view.entries.size(); ++i) {
    const DatabaseEntry& e = view.entries[i];
    bool escaped = false;
    std::string name = resource_file_name(e.type, e.id, &escaped);
    const auto [found, fresh] = first_of.emplace(name, i);
    if (!fresh)
      report_fatal("\"%s\" holds resource %zu and resource %zu of the same type and id, and "
                   "one file, \"%s\", cannot hold both",
                   path, found->second, i, name.c_str());
    if (escaped)
      report_warning("\"%s\": resource %zu has a type that a file name cannot hold as it is, "
                     "so its file is \"%s\" (each such byte as %%HH)",
                     path, i, name.c_str());
    if (e.size == 0)
      report_warning("\"%s\": resource %zu is empty, so \"%s\" is an empty file, which -res "
                     "adds no resource for",
                     path, i, name.c_str());
    *order += name + "\n";
    files.push_back({std::move(name), bytes + e.offset, e.size});
  }
  return files;
}

std::vector<PlannedFile> plan_records(const uint8_t* bytes, const DatabaseView& view) {
  std::vector<PlannedFile> files;
  for (size_t i = 0; i < view.entries.size(); ++i)
    files.push_back({record_file_name(i), bytes + view.entries[i].offset, view.entries[i].size});
  return files;
}

// What was made on the way, removed again when the run fails.
class Made {
 public:
  explicit Made(std::string folder) : folder_(std::move(folder)) {}
  ~Made() {
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;

  std::string path_of(const std::string& name) const {
    return folder_.back() == '/' ? folder_ + name : folder_ + "/" + name;
  }

  // The folder and its missing parents; false with errno set.
  bool make_folders() {
    std::vector<std::string> missing;
    std::string path = folder_;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (;;) {
      struct stat st;
      if (::stat(path.c_str(), &st) == 0) break;
      if (errno != ENOENT) return false;
      missing.push_back(path);
      const size_t slash = path.find_last_of('/');
      if (slash == std::string::npos) break;
      path.erase(slash == 0 ? 1 : slash);
      while (path.size() > 1 && path.back() == '/') path.pop_back();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), 0777) == 0) {
        folders_.push_back(*it);
        continue;
      }
      // "out/.." is there once "out" is.
      struct stat st;
      if (errno != EEXIST || ::stat(it->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    dir_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir_fd_ >= 0;
  }

  // A new file of that name, which must not exist; false with errno set.
  bool write_file(const PlannedFile& file) {
    const int fd = ::openat(dir_fd_, file.name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    files_.push_back(file.name);
    size_t done = 0;
    while (done < file.size) {
      const ssize_t put = ::write(fd, file.data + done, file.size - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
      }
      done += static_cast<size_t>(put);
    }
    return ::close(fd) == 0;
  }

  // Every file and folder made, newest first.
  void remove_all() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it)
      (void)::unlinkat(dir_fd_, it->c_str(), 0);
    files_.clear();
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) (void)::rmdir(it->c_str());
    folders_.clear();
  }

 private:
  std::string folder_;
  int dir_fd_ = -1;
  std::vector<std::string> folders_;
  std::vector<std::string> files_;
};

void refuse_existing(const Made& made, const std::vector<PlannedFile>& files) {
  for (const PlannedFile& file : files) {
    const std::string path = made.path_of(file.name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
      report_fatal("\"%s\" exists already: -extract does not replace a file", path.c_str());
    if (errno != ENOENT && errno != ENOTDIR)
      report_fatal("Can not extract to \"%s\": %s", path.c_str(), std::strerror(errno));
  }
}

// Whether SIGINT, SIGTERM or SIGHUP came while the signals were held.
bool interrupt_pending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

void write_all(const char* folder, const std::vector<PlannedFile>& files) {
  Made made(folder);
  refuse_existing(made, files);
  bool interrupted = false;
  {
    // SIGPIPE and SIGXFSZ fail a write instead of ending the run; SIGINT,
    // SIGTERM and SIGHUP are held, and one that comes removes all that was
    // made before it takes effect, when the hold ends.
    WriteSignals signals;
    WriteSignals::Hold hold;
    if (!made.make_folders()) {
      const int error = errno;
      made.remove_all();
      report_fatal("Can not create folder \"%s\": %s", folder, std::strerror(error));
    }
    for (const PlannedFile& file : files) {
      if (made.write_file(file)) {
        if (!interrupt_pending()) continue;
        made.remove_all();
        interrupted = true;
        break;
      }
      const int error = errno;
      made.remove_all();
      if (error == EEXIST)
        report_fatal("\"%s\" exists already: -extract does not replace a file",
                     made.path_of(file.name).c_str());
      report_fatal("Can not write \"%s\": %s", made.path_of(file.name).c_str(),
                   std::strerror(error));
    }
    if (!interrupted && interrupt_pending()) {
      made.remove_all();
      interrupted = true;
    }
  }
  // A signal whose handler returned.
  if (interrupted) report_fatal("Interrupted: the files made so far were removed");
}

}  // namespace

void extract_database(const char* path, const uint8_t* bytes, size_t size, const char* folder) {
  DatabaseView view;
  const std::string fault = read_database(bytes, size, &view);
  if (!fault.empty()) report_not_a_database(path, fault);
  std::string order;
  std::vector<PlannedFile> files =
      view.is_resource ? plan_resources(path, bytes, view, &order) : plan_records(bytes, view);
  if (!order.empty())
    files.push_back(
        {RESOURCE_ORDER_FILE, reinterpret_cast<const uint8_t*>(order.data()), order.size()});
  // After the plan's warnings: with -Werror, no file is made.
  report_stop_after_warnings(run_options.warnings_are_errors);
  write_all(folder, files);
}

void extract_database_file(const char* path, const char* folder) {
  std::vector<uint8_t> bytes;
  const std::string fault = read_database_file(path, &bytes);
  if (!fault.empty()) report_unreadable_database(path, fault);
  extract_database(path, bytes.data(), bytes.size(), folder);
}
