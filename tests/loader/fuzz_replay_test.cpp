// Replays the fuzzers' seed corpora and every input that once found a fault
// (fuzz/regressions/) through the same checks the fuzzers make.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>

#include "load_support.h"
#include "targets.h"

namespace {

const std::string FUZZ = FUZZ_DIR;

using Check = std::string (*)(const uint8_t*, size_t);

// Runs every file of the folders through the check; returns how many ran.
int replay(const std::vector<std::string>& folders, Check check) {
  int inputs = 0;
  for (const std::string& folder : folders) {
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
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
  EXPECT_GT(replay({FUZZ + "/corpus/loader", FUZZ + "/regressions/loader"},
                   fuzz::check_loader_input),
            20);
}

TEST(FuzzReplay, ParserInputs) {
  EXPECT_GT(replay({FUZZ + "/corpus/parser", FUZZ + "/regressions/parser"},
                   fuzz::check_parser_input),
            20);
}

}  // namespace
