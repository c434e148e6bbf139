// The machine's string table on texts that 5.0's string hash cannot tell
// apart: texts of one length that differ only in bytes the hash does not
// read. Each must stay one string of its own, found again after the table
// has grown and after a collection, and all of them must keep the one hash
// that decides a string key's place in a table (so the order of pairs).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lua/load.h"
#include "lua/vm/machine.h"

namespace {

using namespace lua::vm;

// A text of `length` bytes, and places in it that 5.0's hash skips: of a
// text of 32 bytes or more it reads the bytes at length-1, length-1-step,
// ... with step = length / 32 + 1, so the byte just before the last one
// (and, with step 2, every other byte) is never read.
struct Family {
  const char* name;
  std::string base;
  std::vector<size_t> skipped;  // places whose bytes are varied
};

std::string filled(size_t length, char fill) {
  std::string text(length, fill);
  for (size_t i = 0; i < length; i += 7) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

std::vector<Family> families() {
  const std::string line = "a line of standard input, number 123456";  // 39 bytes, step 2
  return {
      {"numbered lines", line, {line.size() - 2, line.size() - 4, line.size() - 6}},
      {"32 bytes, the shortest the hash samples", filled(32, '.'), {0, 14, 30}},
      // step 10: the bytes read are at 299, 289, ..., 9.
      {"300 bytes, varied in the first, the middle and the last 128",
       filled(300, '-'),
       {5, 150, 297}},
      // step 3126: the bytes read are at 99999, 96873, ...
      {"100,000 bytes, varied in the middle", filled(100000, '='), {50000, 50002}},
  };
}

// Every text of the family: each varied place takes each of ten bytes.
std::vector<std::string> members(const Family& f) {
  std::vector<std::string> texts{f.base};
  for (size_t place : f.skipped) {
    std::vector<std::string> more;
    for (const std::string& t : texts)
      for (char c = '0'; c <= '9'; ++c) {
        std::string varied = t;
        varied[place] = c;
        more.push_back(varied);
      }
    texts.swap(more);
  }
  return texts;
}

class StringTable : public ::testing::Test {
 protected:
  lua::StateGuard compiler;
  Machine m{compiler.get()};

  // A table in the registry that keeps its keys through collections.
  Table* kept() {
    Table* t = m.new_table(0, 0);
    m.registry->set(m, Value(m.intern("string table test")), Value(t));
    return t;
  }
};

TEST_F(StringTable, TextsTheHashCannotTellApartStayOneStringEach) {
  for (const Family& f : families()) {
    SCOPED_TRACE(f.name);
    Table* keep = kept();
    const std::vector<std::string> texts = members(f);
    std::vector<String*> made;
    std::set<String*> distinct;
    for (const std::string& t : texts) {
      String* s = m.intern(t);
      keep->set(m, Value(s), Value::boolean(true));
      made.push_back(s);
      distinct.insert(s);
      ASSERT_EQ(s->view(), t);
      ASSERT_EQ(s->hash, made.front()->hash) << "a table key's place would change";
    }
    EXPECT_EQ(distinct.size(), texts.size());
    // Many other strings make the table grow; the unkept ones then go.
    for (int i = 0; i < 200000; ++i) m.intern("another string " + std::to_string(i));
    for (size_t i = 0; i < texts.size(); ++i)
      ASSERT_EQ(m.intern(texts[i]), made[i]) << "after growing";
    m.collect_garbage();
    for (size_t i = 0; i < texts.size(); ++i)
      ASSERT_EQ(m.intern(texts[i]), made[i]) << "after a collection";
  }
}

}  // namespace
