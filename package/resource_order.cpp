// The order file is read whole, up to a bound, and each of its lines that
// names a file present in the folder takes the next place, once; the files it
// does not name follow in byte order.
#include "package/resource_order.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "report/report.h"

namespace {

// Far more than the names of the most entries a database holds.
constexpr size_t ORDER_FILE_MAX_SIZE = size_t{1} << 20;

// The list's bytes, or false when the folder has none.
bool read_order_file(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) return false;
  if (fd < 0) report_fatal("Can not read \"%s\": %s", path.c_str(), std::strerror(errno));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      report_fatal("Can not read \"%s\": %s", path.c_str(), std::strerror(error));
    }
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
    if (text->size() > ORDER_FILE_MAX_SIZE) {
      ::close(fd);
      report_fatal("Can not read \"%s\": it is longer than %zu bytes, more than the names of "
                   "any database's resources",
                   path.c_str(), ORDER_FILE_MAX_SIZE);
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

std::vector<FolderEntry> order_folder_entries(const std::string& folder,
                                              const std::vector<std::string>& names) {
  std::vector<std::string> rest;
  for (const std::string& name : names)
    if (name != RESOURCE_ORDER_FILE) rest.push_back(name);
  std::string text;
  std::vector<FolderEntry> ordered;
  if (rest.size() == names.size() || !read_order_file(folder + RESOURCE_ORDER_FILE, &text)) {
    for (const std::string& name : rest) ordered.push_back({name, false});
    return ordered;
  }
  std::set<std::string> taken;
  const std::set<std::string> present(rest.begin(), rest.end());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    if (present.count(name) && taken.insert(name).second) ordered.push_back({name, true});
    start = end + 1;
  }
  for (const std::string& name : rest)
    if (!taken.count(name)) ordered.push_back({name, false});
  return ordered;
}
