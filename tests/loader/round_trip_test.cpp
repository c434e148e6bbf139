// Every chunk the reference compiler wrote loads, passes the code check, and
// dumps again to exactly its own bytes; the precompiled inputs of the load
// vectors dump as the reference dumped them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/loader/load_support.h"

using namespace chunk_test;

namespace {

const std::string VECTORS = VECTORS_DIR;

TEST(LoaderRoundTrip, EveryReferenceChunkDumpsToItsOwnBytes) {
  int chunks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VECTORS + "/expect")) {
    if (entry.path().extension() != ".chunk") continue;
    const std::string bytes = read_file(entry.path().string());
    lua::StateGuard state;
    const LoadOutcome outcome = load_bytes(state.get(), bytes);
    ASSERT_NE(outcome.f, nullptr) << entry.path() << ": " << outcome.message;
    EXPECT_TRUE(dump_bytes(state.get(), outcome.f) == bytes) << entry.path();
    ++chunks;
  }
  EXPECT_GT(chunks, 100);
}

TEST(LoaderRoundTrip, PrecompiledInputsDumpAsTheReferenceDid) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"pre_debug.lua", "pre_debug.lua"},           {"pre_stripped.lua", "pre_stripped.lua"},
      {"no_source_name.lua", "no_source_name.lua"}, {"pre_bigendian.lua", "pre_debug.lua"},
      {"trailing_bytes.lua", "pre_debug.lua"},
  };
  for (const auto& c : cases) {
    lua::StateGuard state;
    const LoadOutcome outcome = load_bytes(state.get(), read_file(VECTORS + "/load/" + c.input));
    ASSERT_NE(outcome.f, nullptr) << c.input << ": " << outcome.message;
    EXPECT_TRUE(dump_bytes(state.get(), outcome.f) == read_file(VECTORS + "/load/" + c.expected))
        << c.input;
  }
}

}  // namespace
