// The -extract check: the bytes as a database file, extracted into a scratch
// folder and compared with what the reader sees, by a naming model of its
// own; then the folder taken back as -res takes it.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "inspect/database_extract.h"
#include "report/report_testing.h"
#include "fuzz/targets.h"
#include "package/resource_sources.h"
#include "prc/database_reader.h"

namespace fuzz {

namespace {

// Carries the message of a run-ending error out of the called code as an exception, so the check
// can judge the message and go on.
struct RunEnded {
  std::string message;
};

// Stands in report_fatal_seam while tool code runs. It has to throw: the code that reports a fatal
// error does not expect control back.
[[noreturn]] void end_run(const std::string& message) { throw RunEnded{message}; }

// The files a successful extraction must leave: names as -extract documents
// them, each with its entry's bytes, and the order list of a resource
// database.
std::map<std::string, std::string> expected_files(const uint8_t* data, const DatabaseView& view,
                                                  bool* clash) {
  std::map<std::string, std::string> files;
  std::string order;
  *clash = false;
  // Offsets and sizes are used unchecked here, so the view must come from a read_database call
  // that gave no refusal.
  for (size_t i = 0; i < view.entries.size(); ++i) {
    const DatabaseEntry& e = view.entries[i];
    char name[64];
    if (view.is_resource) {
      std::string type;
      for (const char c : e.type) {
        // Unsigned, because a plain char may be negative: a byte such as 0xE9 would then pass for
        // a control character below 0x20.
        const unsigned char u = static_cast<unsigned char>(c);
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02x", unsigned(u));
        // Escaping "%" itself keeps different types apart, and escaping zero bytes keeps c_str()
        // below from cutting the type short. Type "a/b%" with id 1000 gives "a%2fb%2503e8.bin".
        type +=
            (u == '/' || u == '%' || u < 0x20 || u == 0x7F) ? std::string(hex) : std::string(1, c);
      }
      std::snprintf(name, sizeof name, "%s%04x.bin", type.c_str(), unsigned(e.id));
      order += std::string(name) + "\n";
    } else {
      std::snprintf(name, sizeof name, "record-%04zu.bin", i);
    }
    const std::string bytes(reinterpret_cast<const char*>(data) + e.offset, e.size);
    // emplace keeps the first entry of a name. Records are named by index, so only a repeated type
    // and id in a resource database sets clash.
    if (!files.emplace(name, bytes).second) *clash = true;
  }
  // Stays out for a record database and for one without entries, since order is then empty.
  if (!order.empty()) files.emplace("resource-order.txt", order);
  return files;
}

std::map<std::string, std::string> files_in(const std::string& folder) {
  std::map<std::string, std::string> files;
  // The iterator's order is unspecified; the map sorts by name, so the result compares directly
  // with expected_files.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace(entry.path().filename().string(),
                  std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

// Whether -res may refuse the entry: a type the launcher owns, the tool's own
// version, more than a resource holds.
bool may_be_refused(const DatabaseEntry& e) {
  // The type is four bytes with no terminator, so the length is given.
  const std::string type(e.type, 4);
  return type == "code" || type == "LuaP" || type == "rloc" || type == "pref" || type == "data" ||
         (type == "tver" && e.id == 1 && e.size > 0) || e.size > 65536;
}

// The folder through -res: every entry that is not empty, in the database's
// order, unless -res refuses one it may refuse.
std::string check_round_trip(const uint8_t* data, const DatabaseView& view,
                             const std::string& folder) {
  std::vector<std::string> back;
  std::string failure;
  report_fatal_seam = end_run;
  report_warning_seam = [](const std::string&) {};
  try {
    WarningTally tally;
    visit_resource_source(
        folder.c_str(), tally,
        [&back](const ResourceName& r, const unsigned char* d, size_t size, const ResourceOrigin&) {
          // Empty resources are left out here and in entries below, so neither side counts them.
          if (size)
            back.push_back(std::string(r.type, 4) + std::to_string(r.id) + ":" +
                           std::string(reinterpret_cast<const char*>(d), size));
        });
  } catch (const RunEnded& ended) {
    failure = ended.message;
  }
  report_fatal_seam = nullptr;
  report_warning_seam = nullptr;
  bool refusable = false;
  std::vector<std::string> entries;
  for (const DatabaseEntry& e : view.entries) {
    refusable = refusable || may_be_refused(e);
    if (e.size)
      entries.push_back(std::string(e.type, 4) + std::to_string(e.id) + ":" +
                        std::string(reinterpret_cast<const char*>(data) + e.offset, e.size));
  }
  // A refusal passes if at least one entry may be refused, whatever the message says. Without a
  // refusal the lists must still match, even when refusable is set.
  if (!failure.empty()) return refusable ? "" : "-res refused the extracted folder: " + failure;
  // Comparing vectors checks order and repeats as well as bytes.
  if (back != entries) return "-res did not take back the resources in their order";
  return "";
}

class ScratchFolder {
 public:
  ScratchFolder() {
    // A writable array, because mkdtemp puts the real name over the X's.
    char pattern[] = "/tmp/drel2c_extract_fuzz.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other object still uses it.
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
  const auto expected =
      refusal.empty() ? expected_files(data, view, &clash) : std::map<std::string, std::string>{};
  ScratchFolder scratch;
  // Not created here, so its existence afterwards shows whether the extraction made it.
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
    // The reader's refusal has to come through word for word; for a clash, below, a part of the
    // message is enough.
    if (failure != "\"fuzz.prc\" is not a Palm database: " + refusal)
      return "a damaged database gave \"" + failure + "\", not the reader's refusal";
  } else if (clash) {
    if (failure.find("cannot hold both") == std::string::npos)
      return "two entries of one name gave \"" + failure + "\"";
  } else {
    if (!failure.empty()) return "a sound database was refused: " + failure;
    if (!made) return "no folder was made";
    if (files_in(folder) != expected) return "the files are not the database's entries";
    return view.is_resource ? check_round_trip(data, view, folder) : "";
  }
  // Reached only after an expected refusal, as the branch for a sound database returns by itself.
  if (made) return "a refused extraction left the folder behind";
  return "";
}

}  // namespace fuzz
