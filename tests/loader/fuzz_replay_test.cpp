// Replays the fuzzers' seeds (the reference vectors' inputs, the PNG files of the
// example and the docs, the bitmap examples, the databases of fuzz/seeds/info,
// for -info and for -extract)
// and every input that once found a fault
// (fuzz/regressions/) through the checks the fuzzers make.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>

#include "tests/loader/load_support.h"
#include "fuzz/targets.h"

namespace {

const std::string FUZZ = FUZZ_DIR;
const std::string VECTORS = VECTORS_DIR;
const std::string REPO = REPO_DIR;

struct Inputs {
  std::string folder;
  std::string extension;  // empty: every file
};

using Check = std::string (*)(const uint8_t*, size_t);

// Runs every file of the folders through the check; returns how many ran.
int replay(const std::vector<Inputs>& sets, Check check) {
  int inputs = 0;
  for (const Inputs& set : sets) {
    if (!std::filesystem::exists(set.folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(set.folder)) {
      if (!entry.is_regular_file()) continue;
      if (!set.extension.empty() && entry.path().extension() != set.extension) continue;
      const std::string bytes = chunk_test::read_file(entry.path().string());
      std::string fault;
      {
        chunk_test::QuietStdout quiet;
        fault = check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      }
      EXPECT_EQ(fault, "") << entry.path();
      ++inputs;
    }
  }
  return inputs;
}

TEST(FuzzReplay, LoaderInputs) {
  EXPECT_GT(replay({{VECTORS + "/load", ".lua"},
                    {VECTORS + "/expect", ".chunk"},
                    {FUZZ + "/regressions/loader", ""}},
                   fuzz::check_loader_input),
            20);
}

TEST(FuzzReplay, ParserInputs) {
  EXPECT_GT(replay({{VECTORS + "/src", ".lua"},
                    {VECTORS + "/gen", ".lua"},
                    {VECTORS + "/errsrc", ".lua"},
                    {FUZZ + "/regressions/parser", ""}},
                   fuzz::check_parser_input),
            20);
}

TEST(FuzzReplay, PictureInputs) {
  EXPECT_GT(replay({{REPO + "/examples/hello", ".png"},
                    {REPO + "/docs/icons", ".png"},
                    {REPO + "/docs/pictures", ".png"},
                    {FUZZ + "/regressions/picture", ""}},
                   fuzz::check_picture_input),
            5);
}

TEST(FuzzReplay, BitmapInputs) {
  EXPECT_GT(replay({{REPO + "/tests/pictures/bitmap_examples", ".bin"},
                    {FUZZ + "/regressions/bitmap", ""}},
                   fuzz::check_bitmap_input),
            10);
}

TEST(FuzzReplay, InfoInputs) {
  EXPECT_GT(replay({{FUZZ + "/seeds/info", ""}, {FUZZ + "/regressions/info", ""}},
                   fuzz::check_info_input),
            4);
}

TEST(FuzzReplay, ExtractInputs) {
  EXPECT_GT(replay({{FUZZ + "/seeds/info", ""}, {FUZZ + "/regressions/extract", ""}},
                   fuzz::check_extract_input),
            5);
}

}  // namespace
