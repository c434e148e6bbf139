// A folder is listed, sorted, put in the order of its order file and read
// file by file; a database is read and checked whole, then each of its
// resources handed on as it lies in the file. Both refuse reserved types and
// a version of another tool, and pass each resource to one visitor.
#include "package/resource_sources.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "package/extracted_names.h"
#include "package/resource_order.h"
#include "prc/database_reader.h"
#include "prc/four_char_code.h"
#include "report/report.h"

namespace {

// The read buffer of a folder's files.
unsigned char entry_buffer[RESOURCE_FILE_MAX_SIZE];

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined gives false and so goes to the database reader, whose failed open is then reported.
bool is_folder(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The resource's own version is the tool's, from -ver; another tool's
// version would stand beside it, and the device would read only the first.
void refuse_foreign_version(const ResourceName& resource, const char* source) {
  if (same_code(resource.type, "tver") && resource.id == 1)
    report_fatal("Resource \"tver\" 1 from \"%s\" clashes with the tool's own: the version "
                 "comes from -ver",
                 source);
}

// The names in the folder, in byte order whatever order the file system
// keeps; false, with errno set, when it cannot be read.
bool list_folder(const char* path, std::vector<std::string>* names) {
  DIR* folder = ::opendir(path);
  if (!folder) return false;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names->emplace_back(entry->d_name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(folder);
  errno = error;
  if (error) return false;
  std::sort(names->begin(), names->end());
  return true;
}

std::vector<std::string> folder_names(const char* path) {
  std::vector<std::string> names;
  if (!list_folder(path, &names))
    report_fatal("Can not read -res \"%s\": %s", path, std::strerror(errno));
  return names;
}

// An entry's path as the user would type it.
std::string entry_path(const char* folder, const std::string& name) {
  const size_t length = std::strlen(folder);
  return length && folder[length - 1] == '/' ? folder + name : std::string(folder) + "/" + name;
}

void visit_folder(const char* path, WarningTally& tally, const ImportedResourceVisitor& visit) {
  const std::string prefix = entry_path(path, "");
  for (const FolderEntry& listed : order_folder_entries(prefix, folder_names(path))) {
    const std::string& name = listed.name;
    const std::string entry = entry_path(path, name);
    if (is_folder(entry.c_str())) {
      tally.warn(RepeatedWarning::folder_entry,
                 "\"" + entry + "\" is a folder: the folders inside a -res folder are not entered");
      continue;
    }
    ResourceName resource;
    // A file -extract wrote may have a type of any bytes; the rest, and a
    // reserved type, by the rules on resource-file names.
    const bool extracted =
        listed.listed && parse_extracted_name(name, &resource) && !is_reserved_type(resource.type);
    if (!extracted && !names_resource_file(name.c_str())) {
      tally.warn(RepeatedWarning::ignored_entry,
                 "\"" + entry +
                     "\" is ignored: a -res folder's resources are files named "
                     "TTTTHHHH.bin");
      continue;
    }
    const char* rule = extracted ? nullptr : resource_name_rule(name.c_str());
    if (rule) report_fatal_explained(rule, "Invalid resource \"%s\"", entry.c_str());
    if (!extracted) parse_resource_name(name.c_str(), &resource);
    const size_t size = read_resource_file(entry.c_str(), entry_buffer, InputKinds::regular_file);
    if (size) refuse_foreign_version(resource, entry.c_str());
    visit(resource, entry_buffer, size, ResourceOrigin{entry.c_str(), false});
  }
}

void visit_database(const char* path, const ImportedResourceVisitor& visit) {
  std::vector<uint8_t> bytes;
  std::string fault = read_database_file(path, &bytes);
  if (!fault.empty()) report_fatal("Can not read -res \"%s\": %s", path, fault.c_str());
  DatabaseView view;
  fault = read_database(bytes.data(), bytes.size(), &view);
  if (!fault.empty()) report_fatal("-res \"%s\" is not a Palm database: %s", path, fault.c_str());
  if (!view.is_resource)
    report_fatal("-res \"%s\" is a record database: -res takes a resource database or a folder",
                 path);
  for (const DatabaseEntry& entry : view.entries) {
    ResourceName resource;
    std::memcpy(resource.type, entry.type, 4);
    resource.id = entry.id;
    if (is_reserved_type(resource.type))
      report_fatal("Resource \"%.4s\" %u from \"%s\" has a reserved type", resource.type,
                   unsigned(resource.id), path);
    if (entry.size) refuse_foreign_version(resource, path);
    if (entry.size > RESOURCE_FILE_MAX_SIZE)
      report_fatal("Resource \"%.4s\" %u from \"%s\" is %u bytes long, more than the %zu a "
                   "resource holds",
                   resource.type, unsigned(resource.id), path, unsigned(entry.size),
                   RESOURCE_FILE_MAX_SIZE);
    visit(resource, bytes.data() + entry.offset, entry.size, ResourceOrigin{path, true});
  }
}

}  // namespace

std::vector<std::string> resource_folder_files(const char* path) {
  std::vector<std::string> names, files;
  if (!is_folder(path) || !list_folder(path, &names)) return files;
  for (const std::string& name : names) {
    std::string entry = entry_path(path, name);
    // The entries visit_folder reads (or refuses by their name), its order
    // list among them.
    if ((names_resource_file(name.c_str()) || name == RESOURCE_ORDER_FILE) &&
        !is_folder(entry.c_str()))
      files.push_back(std::move(entry));
  }
  return files;
}

void visit_resource_source(const char* path, WarningTally& tally,
                           const ImportedResourceVisitor& visit) {
  if (is_folder(path)) visit_folder(path, tally, visit);
  else
    visit_database(path, visit);
}
