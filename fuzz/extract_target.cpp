// The -extract check: the bytes as a database file, extracted into a scratch
// folder and compared with what the reader sees, by a naming model of its own.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "driver/database_extract.h"
#include "driver/report_testing.h"
#include "fuzz/targets.h"
#include "prc/database_reader.h"

namespace fuzz {

namespace {

struct RunEnded {
  std::string message;
};

[[noreturn]] void end_run(const std::string& message) { throw RunEnded{message}; }

// The files a successful extraction must leave: names as -extract documents
// them, each with its entry's bytes, and the order list of a resource
// database.
std::map<std::string, std::string> expected_files(const uint8_t* data, const DatabaseView& view,
                                                  bool* clash) {
  std::map<std::string, std::string> files;
  std::string order;
  *clash = false;
  for (size_t i = 0; i < view.entries.size(); ++i) {
    const DatabaseEntry& e = view.entries[i];
    char name[64];
    if (view.is_resource) {
      std::string type;
      for (const char c : e.type) {
        const unsigned char u = static_cast<unsigned char>(c);
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02x", unsigned(u));
        type += (u == '/' || u == '%' || u < 0x20 || u == 0x7F) ? std::string(hex)
                                                                : std::string(1, c);
      }
      std::snprintf(name, sizeof name, "%s%04x.bin", type.c_str(), unsigned(e.id));
      order += std::string(name) + "\n";
    } else {
      std::snprintf(name, sizeof name, "record-%04zu.bin", i);
    }
    const std::string bytes(reinterpret_cast<const char*>(data) + e.offset, e.size);
    if (!files.emplace(name, bytes).second) *clash = true;
  }
  if (!order.empty()) files.emplace("resource-order.txt", order);
  return files;
}

std::map<std::string, std::string> files_in(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace(entry.path().filename().string(),
                  std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/drel2c_extract_fuzz.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::string check_extract_input(const uint8_t* data, size_t size) {
  DatabaseView view;
  const std::string refusal = read_database(data, size, &view);
  bool clash = false;
  const auto expected = refusal.empty() ? expected_files(data, view, &clash)
                                        : std::map<std::string, std::string>{};
  ScratchFolder scratch;
  const std::string folder = scratch.path() + "/out";
  std::string failure;
  report_fatal_seam = end_run;
  report_warning_seam = [](const std::string&) {};
  try {
    extract_database("fuzz.prc", data, size, folder.c_str());
  } catch (const RunEnded& ended) {
    failure = ended.message;
  }
  report_fatal_seam = nullptr;
  report_warning_seam = nullptr;

  const bool made = std::filesystem::exists(folder);
  if (!refusal.empty()) {
    if (failure != "\"fuzz.prc\" is not a Palm database: " + refusal)
      return "a damaged database gave \"" + failure + "\", not the reader's refusal";
  } else if (clash) {
    if (failure.find("cannot hold both") == std::string::npos)
      return "two entries of one name gave \"" + failure + "\"";
  } else {
    if (!failure.empty()) return "a sound database was refused: " + failure;
    if (!made) return "no folder was made";
    if (files_in(folder) != expected) return "the files are not the database's entries";
    return "";
  }
  if (made) return "a refused extraction left the folder behind";
  return "";
}

}  // namespace fuzz
