// Sources compiled from bytes in memory (loadstring, a chunk kept in a
// database): the compiler reads exactly the bytes it is given, across as
// many fillings of its buffer as they take, and never what lies after them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "lua/load.h"

namespace {

struct MemoryCase {
  const char* name;
  std::string bytes;
  size_t size;    // how many of the bytes the compiler is given
  double number;  // the constant `return N' must give
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.name; }

// A source whose numeral starts at `at`, so that it can be made to straddle
// the end of one filling of the reader's buffer.
std::string numeral_at(size_t at, const std::string& numeral) {
  std::string text = "return";
  text.append(at - text.size(), ' ');
  return text + numeral;
}

MemoryCase whole(const char* name, const std::string& bytes, double number) {
  return {name, bytes, bytes.size(), number};
}

class MemoryInputTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryInputTest, ReturnsTheNumeralOfTheGivenBytes) {
  const MemoryCase& c = GetParam();
  lua::StateGuard state;
  const lua::LoadResult r = lua::load_bytes(state.get(), c.bytes.data(), c.size, "=memory");
  ASSERT_EQ(r.status, 0) << r.message;
  ASSERT_EQ(r.f->sizek, 1);
  EXPECT_EQ(r.f->k[0].value.n, c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryInputTest,
    ::testing::Values(
        MemoryCase{"bytes_after_the_given_ones_are_not_read", "return 15", 8, 1},
        MemoryCase{"a_digit_after_the_end_in_a_longer_buffer", numeral_at(16380, "1234") + "5",
                   16384, 1234},
        whole("numeral_across_the_first_filling", numeral_at(16382, "123456"), 123456),
        whole("numeral_at_the_start_of_the_second_filling", numeral_at(16384, "42"), 42),
        whole("several_fillings", numeral_at(70000, "7.5"), 7.5)),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

TEST(MemoryInput, NoBytesAreAnEmptyChunk) {
  lua::StateGuard state;
  const lua::LoadResult r = lua::load_bytes(state.get(), nullptr, 0, "=memory");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.f->sizek, 0);
  EXPECT_EQ(r.f->sizecode, 1);
}

}  // namespace
