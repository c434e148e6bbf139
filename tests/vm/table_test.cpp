// Tables on their own: what a raw get finds after any mix of insertions and
// removals, what next visits (every live key once, also when keys are
// removed during the walk), the array part's sizing rule, and the errors
// of a nil or NaN key and of a key that is not there.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>

#include "lua/load.h"
#include "lua/vm/machine.h"

namespace {

using namespace lua::vm;

class TableTest : public ::testing::Test {
 protected:
  lua::StateGuard compiler;
  Machine m{compiler.get()};

  // A key of the model as a machine value: numbers, strings and booleans.
  Value key(const std::string& k) {
    if (k == "true") return Value::boolean(true);
    if (k == "false") return Value::boolean(false);
    if (k[0] == '#') return Value::number(std::stod(k.substr(1)));
    return Value(m.intern(k));
  }
  std::string error_of(void (*f)(Machine&, Table*), Table* t) {
    try {
      f(m, t);
    } catch (const LuaThrow&) {
      return std::string(m.error_value.string()->view());
    }
    return "";
  }
};

// A name with a prefix, built without operator+ (which GCC 12 warns about
// wrongly at -O2).
std::string tagged(const char* prefix, const std::string& text) {
  std::string out(prefix);
  out.append(text);
  return out;
}

// Walks t with next and returns the keys seen, failing on a repeat.
std::multiset<std::string> walk(Machine& m, Table* t, std::map<std::string, std::string>& names) {
  std::multiset<std::string> seen;
  Value k, v;
  while (t->next(m, k, v)) {
    std::string name;
    if (k.is_number()) name = tagged("#", number_to_string(k.number_value()));
    else if (k.is_string())
      name = std::string(k.string()->view());
    else
      name = k.u.b ? "true" : "false";
    seen.insert(names.count(name) ? names[name] : name);
  }
  return seen;
}

TEST_F(TableTest, RandomMixesAgreeWithAModel) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 random(seed);
    Table* t = m.new_table(0, 0);
    std::map<std::string, double> model;
    std::map<std::string, std::string> names;  // how walk names a number key
    for (int step = 0; step < 4000; ++step) {
      std::string k;
      switch (random() % 4) {
        case 0:
          k = tagged("#", std::to_string(1 + random() % 64));
          break;
        case 1:
          k = tagged("#", std::to_string(static_cast<int>(random() % 1000) - 500)).append(".5");
          break;
        case 2:
          k = tagged("s", std::to_string(random() % 200));
          break;
        default:
          k = random() % 2 ? "true" : "false";
          break;
      }
      const Value kv = key(k);
      if (kv.is_number()) names[tagged("#", number_to_string(kv.number_value()))] = k;
      if (random() % 3 == 0) {
        t->set(m, kv, Value());
        model.erase(k);
      } else {
        t->set(m, kv, Value::number(step));
        model[k] = step;
      }
    }
    for (const auto& [k, v] : model) EXPECT_EQ(t->get(key(k)).number_value(), v) << k;
    std::multiset<std::string> expected;
    for (const auto& entry : model) expected.insert(entry.first);
    EXPECT_EQ(walk(m, t, names), expected) << "seed " << seed;
  }
}

TEST_F(TableTest, KeysRemovedDuringTheWalkDoNotStopIt) {
  Table* t = m.new_table(0, 0);
  for (int i = 0; i < 100; ++i)
    t->set(m, Value(m.intern(tagged("k", std::to_string(i)))), Value::number(i));
  for (int i = 1; i <= 50; ++i) t->set_int(m, i, Value::number(i));
  int visited = 0;
  Value k, v;
  while (t->next(m, k, v)) {
    ++visited;
    t->set(m, k, Value());  // as `for k in pairs(t) do t[k] = nil end` does
  }
  EXPECT_EQ(visited, 150);
  Value first;
  EXPECT_FALSE(t->next(m, first, v));
}

TEST_F(TableTest, ArrayPartHoldsMoreThanHalfOfItsSlots) {
  struct Row {
    int count;
    int array_size;
  };
  // Keys 1..count set in order into an empty table.
  for (const Row& row : {Row{1, 1}, Row{2, 2}, Row{3, 4}, Row{5, 8}, Row{9, 16}, Row{100, 128}}) {
    Table* t = m.new_table(0, 0);
    for (int i = 1; i <= row.count; ++i) t->set_int(m, i, Value::number(i));
    EXPECT_EQ(t->array_size(), row.array_size) << row.count << " keys";
  }
  // Sparse keys stay in the hash part.
  Table* sparse = m.new_table(0, 0);
  for (int i = 1; i <= 8; ++i) sparse->set_int(m, i * 1000, Value::number(i));
  EXPECT_EQ(sparse->array_size(), 0);
}

TEST_F(TableTest, BadKeysAreErrors) {
  Table* t = m.new_table(0, 0);
  EXPECT_EQ(error_of([](Machine& m, Table* t) { t->set(m, Value(), Value::number(1)); }, t),
            "table index is nil");
  EXPECT_EQ(
      error_of([](Machine& m, Table* t) { t->set(m, Value::number(NAN), Value::number(1)); }, t),
      "table index is NaN");
  EXPECT_EQ(error_of(
                [](Machine& m, Table* t) {
                  Value k(m.intern("absent")), v;
                  t->next(m, k, v);
                },
                t),
            "invalid key for `next'");
}

}  // namespace
