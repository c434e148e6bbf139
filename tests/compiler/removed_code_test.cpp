// Code taken away whose first instruction is a jump that heads a long list
// of pending jumps: a while condition such as `false and c1 and ... and cN`
// is compiled, taken away and compiled again behind the loop body, and the
// body's first statement takes the same pcs, starting with a jump of its own.
// A shortcut into the condition's list left behind would send the body's
// list into the middle of other code. Each case's listing must be the one in
// removed_code_listings.txt; the terms after the head are 8 (the longest
// list that gets no shortcut), 9 (the shortest that gets one) and 20.
//
// DREL2C_WRITE_LISTINGS=FILE also writes the listings of the build at hand
// to FILE (for a new case; review each listing before it goes in).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "listing/listing.h"
#include "tests/compiler/compile_support.h"

namespace {

// head glue c1 glue c2 ... glue cn
std::string chain(const std::string& head, const std::string& glue, int n) {
  std::string out = head;
  for (int i = 1; i <= n; ++i) out += glue + "c" + std::to_string(i);
  return out;
}

struct Shape {
  const char* name;
  std::string (*condition)(int n);  // the while condition, taken away
  std::string (*body)(int n);       // whose first jump takes the condition's first pc
};

const Shape SHAPES[] = {
    {"while_false_and", [](int n) { return chain("false", " and ", n); },
     [](int n) { return "x = " + chain("false", " and ", n); }},
    {"if_false_and", [](int n) { return chain("false", " and ", n); },
     [](int n) { return "if " + chain("false", " and ", n) + " then y = 1 end"; }},
    {"repeat_until_true_or", [](int n) { return chain("true", " or ", n); },
     [](int n) { return "repeat until " + chain("true", " or ", n); }},
};
const int TERMS[] = {8, 9, 20};

struct RemovedCodeCase {
  std::string name;
  std::string source;
};
void PrintTo(const RemovedCodeCase& c, std::ostream* out) { *out << c.name; }

std::vector<RemovedCodeCase> all_cases() {
  std::vector<RemovedCodeCase> cases;
  for (const Shape& shape : SHAPES) {
    for (int n : TERMS) {
      const std::string loop = "while " + shape.condition(n) + " do " + shape.body(n);
      const std::string suffix = "_" + std::to_string(n);
      cases.push_back({shape.name + suffix, loop + " end\n"});
      // In a loop, with a break that joins the while's own list of exits.
      cases.push_back({std::string(shape.name) + "_nested" + suffix,
                       "for i = 1, 2 do " + loop + " break end end\n"});
    }
  }
  return cases;
}

// The listing of f as -l prints it, its address left out.
std::string listing_without_addresses(const Proto* f) {
  std::string text = listing_of(f);
  // " at 0x...": the function's address, another in every run.
  for (size_t at; (at = text.find(" at 0x")) != std::string::npos;) {
    const size_t end = text.find(')', at);
    text.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return text;
}

// Writes every case's listing to path, in the form expected_listings reads.
void write_listings(const char* path) {
  std::ofstream out(path, std::ios::binary);
  for (const RemovedCodeCase& c : all_cases()) {
    Compiler compiler;
    const CompileResult r = compiler.compile(c.source);
    out << "== " << c.name << "\n"
        << c.source << (r.status == 0 ? listing_without_addresses(r.main) : r.message + "\n");
  }
}

// The expected listings by case name: "== name" lines, each followed by the
// case's source and its listing.
std::map<std::string, std::string> expected_listings() {
  if (const char* path = std::getenv("DREL2C_WRITE_LISTINGS")) write_listings(path);
  std::ifstream in(DREL2C_REMOVED_CODE_LISTINGS, std::ios::binary);
  std::map<std::string, std::string> listings;
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) {
      name = line.substr(3);
      listings[name];
    } else if (!name.empty()) {
      listings[name] += line + "\n";
    }
  }
  return listings;
}

class RemovedCode : public ::testing::TestWithParam<RemovedCodeCase> {};

TEST_P(RemovedCode, ListingAsExpected) {
  const RemovedCodeCase& c = GetParam();
  Compiler compiler;
  const CompileResult r = compiler.compile(c.source);
  ASSERT_EQ(r.status, 0) << r.message;
  static const std::map<std::string, std::string> expected = expected_listings();
  const auto found = expected.find(c.name);
  ASSERT_NE(found, expected.end())
      << "no listing for " << c.name << " in " << DREL2C_REMOVED_CODE_LISTINGS;
  EXPECT_EQ(c.source + listing_without_addresses(r.main), found->second) << c.source;
}

INSTANTIATE_TEST_SUITE_P(HeadedByAJump, RemovedCode, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<RemovedCodeCase>& info) {
                           return info.param.name;
                         });

}  // namespace
