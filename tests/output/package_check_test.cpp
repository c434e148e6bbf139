// The packaging fuzzer's check, run on chosen runs, on a fixed series of
// pseudo-random inputs and on every input that once found a fault
// (fuzz/regressions/package/), in the plain and the sanitizer build alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/targets.h"

namespace {

// Builds a fuzz input in the order the check reads it.
class Input {
 public:
  Input(uint8_t flags, unsigned names) {
    byte(flags);
    text("Hello");  // database name
    text("Hllo");   // creator
    text("2.0");    // version
    text("CHUNK");  // chunk
    range_value(names);
  }
  // A resource file named from the check's lists of types and ids
  // (types: 0 tAIB, 2 Tdat; ids: 0 1000, 1 1001, 3 1), with this content.
  Input& resource(uint8_t type, uint8_t id, const std::string& content) {
    byte(0x00);
    name(type, id);
    text(content);
    return *this;
  }
  Input& large_resource(uint8_t type, uint8_t id, unsigned length) {
    byte(0x80);
    name(type, id);
    range_value(length);
    byte('z');
    return *this;
  }
  Input& missing_resource(uint8_t type, uint8_t id) {
    byte(0x40);
    name(type, id);
    return *this;
  }
  Input& repeat(uint8_t index, unsigned times) {
    byte(0x02);
    byte(index);
    range_value(times - 1);
    return *this;
  }
  // Small files of one type with ids from first on.
  Input& series(uint8_t type, uint16_t first, unsigned length) {
    byte(0x82);
    byte(type);
    byte(static_cast<uint8_t>(first >> 8));
    byte(static_cast<uint8_t>(first));
    range_value(length - 1);
    return *this;
  }
  Input& plain(const std::string& word) {
    byte(0x03);
    text(word);
    return *this;
  }
  // 0: the default, 2: the first name, 3: a link to the first name; 0x10:
  // an old file stands there. Then the pictures, each a kind (0 large icon,
  // 1 small icon, 2 bitmap Tbmp 0) and a file (0 missing, 1 not a PNG, 2 an
  // 8x8 PNG, 3 the output).
  std::string output(uint8_t choice, const std::vector<std::pair<int, int>>& pictures = {}) {
    byte(choice);
    range_value(static_cast<unsigned>(pictures.size()));
    for (const auto& [kind, file] : pictures) {
      int code = 0;
      while (code % 3 != kind || (code >> 4) % 4 != file) ++code;
      byte(static_cast<uint8_t>(code));
      if (kind == 2) {
        byte(0);  // Tbmp
        byte(2);  // id 0
      }
    }
    return bytes_;
  }

 private:
  void byte(uint8_t b) { bytes_ += static_cast<char>(b); }
  void text(const std::string& s) {
    byte(static_cast<uint8_t>(s.size()));
    bytes_ += s;
  }
  void range_value(unsigned value) {
    byte(static_cast<uint8_t>(value >> 16));
    byte(static_cast<uint8_t>(value >> 8));
    byte(static_cast<uint8_t>(value));
  }
  void name(uint8_t type, uint8_t id) {
    byte(0x01);  // a type and an id from the lists, lower-case digits
    byte(type);
    byte(id);
  }
  std::string bytes_;
};

// What follows the pictures: the header options. which: 1 a category, 2
// attributes to set and to clear, 4 a version, 8 a modification number.
std::string header_options(uint8_t which, const std::string& category, uint16_t set = 0,
                           uint16_t cleared = 0, uint16_t version = 0, uint32_t number = 0) {
  std::string bytes(1, static_cast<char>(which));
  auto u16 = [&bytes](uint16_t v) {
    bytes += static_cast<char>(v >> 8);
    bytes += static_cast<char>(v & 0xFF);
  };
  if (which & 1) bytes += static_cast<char>(category.size()) + category;
  if (which & 2) {
    u16(set);
    u16(cleared);
  }
  if (which & 4) u16(version);
  if (which & 8) {
    u16(static_cast<uint16_t>(number >> 16));
    u16(static_cast<uint16_t>(number));
  }
  return bytes;
}

std::string check(const std::string& input) {
  return fuzz::check_package_input(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(PackageCheck, ChosenRuns) {
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"an application with its own large icon",
       Input(0, 2).resource(2, 3, "data").resource(0, 0, "icon").output(0)},
      {"a library without title", Input(3, 1).resource(0, 1, "small").output(0x10)},
      {"a resource file of the largest size", Input(0, 1).large_resource(2, 3, 65536).output(0)},
      {"a resource file too large", Input(0, 1).large_resource(2, 3, 65537).output(0x10)},
      {"an empty resource file", Input(0, 1).resource(0, 0, "").output(0)},
      {"the output is a resource file", Input(0, 1).resource(2, 3, "data").output(2)},
      {"the output links to a resource file", Input(0, 1).resource(2, 3, "data").output(3)},
      {"the output links to a file not there yet", Input(0, 1).plain("later.prc").output(3)},
      {"a resource file given twice", Input(1, 2).resource(2, 3, "x").repeat(0, 1).output(0x10)},
      {"a resource that the tool adds itself", Input(0, 1).resource(1, 3, "9.9").output(0x10)},
      {"too many resources", Input(1, 1).series(2, 0, 1100).output(0x10)},
      {"as many resources as fit", Input(1, 1).series(2, 0, 1022).output(0)},
      {"a missing resource file", Input(0, 1).missing_resource(2, 3).output(0x10)},
      {"an invalid resource name", Input(0, 2).plain("notes.txt").plain("bad.bin").output(0x10)},
      {"a small icon from a picture", Input(0, 0).output(0x10, {{1, 2}})},
      {"a bitmap from a picture in a library", Input(1, 0).output(0, {{2, 2}, {1, 2}})},
      {"a picture too small for a large icon", Input(0, 0).output(0x10, {{0, 2}})},
      {"a picture that is no PNG file", Input(0, 0).output(0x10, {{1, 1}})},
      {"a missing picture", Input(0, 0).output(0x10, {{2, 0}})},
      {"the output is a picture", Input(0, 0).output(0x10, {{2, 3}})},
      {"a picture and a resource file for one resource",
       Input(0, 1).resource(0, 1, "small").output(0x10, {{1, 2}})},
      {"a launcher category", Input(2, 0).output(0) + header_options(1, "Games")},
      {"the longest category", Input(0, 0).output(0) + header_options(1, "Fifteen letters")},
      {"a category too long", Input(0, 0).output(0x10) + header_options(1, "Sixteen letters!")},
      {"a category in a library", Input(1, 0).output(0) + header_options(1, "Games")},
      {"a category and a taic file",
       Input(0, 1).resource(11, 0, "Other").output(0x10) + header_options(1, "Games")},
      {"attributes, version and modification number",
       Input(1, 0).output(0) + header_options(14, "", 0x0841, 0x0008, 7, 0x89ABCDEF)},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.input), "") << c.what;
}

TEST(PackageCheck, PseudoRandomRuns) {
  std::mt19937 random(20261221);
  for (int i = 0; i < 300; ++i) {
    std::string input(random() % 400, '\0');
    for (char& c : input) c = static_cast<char>(random());
    EXPECT_EQ(check(input), "") << "input " << i;
  }
}

// The fuzzer's seeds (fuzz/seeds/package/, runs of the kinds above) and
// every input that once found a fault.
TEST(PackageCheck, SeedAndRegressionInputs) {
  int inputs = 0;
  for (const char* set : {"/seeds/package", "/regressions/package"}) {
    const std::filesystem::path folder = std::string(FUZZ_DIR) + set;
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string input((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      EXPECT_EQ(check(input), "") << entry.path();
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
