// Numbers as text (format_number, number_to_string) against the C
// library's "%.14g", which is how 5.0 writes them: the edges of the two
// forms (fixed and exponent), rounding at the fourteenth digit, the
// smallest and largest doubles, infinities, NaNs and -0, a fixed series
// of pseudo-random doubles of every exponent, and a locale whose decimal
// point is a comma, as os.setlocale may choose.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lua/vm/native.h"

namespace {

std::string printed(double n) {
  char text[64];
  std::snprintf(text, sizeof text, "%.14g", n);
  return text;
}

void expect_as_printed(double n) {
  char text[lua::vm::NUMBER_TEXT_SIZE];
  const size_t length = lua::vm::format_number(n, text);
  ASSERT_EQ(std::string(text, length), printed(n)) << std::hexfloat << n;
  ASSERT_EQ(lua::vm::number_to_string(n), printed(n)) << std::hexfloat << n;
}

TEST(NumberText, EdgesAsTheCLibraryPrintsThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    std::vector<double> numbers;
  } edges[] = {
      {"plain ones", {0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3.0, -2.0 / 3.0, 3.14159265358979}},
      {"where the exponent form starts below", {1e-4, 9.99999999999995e-5, 1e-5, 1.5e-5}},
      {"where it starts above",
       {1e13, 99999999999999.0, 99999999999999.5, 1e14, 123456789012345.0, 1e15}},
      {"halves at the last digit", {0.5, 2.5, 1234567890123.45, 12345678901234.5}},
      {"the ends of the range",
       {1e100, -1e-100, 1e308, 5e-324, 2.2250738585072014e-308, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), std::numeric_limits<double>::denorm_min()}},
      {"no numbers", {inf, -inf, std::nan(""), -std::nan("")}},
      {"whole numbers at the edges of integers",
       {4294967296.0, 2147483647.0, -2147483648.0, 9007199254740993.0}},
  };
  for (const auto& edge : edges) {
    SCOPED_TRACE(edge.what);
    for (double n : edge.numbers) expect_as_printed(n);
  }
}

TEST(NumberText, PseudoRandomDoublesAsTheCLibraryPrintsThem) {
  std::mt19937_64 random(20270103);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    expect_as_printed(any);
    // Decimal fractions and whole numbers, as programs make them.
    expect_as_printed(static_cast<double>(random() % 100000000) /
                      std::pow(10.0, static_cast<double>(random() % 24)));
    expect_as_printed(static_cast<double>(static_cast<int64_t>(random() >> (random() % 64))));
    expect_as_printed(static_cast<double>(random() % 2000000) * 0.5);
  }
}

// The locale is made with localedef in a folder of the test's own, which
// LOCPATH then names.
TEST(NumberText, UnderACommaLocaleAsTheCLibraryPrintsThem) {
  char folder[] = "/tmp/number_text.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string make =
      std::string("localedef -i de_DE -f UTF-8 ") + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "localedef could not make de_DE.UTF-8 (Debian packages libc-bin and locales)";
  }
  setenv("LOCPATH", folder, 1);
  const bool chosen = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  const std::string half = printed(1.5);
  for (double n : {1.5, -0.25, 1.0 / 3.0, 1e-5, 1e100, 123456.789, 0.0}) expect_as_printed(n);
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(half, "1,5");
}

}  // namespace
