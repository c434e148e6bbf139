// The packaging check: the fuzz input describes a run (options, names,
// resource files, an existing output), which is carried out in a scratch
// folder. A small model of the packaging rules says what must come of it:
// either the failure and its message, with the folder as it was, or a
// database that our reader loads and that lists exactly the expected
// resources, with every input as it was.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "package/default_icons.h"
#include "package/launcher_template.h"
#include "package/package.h"
#include "package/picture_resources.h"
#include "package/run_inputs.h"
#include "report/report_testing.h"
#include "settings/run_options.h"
#include "tests/support/prc_reader.h"

namespace fuzz {

namespace {

constexpr size_t READ_LIMIT = 65536;
constexpr size_t MAX_ENTRIES = 1024;
constexpr int MAX_NAMES = 10;
constexpr unsigned MAX_REPEATS = 1100;  // enough to overfill a database
constexpr const char* DEFAULT_OUTPUT = "DrelApp.prc";
constexpr const char* LINK_NAME = "link.prc";
constexpr const char* OLD_OUTPUT = "an old database";

// Reads the fuzz input front to back; past its end every value is zero.
class InputBytes {
 public:
  InputBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
  // lo to hi, inclusive.
  unsigned range(unsigned lo, unsigned hi) {
    const unsigned value = static_cast<unsigned>(u16()) << 8 | byte();
    return lo + value % (hi - lo + 1);
  }
  // A text of at most max bytes: a length byte, then the bytes.
  std::string text(size_t max) {
    const size_t length = byte() % (max + 1);
    std::string s;
    for (size_t i = 0; i < length && at_ < size_; ++i) s += static_cast<char>(byte());
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct RunEnded {
  std::string message;
};

[[noreturn]] void end_run(const std::string& message) { throw RunEnded{message}; }

// A command-line word: never contains a zero byte.
std::string word(std::string s) {
  for (char& c : s)
    if (c == '\0') c = '_';
  return s;
}

// Safe to create as a file in the scratch folder.
bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// An 8 by 8 picture: a small icon or a bitmap, too small for a large icon.
const unsigned char SMALL_PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x06, 0x00, 0x00, 0x00, 0xc4, 0x0f, 0xbe,
    0x8b, 0x00, 0x00, 0x00, 0x31, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x60, 0x00, 0x82, 0xff,
    0x60, 0xc4, 0xf0, 0x1f, 0x44, 0x40, 0xe9, 0xff, 0x28, 0xe2, 0xff, 0xa1, 0x62, 0x50, 0x1a, 0xc4,
    0x47, 0x12, 0xc7, 0xa7, 0x13, 0x2a, 0x8e, 0x43, 0x27, 0x4c, 0x1c, 0x8f, 0x4e, 0x64, 0x37, 0xe0,
    0x71, 0x0b, 0xa5, 0xbe, 0x00, 0x00, 0x53, 0x90, 0x6a, 0x96, 0x76, 0x7d, 0xe1, 0x84, 0x00, 0x00,
    0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
constexpr const char* PICTURE_NAME = "pic.png";
constexpr const char* JUNK_NAME = "junk.png";
constexpr const char* MISSING_NAME = "missing.png";
// Types a -bitmap option may name (the command line refuses reserved ones).
const char* const BITMAP_TYPES[] = {"Tbmp", "Tdat", "tAIB", "tver", "TAIB"};

const char* const TYPES[] = {"tAIB", "tver", "Tdat", "TAIB", "CODE", "code",
                             "LuaP", "rloc", "pref", "data", "ScrT", "taic"};
const uint16_t IDS[] = {1000, 1001, 0, 1, 65535};

std::string resource_name(InputBytes& in) {
  const uint8_t choice = in.byte();
  std::string type;
  if (choice % 4 != 0) {
    type = TYPES[in.byte() % (sizeof TYPES / sizeof TYPES[0])];
  } else {
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = in.byte();
      type += b < 0xC0 ? static_cast<char>((b & 0x20 ? 'a' : 'A') + b % 26) : static_cast<char>(b);
    }
  }
  const uint16_t id = (choice & 0x10) ? in.u16() : IDS[in.byte() % 5];
  char digits[8];
  std::snprintf(digits, sizeof digits, (choice & 0x20) ? "%04X" : "%04x", id);
  std::string name = type + digits + ".bin";
  // Now and then a flaw: a wrong digit, a missing or an extra character.
  if (choice & 0x40) {
    const uint8_t flaw = in.byte();
    const size_t at = flaw % name.size();
    if (flaw & 0x80) name.erase(at, 1);
    else
      name[at] = static_cast<char>(in.byte());
  }
  return word(name);
}

// The model's rules for a resource-file name.
bool valid_resource_name(const std::string& name, std::string* type, uint16_t* id) {
  if (name.size() != 12 || name.compare(8, 4, ".bin") != 0) return false;
  for (int i = 0; i < 4; ++i) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  unsigned value = 0;
  for (int i = 4; i < 8; ++i) {
    const char c = name[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  *type = name.substr(0, 4);
  for (const char* reserved : {"code", "LuaP", "rloc", "pref", "data"})
    if (*type == reserved) return false;
  *id = static_cast<uint16_t>(value);
  return true;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry of the folder: its bytes, or a link's target.
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    found[name] = entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry).string()
                                     : read_file(name);
  }
  return found;
}

// A fresh folder to run in; the earlier working folder is back afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/drel2c_package_fuzz.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path_ = pattern;
    earlier_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (earlier_ < 0 || chdir(path_.c_str()) != 0) std::abort();
  }
  ~ScratchFolder() {
    if (fchdir(earlier_) != 0) std::abort();
    close(earlier_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

 private:
  std::string path_;
  int earlier_;
};

struct Resource {
  std::string type;
  uint16_t id;
  std::string data;
};

// A picture option; path_choice says which file its path names.
struct PictureChoice {
  PictureKind kind;
  std::string type;
  uint16_t id;
  std::string path;
};

struct Run {
  std::vector<PictureChoice> pictures;
  bool library = false;
  bool hide_title = false;
  // -category (empty for none), -attr's bits, -dbver and -modnum.
  std::string category;
  uint16_t attributes_set = 0, attributes_cleared = 0, version_number = 0;
  uint32_t modification_number = 0;
  std::string db_name, creator, version, chunk, output;
  std::vector<std::string> names;
  std::map<std::string, std::string> files;  // created before the run
  std::string link_target;                   // LINK_NAME points here when not empty
};

Run decode(const uint8_t* data, size_t size) {
  InputBytes in(data, size);
  Run run;
  const uint8_t flags = in.byte();
  run.library = flags & 1;
  run.hide_title = flags & 2;
  // Option values are never empty on a command line.
  auto value = [&in](size_t max, const char* otherwise) {
    const std::string s = word(in.text(max));
    return s.empty() ? std::string(otherwise) : s;
  };
  run.db_name = value(40, "DrelApp");
  run.creator = value(6, "DrAp");
  run.version = value(12, "1.0");
  run.chunk = in.text(200);
  if (run.chunk.empty()) run.chunk = "\x1bLua";

  const int count = static_cast<int>(in.range(0, MAX_NAMES));
  for (int i = 0; i < count; ++i) {
    const uint8_t kind = in.byte();
    if (kind % 4 <= 1) {
      const std::string name = resource_name(in);
      run.names.push_back(name);
      if ((kind & 0x40) || !plain_file_name(name) || run.files.count(name)) continue;
      if (kind & 0x80) {
        // Large enough to reach the read limit, cheap in input bytes.
        const size_t length = in.range(0, READ_LIMIT + 4500);
        run.files[name] = std::string(length, static_cast<char>(in.byte()));
      } else {
        run.files[name] = in.text(64);
      }
    } else if (kind % 4 == 2 && (kind & 0x80)) {
      // A series of small files of one type with consecutive ids: enough of
      // them overfill a database.
      const std::string type = TYPES[in.byte() % (sizeof TYPES / sizeof TYPES[0])];
      const unsigned first = in.u16();
      const unsigned length = in.range(1, MAX_REPEATS);
      for (unsigned k = 0; k < length; ++k) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04x", (first + k) & 0xFFFF);
        const std::string name = type + digits + ".bin";
        run.names.push_back(name);
        run.files.emplace(name, "s");
      }
    } else if (kind % 4 == 2 && !run.names.empty()) {
      const std::string repeated = run.names[in.byte() % run.names.size()];
      // Many copies of a large file only make the run slow.
      const auto file = run.files.find(repeated);
      const bool large = file != run.files.end() && file->second.size() > 4096;
      const unsigned times = in.range(1, large ? 4 : MAX_REPEATS);
      run.names.insert(run.names.end(), times, repeated);
    } else {
      run.names.push_back(word(in.text(16)));
    }
  }

  const uint8_t output_choice = in.byte();
  run.output = DEFAULT_OUTPUT;
  if (output_choice % 4 == 1) {
    const std::string chosen = word(in.text(40));
    if (plain_file_name(chosen)) run.output = chosen;
  } else if (output_choice % 4 >= 2 && !run.names.empty() && plain_file_name(run.names[0])) {
    if (output_choice % 4 == 2) {
      run.output = run.names[0];
    } else {
      run.output = LINK_NAME;
      run.link_target = run.names[0];
    }
  }
  if ((output_choice & 0x10) && !run.files.count(run.output) && run.link_target.empty())
    run.files[run.output] = OLD_OUTPUT;

  // Pictures, each for a resource no other picture gives (two options for
  // one resource are the option grouping's business, not the packaging's).
  const unsigned pictures = in.range(0, 2);
  for (unsigned i = 0; i < pictures; ++i) {
    const uint8_t kind = in.byte();
    PictureChoice picture{PictureKind::bitmap, "tAIB", 0, ""};
    if (kind % 3 == 0) {
      picture.kind = PictureKind::large_icon;
      picture.id = 1000;
    } else if (kind % 3 == 1) {
      picture.kind = PictureKind::small_icon;
      picture.id = 1001;
    } else {
      picture.type = BITMAP_TYPES[in.byte() % (sizeof BITMAP_TYPES / sizeof BITMAP_TYPES[0])];
      picture.id = IDS[in.byte() % 5];
    }
    switch ((kind >> 4) % 4) {
      case 0:
        picture.path = MISSING_NAME;
        break;
      case 1:
        picture.path = JUNK_NAME;
        break;
      case 2:
        picture.path = PICTURE_NAME;
        break;
      default:
        picture.path = run.output;
        break;
    }
    bool taken = false;
    for (const PictureChoice& other : run.pictures)
      taken = taken || (other.type == picture.type && other.id == picture.id);
    if (!taken) run.pictures.push_back(picture);
  }
  // The header options and the category come last, so that inputs made
  // before them describe the runs they did.
  const uint8_t header = in.byte();
  if (header & 1) run.category = word(in.text(18));
  if (header & 2) {
    // The bits a user may set: all but resource, stream, open and the reserved.
    constexpr uint16_t SETTABLE = 0x0F7E;
    run.attributes_set = in.u16() & SETTABLE;
    run.attributes_cleared = in.u16() & SETTABLE & ~run.attributes_set;
  }
  if (header & 4) run.version_number = in.u16();
  if (header & 8) run.modification_number = static_cast<uint32_t>(in.u16()) << 16 | in.u16();
  if (!run.files.count(PICTURE_NAME))
    run.files[PICTURE_NAME] =
        std::string(reinterpret_cast<const char*>(SMALL_PNG), sizeof SMALL_PNG);
  if (!run.files.count(JUNK_NAME)) run.files[JUNK_NAME] = "not a picture";
  return run;
}

// What the model expects: a failure message, or (empty message) these
// resources in this order.
struct Expected {
  std::string failure;
  std::vector<Resource> resources;
};

Expected expect(const Run& run) {
  Expected e;
  const bool application = !run.library;
  // A name as the file it stands for: the link is followed.
  auto resolved = [&run](const std::string& name) {
    return name == LINK_NAME && !run.link_target.empty() ? run.link_target : name;
  };
  const std::string output = resolved(run.output);
  std::string type;
  uint16_t id;
  // The inputs: the leading Lua sources, then the resource files.
  std::vector<std::string> inputs;
  for (size_t i = 0; i < run.names.size() && run.names[i].find(".lua") != std::string::npos; ++i)
    inputs.push_back(run.names[i]);
  for (const std::string& name : run.names)
    if (name.find(".bin") != std::string::npos && valid_resource_name(name, &type, &id))
      inputs.push_back(name);
  for (const PictureChoice& picture : run.pictures) inputs.push_back(picture.path);
  for (const std::string& input : inputs) {
    if (resolved(input) == output && run.files.count(output)) {
      e.failure =
          "Output file \"" + run.output + "\" is the same file as the input \"" + input + "\"";
      return e;
    }
  }
  auto add = [&e](const std::string& type, uint16_t id, const std::string& data) {
    if (e.resources.size() >= MAX_ENTRIES) {
      e.failure = "Too many resources: a database holds at most 1024";
      return false;
    }
    e.resources.push_back({type, id, data});
    return true;
  };
  auto bytes = [](const unsigned char* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
  };
  if (application) {
    add("code", 0, bytes(template_code0, TEMPLATE_CODE0_SIZE));
    add("code", 1, bytes(template_code1, TEMPLATE_CODE1_SIZE));
    add("data", 0, bytes(template_data0, TEMPLATE_DATA0_SIZE));
    add("pref", 0, bytes(template_pref0, TEMPLATE_PREF0_SIZE));
  }
  add("LuaP", 1, run.chunk);
  if (run.category.size() > 15) {
    e.failure = "Category name \"" + run.category +
                "\" of -category is too long: " + std::to_string(run.category.size()) +
                " bytes; Palm OS holds at most 15 in a category name";
    return e;
  }
  add("tver", 1, run.version + std::string(1, '\0'));
  // Who gave each resource the user may give again.
  std::map<std::pair<std::string, uint16_t>, std::string> origins{{{"tver", 1}, "-ver"}};
  if (application && run.hide_title) {
    add("ScrT", 1, "\x01\x01\x01\x01");
    origins[{"ScrT", 1}] = "-nt";
  }
  if (application && !run.category.empty()) {
    add("taic", 1000, run.category + std::string(1, '\0'));
    origins[{"taic", 1000}] = "-category";
  }
  bool large_given = false, small_given = false;
  for (const std::string& name : run.names) {
    if (name.find(".bin") == std::string::npos) continue;
    if (!valid_resource_name(name, &type, &id)) {
      e.failure = "Invalid resource \"" + name + "\"";
      return e;
    }
    const auto file = run.files.find(name);
    if (file == run.files.end()) {
      e.failure = "Can not open resource \"" + name + "\": No such file or directory";
      return e;
    }
    const std::string& content = file->second;
    if (content.size() > READ_LIMIT) {
      e.failure = "Resource file \"" + name +
                  "\" is longer than 65536 bytes, the most a "
                  "resource holds";
      return e;
    }
    if (content.empty()) continue;
    for (const PictureChoice& picture : run.pictures) {
      if (picture.type == type && picture.id == id) {
        e.failure = "Picture \"" + picture.path + "\" and resource file \"" + name +
                    "\" both give resource \"" + type + "\" " + std::to_string(id);
        return e;
      }
    }
    const auto earlier = origins.find({type, id});
    if (earlier != origins.end()) {
      e.failure = "Resource \"" + type + "\" " + std::to_string(id) + " given twice, again by \"" +
                  name + "\", first by " + earlier->second;
      return e;
    }
    if (!add(type, id, content)) return e;
    origins[{type, id}] = "\"" + name + "\"";
    if (type == "tAIB" && id == 1000) large_given = true;
    if (type == "tAIB" && id == 1001) small_given = true;
  }
  for (const PictureChoice& picture : run.pictures) {
    const auto earlier = origins.find({picture.type, picture.id});
    if (earlier != origins.end()) {
      e.failure = "Resource \"" + picture.type + "\" " + std::to_string(picture.id) +
                  " given twice, again by \"" + picture.path + "\", first by " + earlier->second;
      return e;
    }
    const std::string file = resolved(picture.path);
    if (!run.files.count(file)) {
      e.failure = "Can not open picture \"" + picture.path + "\": No such file or directory";
      return e;
    }
    if (run.files.at(file).compare(0, 8, reinterpret_cast<const char*>(SMALL_PNG), 8) != 0) {
      e.failure = "Picture \"" + picture.path + "\" is not a PNG file";
      return e;
    }
    if (picture.kind == PictureKind::large_icon) {
      e.failure = "Picture \"" + picture.path +
                  "\" is 8x8: a large icon at standard density is 22x22 to 32x32";
      return e;
    }
    // The family's bytes are the encoder's business, checked by its own
    // fuzzer; here what matters is where the resource stands.
    PictureResource made{picture.kind, {}, picture.id};
    std::memcpy(made.type, picture.type.data(), 4);
    made.standard_path = picture.path.c_str();
    const std::vector<uint8_t> family = make_picture_family(made);
    if (!add(picture.type, picture.id, std::string(family.begin(), family.end()))) return e;
    if (picture.type == "tAIB" && picture.id == 1000) large_given = true;
    if (picture.type == "tAIB" && picture.id == 1001) small_given = true;
  }
  if (application && !large_given &&
      !add("tAIB", 1000, bytes(default_large_icon, DEFAULT_LARGE_ICON_SIZE)))
    return e;
  if (application && !small_given)
    add("tAIB", 1001, bytes(default_small_icon, DEFAULT_SMALL_ICON_SIZE));
  return e;
}

std::string describe(const Resource& r) {
  return r.type + " " + std::to_string(r.id) + " (" + std::to_string(r.data.size()) + " bytes)";
}

// The written database against the model.
std::string check_database(const Run& run, const Expected& e) {
  const std::string output = run.link_target.empty() ? run.output : run.link_target;
  PrcImage image;
  const std::string damage = prc_read_file(output, &image);
  if (!damage.empty()) return "the written database does not load: " + damage;
  const DatabaseHeader& header = image.header;
  if (header.name != run.db_name.substr(0, 31))
    return "the database name is \"" + header.name + "\"";
  const unsigned attributes = (0x0009u | run.attributes_set) & ~unsigned{run.attributes_cleared};
  if (header.attributes != attributes || header.version != run.version_number ||
      header.backed_up != 0 || header.modification_number != run.modification_number ||
      header.app_info != 0 || header.sort_info != 0 || header.seed != 0 ||
      header.created != header.modified)
    return "a header field is wrong";
  const std::string type(header.type, 4);
  if (type != (run.library ? "LuaL" : "appl")) return "the type is " + type;
  std::string creator = run.creator.substr(0, 4);
  creator.resize(4, ' ');
  if (std::string(header.creator, 4) != creator)
    return "the creator is " + std::string(header.creator, 4);
  if (image.entries.size() != e.resources.size())
    return std::to_string(image.entries.size()) + " entries instead of " +
           std::to_string(e.resources.size());
  for (size_t i = 0; i < e.resources.size(); ++i) {
    const PrcEntry& got = image.entries[i];
    const Resource& want = e.resources[i];
    if (got.type != want.type || got.id != want.id || got.data != want.data)
      return "entry " + std::to_string(i) + " is " + describe({got.type, got.id, got.data}) +
             " instead of " + describe(want);
  }
  return "";
}

}  // namespace

std::string check_package_input(const uint8_t* data, size_t size) {
  const Run run = decode(data, size);

  ScratchFolder scratch;
  for (const auto& [name, content] : run.files) {
    std::ofstream(name, std::ios::binary) << content;
  }
  if (!run.link_target.empty() && symlink(run.link_target.c_str(), LINK_NAME) != 0)
    return "cannot make the link";
  const auto before = snapshot();

  // The model reads the pictures it expects in the database, so it runs in
  // the folder too.
  report_fatal_seam = end_run;
  Expected expected;
  try {
    expected = expect(run);
  } catch (const RunEnded& ended) {
    report_fatal_seam = nullptr;
    return "the model could not make a picture's family: " + ended.message;
  }
  report_fatal_seam = nullptr;

  RunOptions options;
  options.build_library = run.library;
  options.hide_title = run.hide_title;
  options.out_path = run.output.c_str();
  options.db_name = run.db_name.c_str();
  options.creator_code = run.creator.c_str();
  options.version_text = run.version.c_str();
  options.launcher_category = run.category.empty() ? nullptr : run.category.c_str();
  options.attributes_set = run.attributes_set;
  options.attributes_cleared = run.attributes_cleared;
  options.database_version = run.version_number;
  options.modification_number = run.modification_number;
  for (const PictureChoice& picture : run.pictures) {
    PictureOption option{picture.kind, {}, picture.id, picture.path.c_str()};
    std::memcpy(option.type, picture.type.data(), 4);
    options.pictures.push_back(option);
  }
  std::vector<char*> words;
  for (const std::string& name : run.names) words.push_back(const_cast<char*>(name.c_str()));
  NameList names;
  names.names = words.data();
  names.count = static_cast<int>(words.size());

  static unsigned char chunk_buffer[READ_LIMIT];
  std::memcpy(chunk_buffer, run.chunk.data(), run.chunk.size());
  std::string failure;
  bool failed = false;
  report_fatal_seam = end_run;
  // Advice changes nothing in the database, and the command-line tests check
  // its text; printed, it would bury the fuzzer's own output.
  report_warning_seam = [](const std::string&) {};
  try {
    refuse_output_among_inputs(options, names);
    build_package(options, names, chunk_buffer, run.chunk.size());
  } catch (const RunEnded& ended) {
    failed = true;
    failure = ended.message;
  }
  report_fatal_seam = nullptr;
  report_warning_seam = nullptr;

  auto after = snapshot();
  if (failed || !expected.failure.empty()) {
    if (failure != expected.failure)
      return "the run ended with \"" + failure + "\" instead of \"" + expected.failure + "\"";
    if (after != before) return "a failed run changed the folder";
    return "";
  }
  const std::string fault = check_database(run, expected);
  if (!fault.empty()) return fault;
  // Besides the output, everything is as it was.
  const std::string output = run.link_target.empty() ? run.output : run.link_target;
  after.erase(output);
  auto others = before;
  others.erase(output);
  if (after != others) return "a run changed files besides its output";
  return "";
}

}  // namespace fuzz
