// table.sort's ordering on plain arrays: sorted permutations for consistent
// order functions, the arrangement ties and inconsistent order functions
// leave (taken from the reference interpreter's output), and the error for
// an order function that runs a scan off the range.
#include "lua/lib/table_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

struct InvalidOrder : std::runtime_error {
  InvalidOrder() : std::runtime_error("invalid order function for sorting") {}
};

// A 1-based array of numbers; a read outside 1..n gives NaN, as a read of a
// missing element gives nil.
struct ArrayAccess {
  std::vector<double> items;
  std::function<bool(double, double)> order;
  double slots[3] = {0, 0, 0};
  std::vector<int> reads;  // every index read, in order

  ArrayAccess(std::vector<double> array, std::function<bool(double, double)> less_than)
      : items(std::move(array)), order(std::move(less_than)) {}

  void load(int slot, int index) {
    reads.push_back(index);
    bool inside = index >= 1 && index <= static_cast<int>(items.size());
    slots[slot] = inside ? items[index - 1] : NAN;
  }
  void store(int index, int slot) { items.at(index - 1) = slots[slot]; }
  bool less(int a, int b) { return order(slots[a], slots[b]); }
  [[noreturn]] void invalid_order() { throw InvalidOrder(); }
};

std::vector<double> sorted_by(std::vector<double> items,
                              std::function<bool(double, double)> order) {
  ArrayAccess access{std::move(items), std::move(order)};
  lua::lib::sort_positions(access, 1, static_cast<int>(access.items.size()));
  return access.items;
}

bool by_value(double a, double b) { return a < b; }
bool by_mod3(double a, double b) { return std::fmod(a, 3) < std::fmod(b, 3); }

TEST(TableSort, ConsistentOrdersGiveSortedPermutations) {
  std::mt19937 random(7);
  for (int size : {0, 1, 2, 3, 4, 5, 7, 8, 16, 31, 100, 1000}) {
    for (int spread : {3, 1000}) {  // many ties, few ties
      std::vector<double> items(size);
      for (double& x : items) x = static_cast<double>(random() % spread);
      std::vector<double> expected = items;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(sorted_by(items, by_value), expected) << size << " items below " << spread;
      std::vector<double> descending = expected;
      std::reverse(descending.begin(), descending.end());
      EXPECT_EQ(sorted_by(items, std::greater<double>()), descending) << size;
    }
  }
}

TEST(TableSort, PresortedAndReversedInputs) {
  std::vector<double> up(500), down(500);
  for (int i = 0; i < 500; ++i) {
    up[i] = i;
    down[i] = 500 - i;
  }
  std::vector<double> expected = down;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_by(up, by_value), up);
  EXPECT_EQ(sorted_by(down, by_value), expected);
}

// The arrangements the reference leaves where the order has ties or is not
// a strict order.
struct TieCase {
  const char* name;
  std::vector<double> input;
  bool (*order)(double, double);
  std::vector<double> expected;
};

TEST(TableSort, TiesAndInconsistentOrdersAsTheReferenceLeavesThem) {
  const TieCase cases[] = {
      {"five, keyed by mod 3", {2.56, 20, 2.56, 2.56, 98}, by_mod3, {98, 20, 2.56, 2.56, 2.56}},
      {"eight, keyed by mod 3",
       {6, 2, 64, -0.93, 4, -3.89, 3.19, 2},
       by_mod3,
       {-0.93, -3.89, 6, 3.19, 4, 64, 2, 2}},
      {"less or equal on a reversed run",
       {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
       [](double a, double b) { return a <= b; },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const TieCase& c : cases) EXPECT_EQ(sorted_by(c.input, c.order), c.expected) << c.name;
}

TEST(TableSort, AlwaysTrueOrderRunsOffTheRange) {
  auto always = [](double, double) { return true; };
  // Up to three elements there is no scan, so nothing to detect.
  for (int size : {1, 2, 3})
    EXPECT_NO_THROW(sorted_by(std::vector<double>(size, 1.0), always)) << size;
  for (int size : {4, 5, 20}) {
    ArrayAccess access{std::vector<double>(size, 1.0), always};
    EXPECT_THROW(lua::lib::sort_positions(access, 1, size), InvalidOrder) << size;
    // The scan read one element past the range before it gave up.
    EXPECT_NE(std::find(access.reads.begin(), access.reads.end(), size + 1), access.reads.end())
        << size;
  }
}

TEST(TableSort, NeverReadsOutsideTheRangeForAStrictOrder) {
  std::mt19937 random(11);
  std::vector<double> items(300);
  for (double& x : items) x = static_cast<double>(random() % 10);
  ArrayAccess access{items, by_value};
  lua::lib::sort_positions(access, 1, 300);
  for (int index : access.reads) {
    EXPECT_GE(index, 1);
    EXPECT_LE(index, 300);
  }
}

}  // namespace
