// The database writer: file layout, header fields, limits, and how the final
// write treats existing files, links and failures.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prc/byte_order.h"
#include "prc/database_reader.h"
#include "prc/prc.h"
#include "tests/support/prc_reader.h"
#include "prc/prc_testing.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Checks a Palm database writer end to end: a test creates a database in memory, adds resources or
// records, hands it once to prc_write and then inspects the file, the return value and errno.
// Expected bytes are built by hand, and two readers of the project and a Perl reader look at the
// same layout from outside. The later tests swap the entries of prc_file_calls for functions that
// fail, stall or raise signals, then check that the old file and the folder are unchanged. Those
// tables are global, so the fixture restores them after each test. Whatever changes the process
// itself, such as signals, limits or user ids, runs in a forked child.
const uint16_t RESOURCE_DB = 0x0009;  // resource database, backed up
const uint16_t RECORD_DB = 0x0008;    // record database, backed up

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A file that is missing or can't be opened gives an empty vector, the same as an empty file, so
// tests compare the size or the whole content and fail on that.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An existing file is truncated and keeps its permission bits, so a test that needs a certain mode
// sets it with chmod after this call.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Neither helper checks bounds: the vector must hold four bytes, or two for u16_at, from the given
// position on.
uint32_t u32_at(const Bytes& b, size_t at) { return get_u32_be(b.data() + at); }
uint16_t u16_at(const Bytes& b, size_t at) { return get_u16_be(b.data() + at); }

// A fresh directory per test, removed with everything in it.
class PrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a string literal. The folder gets mode 0700.
    char pattern[] = "/tmp/prc_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // Both globals outlive the test object. Without this reset, a test that stops early at a
    // failed assertion would leave its failing calls in place for the tests after it.
    prc_file_calls = saved_calls;
    prc_link_by_descriptor = true;
    // rm removes symbolic links themselves and does not follow them. It must be able to list and
    // search the folder, so tests that change the folder's mode put it back before they end.
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Only the two standard entries are left out, so a temporary file that stays behind shows up
  // under whatever name it has, a hidden one too. The folder must be readable when this is called.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.insert(e->d_name);
    closedir(d);
    return names;
  }
  // A small finished resource database aimed at file.
  PrcDatabase* tver_database(const std::string& file) {
    // The host time 0 gives the fixed date 0x7C25B080, so the output is the same on every run. The
    // file comes to 78 bytes of header, 10 of list and 4 of data, the 92 bytes many tests look
    // for. Nothing is on disk until prc_write.
    PrcDatabase* db = prc_create_at(path(file).c_str(), "Test", "DrAp", "appl", RESOURCE_DB, 0);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns one. The 0 is the index of the new entry.
    EXPECT_EQ(prc_add_resource(db, "1.0", 4, "tver", 1), 0);
    return db;
  }

  std::string dir;
  // Taken when the test object is constructed, before SetUp, so it holds the calls as the previous
  // TearDown left them.
  PrcFileCalls saved_calls = prc_file_calls;
};

// Runs body in a child process; returns its wait status.
template <typename Body>
int status_of_child(Body body) {
  // The child inherits a copy of all buffered output. Flushing first keeps pending text from being
  // printed a second time by the child.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    body();
    // _exit skips the exit handlers and the destructors of static objects, so the child can't run
    // the parent's cleanup or go on with the remaining tests. A body that wants to report
    // something calls _exit itself with its own code.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// The bytes of the header as laid out field by field in the file format.
Bytes expected_header(const std::string& name, uint16_t attributes, uint32_t date, const char* type,
                      const char* creator, uint16_t count) {
  // Whatever is not set below is expected to be zero, among others the version at 34, the last
  // backup date at 44, the modification number at 48 and the offsets of the info blocks at 52 and
  // 56. A test that sets one of these patches the result.
  Bytes h(PRC_HEADER_SIZE, 0);
  // The copy is not limited to the field, so the name must have at most 31 characters, which
  // leaves a zero byte at the end of its 32. Type and creator must each point to at least four
  // characters.
  std::memcpy(h.data(), name.data(), name.size());
  h[32] = attributes >> 8;
  h[33] = attributes & 0xFF;
  // The creation date at 36 and the modification date at 40 get the same value, most significant
  // byte first: 0x7C25B080 becomes 7C 25 B0 80.
  for (size_t at : {36u, 40u}) {
    h[at] = date >> 24;
    h[at + 1] = (date >> 16) & 0xFF;
    h[at + 2] = (date >> 8) & 0xFF;
    h[at + 3] = date & 0xFF;
  }
  std::memcpy(h.data() + 60, type, 4);
  std::memcpy(h.data() + 64, creator, 4);
  h[76] = count >> 8;
  h[77] = count & 0xFF;
  return h;
}

// No entries means no list and no padding after it: the whole file is compared, so even one extra
// byte behind the 78 of the header fails the test.
TEST_F(PrcTest, EmptyDatabaseIsTheHeaderAlone) {
  PrcDatabase* db = prc_create_at(path("e.prc").c_str(), "Empty", "DrAp", "appl", RESOURCE_DB, 0);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(prc_write(db), 0);
  EXPECT_EQ(read_file(path("e.prc")),
            expected_header("Empty", RESOURCE_DB, 0x7C25B080, "appl", "DrAp", 0));
}

TEST_F(PrcTest, VersionResourceExample) {
  ASSERT_EQ(prc_write(tver_database("v.prc")), 0);
  Bytes expected = expected_header("Test", RESOURCE_DB, 0x7C25B080, "appl", "DrAp", 1);
  // The element is the type "tver", the id 1 in two bytes and the offset of the data in four. The
  // data starts behind the header and this one element, at 78 + 10 = 88 = 0x58.
  const Bytes element = {0x74, 0x76, 0x65, 0x72, 0x00, 0x01, 0x00, 0x00, 0x00, 0x58};
  expected.insert(expected.end(), element.begin(), element.end());
  // The fourth byte is the string's terminating zero, because the resource was added with length
  // 4.
  expected.insert(expected.end(), {'1', '.', '0', 0});
  const Bytes file = read_file(path("v.prc"));
  EXPECT_EQ(file.size(), 92u);
  EXPECT_EQ(file, expected);
}

TEST_F(PrcTest, RecordDatabaseLayout) {
  PrcDatabase* db = prc_create_at(path("r.pdb").c_str(), "Records", "DrAp", "DATA", RECORD_DB, 0);
  EXPECT_EQ(prc_add_record(db, "abcde", 5), 0);
  EXPECT_EQ(prc_add_record(db, "1234567", 7), 1);
  ASSERT_EQ(prc_write(db), 0);
  const Bytes file = read_file(path("r.pdb"));
  ASSERT_EQ(file.size(), 106u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 78),
            expected_header("Records", RECORD_DB, 0x7C25B080, "DATA", "DrAp", 2));
  // A record element has eight bytes and starts with its data offset. Two of them end at 78 + 16 =
  // 94, where the first record starts; the second follows its five bytes at 99, and its seven
  // bytes end the file at 106. The other four bytes of each element stay zero.
  const Bytes list = {0, 0, 0, 94, 0, 0, 0, 0, 0, 0, 0, 99, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(file.begin() + 78, file.begin() + 94), list);
  EXPECT_EQ(Bytes(file.begin() + 94, file.end()), bytes_of("abcde1234567"));
}

TEST_F(PrcTest, HoldsAtMost1024Entries) {
  PrcDatabase* db = prc_create_at(path("full.prc").c_str(), "Full", "DrAp", "appl", RESOURCE_DB, 0);
  // Each add must return the index of its entry, so a gap or a wrong count shows at the very add
  // that caused it. Each entry is one byte long, its value the low byte of its id.
  for (int i = 0; i < PRC_MAX_ENTRIES; ++i) {
    const unsigned char byte = static_cast<unsigned char>(i);
    ASSERT_EQ(prc_add_resource(db, &byte, 1, "Test", static_cast<uint16_t>(i)), i);
  }
  // The add past the limit is refused by its return value, and the database stays usable: the
  // write below must still succeed with all 1024 entries.
  EXPECT_EQ(prc_add_resource(db, "x", 1, "Test", 9999), -1);
  EXPECT_EQ(db->count(), 1024);
  ASSERT_EQ(prc_write(db), 0);
  const Bytes file = read_file(path("full.prc"));
  EXPECT_EQ(u16_at(file, 76), 1024);
  ASSERT_EQ(file.size(), 78u + 1024 * 10 + 1024);
  // The last element starts at 78 + 1023 * 10 = 10308. Its data offset is 78 + 10240 + 1023 =
  // 11341, the last byte of a file of 11342 bytes; that byte is 1023 modulo 256, which is 255.
  const size_t last = 78 + 1023 * 10;
  EXPECT_EQ(u16_at(file, last + 4), 1023);
  EXPECT_EQ(u32_at(file, last + 6), 78u + 10240 + 1023);
  EXPECT_EQ(file.back(), static_cast<unsigned char>(1023));
}

TEST_F(PrcTest, RefusedAddsChangeNothing) {
  PrcDatabase* db = prc_create_at(path("a.prc").c_str(), "A", "DrAp", "appl", RESOURCE_DB, 0);
  EXPECT_EQ(prc_add_resource(nullptr, "x", 1, "Test", 1), -1);
  EXPECT_EQ(prc_add_resource(db, nullptr, 1, "Test", 1), -1);
  EXPECT_EQ(prc_add_resource(db, "x", 0, "Test", 1), -1);
  EXPECT_EQ(prc_add_record(db, "x", 1), -1) << "a record in a resource database";
  EXPECT_EQ(prc_add_record(nullptr, "x", 1), -1);
  EXPECT_EQ(prc_add_lasting_resource(nullptr, "x", 1, "Test", 1), -1);
  EXPECT_EQ(prc_add_lasting_resource(db, nullptr, 1, "Test", 1), -1);
  EXPECT_EQ(prc_add_lasting_resource(db, "x", 0, "Test", 1), -1);
  EXPECT_EQ(prc_add_lasting_resource(db, "x", 1, nullptr, 1), -1);
  EXPECT_EQ(db->count(), 0);
  // The first accepted add gets index 0, which shows that none of the refused ones used up a
  // place. The file size then shows that they left no list element or data either.
  EXPECT_EQ(prc_add_resource(db, "x", 1, "Test", 1), 0);
  ASSERT_EQ(prc_write(db), 0);
  EXPECT_EQ(read_file(path("a.prc")).size(), 78u + 10 + 1);

  PrcDatabase* records = prc_create_at(path("b.pdb").c_str(), "B", "DrAp", "DATA", RECORD_DB, 0);
  EXPECT_EQ(prc_add_resource(records, "x", 1, "Test", 1), -1) << "a resource in a record database";
  EXPECT_EQ(prc_add_lasting_resource(records, "x", 1, "Test", 1), -1);
  EXPECT_EQ(prc_add_record(records, "x", 0), -1);
  EXPECT_EQ(records->count(), 0);
  ASSERT_EQ(prc_write(records), 0);
  EXPECT_EQ(read_file(path("b.pdb")).size(), 78u);

  EXPECT_EQ(prc_write(nullptr), -1);
}

// The buffer is overwritten between the two adds, so the first entry comes out as "abcd" only if
// the add took a copy. The data starts at 98, behind the header and two elements of ten bytes.
TEST_F(PrcTest, AddsCopyTheCallersBytes) {
  PrcDatabase* db = prc_create_at(path("c.prc").c_str(), "C", "DrAp", "appl", RESOURCE_DB, 0);
  char buffer[4] = {'a', 'b', 'c', 'd'};
  prc_add_resource(db, buffer, 4, "Test", 1);
  std::memcpy(buffer, "wxyz", 4);
  prc_add_resource(db, buffer, 4, "Test", 2);
  ASSERT_EQ(prc_write(db), 0);
  const Bytes file = read_file(path("c.prc"));
  EXPECT_EQ(Bytes(file.begin() + 98, file.end()), bytes_of("abcdwxyz"));
}

// Both buffers change after the adds and before the write. The lasting entries must show the new
// bytes and the copied one the old "123", which tells the two kinds apart. A lasting buffer
// therefore has to stay valid until prc_write has returned.
TEST_F(PrcTest, LastingResourcesAreWrittenFromWhereTheyLie) {
  PrcDatabase* db = prc_create_at(path("l.prc").c_str(), "L", "DrAp", "appl", RESOURCE_DB, 0);
  char lasting[4] = {'a', 'b', 'c', 'd'};
  char copied[3] = {'1', '2', '3'};
  EXPECT_EQ(prc_add_lasting_resource(db, lasting, 4, "Test", 1), 0);
  EXPECT_EQ(prc_add_resource(db, copied, 3, "Test", 2), 1);
  // Points into the middle of the array that entry 0 uses, so two entries share bytes. After the
  // change to "wxyz" this one reads "yz". The copied entry between them also checks that the order
  // of the adds is kept across both kinds.
  EXPECT_EQ(prc_add_lasting_resource(db, lasting + 2, 2, "Tail", 3), 2);
  std::memcpy(lasting, "wxyz", 4);
  std::memcpy(copied, "___", 3);
  ASSERT_EQ(prc_write(db), 0);
  PrcImage image;
  ASSERT_EQ(prc_read_file(path("l.prc"), &image), "");
  ASSERT_EQ(image.entries.size(), 3u);
  EXPECT_EQ(image.entries[0].type + std::to_string(image.entries[0].id) + image.entries[0].data,
            "Test1wxyz");
  EXPECT_EQ(image.entries[1].type + std::to_string(image.entries[1].id) + image.entries[1].data,
            "Test2123");
  EXPECT_EQ(image.entries[2].type + std::to_string(image.entries[2].id) + image.entries[2].data,
            "Tail3yz");
}

TEST_F(PrcTest, DatabaseNameField) {
  // 31 characters are the most that fit the field of 32 together with a zero byte. The longest
  // case gives 35 characters and must lose the last four.
  const std::string name31(31, 'n');
  const struct {
    std::string given, stored;
  } cases[] = {
      {"ab", "ab"},
      {name31, name31},
      {name31 + "TAIL", name31},
  };
  for (const auto& c : cases) {
    PrcDatabase* db =
        prc_create_at(path("n.prc").c_str(), c.given.c_str(), "DrAp", "appl", RESOURCE_DB, 0);
    ASSERT_EQ(prc_write(db), 0);
    const Bytes file = read_file(path("n.prc"));
    // Comparing all 32 bytes also checks that the rest of the field is zero, not just that the
    // name is there.
    Bytes field(32, 0);
    std::memcpy(field.data(), c.stored.data(), c.stored.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 32), field) << c.given;
  }
}

// The call takes the creator before the type, but the file holds the type at 60 and the creator at
// 64, hence "appl" before "Crea". Longer strings are cut to four characters. The id 1000 is
// 0x03E8, stored high byte first.
TEST_F(PrcTest, TypeAndCreatorTakeFourCharacters) {
  PrcDatabase* db =
      prc_create_at(path("t.prc").c_str(), "T", "CreatorLong", "applied", RESOURCE_DB, 0);
  prc_add_resource(db, "x", 1, "tAIBxyz", 1000);
  ASSERT_EQ(prc_write(db), 0);
  const Bytes file = read_file(path("t.prc"));
  EXPECT_EQ(Bytes(file.begin() + 60, file.begin() + 68), bytes_of("applCrea"));
  EXPECT_EQ(Bytes(file.begin() + 78, file.begin() + 84), Bytes({'t', 'A', 'I', 'B', 0x03, 0xE8}));
}

TEST_F(PrcTest, DatesFromTheHostClock) {
  // 2^32 - 2082844800 seconds after 1970 is 2040-02-06 06:28:16 UTC.
  const struct {
    // The date is the host time plus 2082844800, modulo 2^32. So 2212122495 gives 4294967295, the
    // largest value, the next second gives 0, and 2212122500 gives 4.
    int64_t host;
    uint32_t palm;
  } cases[] = {
      {0, 0x7C25B080},          {1, 0x7C25B081}, {1700000000, 0xE179A180},
      {2212122495, 0xFFFFFFFF}, {2212122496, 0}, {2212122500, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(palm_date(c.host), c.palm) << c.host;
    PrcDatabase* db =
        prc_create_at(path("d.prc").c_str(), "D", "DrAp", "appl", RESOURCE_DB, c.host);
    ASSERT_EQ(prc_write(db), 0);
    const Bytes file = read_file(path("d.prc"));
    EXPECT_EQ(u32_at(file, 36), c.palm);
    EXPECT_EQ(u32_at(file, 40), c.palm);
    EXPECT_EQ(u32_at(file, 44), 0u) << "last backup date";
  }

  // prc_create takes no time and reads the clock itself, so the exact date is unknown. Reading the
  // clock before and after gives the range it must lie in.
  const uint32_t before = palm_date(std::time(nullptr));
  PrcDatabase* db = prc_create(path("now.prc").c_str(), "Now", "DrAp", "appl", RESOURCE_DB);
  const uint32_t after = palm_date(std::time(nullptr));
  ASSERT_EQ(prc_write(db), 0);
  const uint32_t written = u32_at(read_file(path("now.prc")), 36);
  EXPECT_LE(before, written);
  EXPECT_LE(written, after);
}

// The writer neither merges nor sorts: two entries with the same type and id are both kept, and
// the ids 7, 7, 0, 65535 stay in the order they were added. The ids 0 and 65535 are the ends of
// the 16-bit range.
TEST_F(PrcTest, RepeatedTypeAndIdAndTheFullIdRange) {
  PrcDatabase* db = prc_create_at(path("i.prc").c_str(), "I", "DrAp", "appl", RESOURCE_DB, 0);
  prc_add_resource(db, "A", 1, "Test", 7);
  prc_add_resource(db, "B", 1, "Test", 7);
  prc_add_resource(db, "C", 1, "Test", 0);
  prc_add_resource(db, "D", 1, "Test", 65535);
  ASSERT_EQ(prc_write(db), 0);
  const Bytes file = read_file(path("i.prc"));
  const uint16_t ids[] = {7, 7, 0, 65535};
  for (size_t i = 0; i < 4; ++i) {
    const size_t element = 78 + 10 * i;
    EXPECT_EQ(Bytes(file.begin() + element, file.begin() + element + 4), bytes_of("Test"));
    EXPECT_EQ(u16_at(file, element + 4), ids[i]);
    // Four elements of ten bytes end the list at 78 + 40 = 118, and each entry has one byte of
    // data, so the offsets run from 118 to 121.
    EXPECT_EQ(u32_at(file, element + 6), 118 + i);
  }
  EXPECT_EQ(Bytes(file.begin() + 118, file.end()), bytes_of("ABCD"));
}

// The reader from Debian's libpalm-perl must see what we wrote.
std::string palm_dump(const std::string& file) {
  // Standard error is merged into the output, so a message from Perl appears in the text that a
  // failed comparison prints. The path stands in single quotes and must not contain one.
  const std::string command = std::string("perl '") + PALM_DUMP_SCRIPT + "' '" + file + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int status = pclose(pipe);
  // The number is the raw wait status from pclose, not the exit code: a script that exits with 1
  // appears here as 256. The added line makes the comparison fail even if the dump itself is
  // right.
  if (status != 0) out += "\nexit status " + std::to_string(status);
  return out;
}

TEST_F(PrcTest, IndependentReaderAgrees) {
  PrcDatabase* res = prc_create_at(path("r.prc").c_str(), "Reader", "DrAp", "appl", RESOURCE_DB, 0);
  prc_add_resource(res, "\x01\x02\x03", 3, "code", 0);
  prc_add_resource(res, "1.0", 4, "tver", 65535);
  ASSERT_EQ(prc_write(res), 0);
  // Names, types and data are compared as hex digits, so zero bytes and control characters show
  // too: "1.0" with its terminator is 312e3000. The ids 0 and 65535 come back as decimal numbers.
  EXPECT_EQ(palm_dump(path("r.prc")),
            "name 526561646572\n"  // "Reader"
            "attributes 0009\nversion 0\nctime 7c25b080\nmtime 7c25b080\nbaktime 00000000\n"
            "modnum 0\ntype 6170706c\ncreator 44724170\nseed 0\ncount 2\n"
            "resource 636f6465 0 3 010203\n"
            "resource 74766572 65535 4 312e3000\n");

  PrcDatabase* rec = prc_create_at(path("r.pdb").c_str(), "Rec", "DrAp", "DATA", RECORD_DB, 0);
  prc_add_record(rec, "abcde", 5);
  prc_add_record(rec, "1234567", 7);
  ASSERT_EQ(prc_write(rec), 0);
  EXPECT_EQ(palm_dump(path("r.pdb")),
            "name 526563\n"
            "attributes 0008\nversion 0\nctime 7c25b080\nmtime 7c25b080\nbaktime 00000000\n"
            "modnum 0\ntype 44415441\ncreator 44724170\nseed 0\ncount 2\n"
            "record 0 0 0 5 6162636465\n"
            "record 0 0 0 7 31323334353637\n");
}

// Version and modification number go into their fields, big-endian, and
// leave every other byte of the header as it was.
TEST_F(PrcTest, VersionAndModificationNumberFields) {
  struct Case {
    uint16_t version;
    uint32_t number;
    // The text contains the line end so that a longer number can't pass: without it, "version 1"
    // would also be found in "version 10".
    const char* dumped;
  };
  const Case cases[] = {
      {0, 0, "version 0\n"},
      {1, 2, "version 1\n"},
      {0x1234, 0x89ABCDEF, "version 4660\n"},
      {65535, 0xFFFFFFFF, "version 65535\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    PrcDatabase* db = tver_database("h.prc");
    prc_set_version(db, c.version);
    prc_set_modification_number(db, c.number);
    ASSERT_EQ(prc_write(db), 0);
    const Bytes file = read_file(path("h.prc"));
    Bytes expected = expected_header("Test", RESOURCE_DB, 0x7C25B080, "appl", "DrAp", 1);
    expected[34] = c.version >> 8;
    expected[35] = c.version & 0xFF;
    // The highest byte goes first: for 0x89ABCDEF, i = 0 shifts by 24 and puts 0x89 at 48, and i =
    // 3 shifts by 0 and puts 0xEF at 51.
    for (int i = 0; i < 4; ++i) expected[48 + i] = (c.number >> (24 - 8 * i)) & 0xFF;
    EXPECT_EQ(Bytes(file.begin(), file.begin() + PRC_HEADER_SIZE), expected);
    const std::string dumped = palm_dump(path("h.prc"));
    EXPECT_NE(dumped.find(c.dumped), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("modnum " + std::to_string(c.number) + "\n"), std::string::npos)
        << dumped;
  }
  // A null database is passed over, as by every other call.
  prc_set_version(nullptr, 1);
  prc_set_modification_number(nullptr, 1);
}

TEST_F(PrcTest, OurReaderLoadsWhatWasWritten) {
  PrcDatabase* res = prc_create_at(path("r.prc").c_str(), "Reader", "DrAp", "appl", RESOURCE_DB, 0);
  prc_add_resource(res, "\x01\x02\x03", 3, "code", 0);
  prc_add_resource(res, "1.0", 4, "tver", 65535);
  ASSERT_EQ(prc_write(res), 0);
  PrcImage image;
  // The reader returns the fault as text, so an empty string means success, and a failed check
  // prints the reason by itself.
  ASSERT_EQ(prc_read_file(path("r.prc"), &image), "");
  EXPECT_EQ(image.header.name, "Reader");
  EXPECT_EQ(image.header.attributes, RESOURCE_DB);
  EXPECT_EQ(image.header.created, 0x7C25B080u);
  EXPECT_EQ(std::string(image.header.type, 4) + std::string(image.header.creator, 4), "applDrAp");
  ASSERT_EQ(image.entries.size(), 2u);
  EXPECT_EQ(image.entries[0].type + std::to_string(image.entries[0].id), "code0");
  EXPECT_EQ(image.entries[0].data, "\x01\x02\x03");
  EXPECT_EQ(image.entries[1].type + std::to_string(image.entries[1].id), "tver65535");
  // The explicit length keeps the terminating zero in the expected string; a plain literal would
  // have three characters and not match the four that were stored.
  EXPECT_EQ(image.entries[1].data, std::string("1.0", 4));

  PrcDatabase* rec = prc_create_at(path("r.pdb").c_str(), "Rec", "DrAp", "DATA", RECORD_DB, 0);
  prc_add_record(rec, "abcde", 5);
  prc_add_record(rec, "1234567", 7);
  ASSERT_EQ(prc_write(rec), 0);
  // The image still holds the two entries of the first file. The count of 2 below shows that
  // reading replaces them and does not append.
  ASSERT_EQ(prc_read_file(path("r.pdb"), &image), "");
  ASSERT_EQ(image.entries.size(), 2u);
  EXPECT_EQ(image.entries[0].data + image.entries[1].data, "abcde1234567");
}

TEST_F(PrcTest, OurReaderRefusesDamagedFiles) {
  ASSERT_EQ(prc_write(tver_database("v.prc")), 0);
  const Bytes good = read_file(path("v.prc"));
  // 92 bytes: the header, one list element (its data offset in bytes 84 to
  // 87, the count in byte 77) and four bytes of data.
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each one gets its
    // own copy of the good file, so the damages don't add up.
    void (*damage)(Bytes&);
  } cases[] = {
      {"shorter than the header", [](Bytes& b) { b.resize(77); }},
      {"list past the end", [](Bytes& b) { b[77] = 9; }},
      {"data not behind the list", [](Bytes& b) { b[87] = 0x59; }},
      {"data past the end", [](Bytes& b) { b[87] = 0x5C; }},
      {"an entry without data", [](Bytes& b) { b.resize(88); }},
      {"bytes behind an empty list", [](Bytes& b) { b[77] = 0; }},
      {"no zero byte in the name field", [](Bytes& b) { std::memset(b.data(), 'n', 32); }},
  };
  // With nine entries the list would end at 78 + 90 = 168, past the 92 bytes. Offset 0x59 is 89,
  // one byte behind the list's end at 88; 0x5C is 92, the end of the file. Cut to 88 bytes, the
  // list is whole but its entry has no data. With a count of 0, the 14 bytes behind the header
  // belong to nothing.
  for (const auto& c : cases) {
    Bytes damaged = good;
    c.damage(damaged);
    PrcImage image;
    // Only the refusal is checked here, not its wording, so the strict reader's messages can
    // change without touching this test.
    EXPECT_NE(prc_read(damaged.data(), damaged.size(), &image), "") << c.what;
  }
}

// A record database of three records (5, 0 and 7 bytes) with two bytes of
// filler behind its list, then a 4-byte application info block and a 2-byte
// sort info block, as other writers lay one out.
Bytes foreign_record_database() {
  Bytes b(PRC_HEADER_SIZE + 3 * 8, 0);
  put_u16_be(b.data() + 76, 3);
  // The vector holds just the header and the list so far, 102 bytes, so the filler puts the
  // application info at 104, the sort info at 108 and the data at 110. The bytes appended below
  // must have exactly these lengths, 2 + 4 + 2 + 12, which makes the file 122 bytes long.
  const size_t app_info = b.size() + 2, sort_info = app_info + 4, data = sort_info + 2;
  put_u32_be(b.data() + 52, static_cast<uint32_t>(app_info));
  put_u32_be(b.data() + 56, static_cast<uint32_t>(sort_info));
  // An entry ends where the next one starts, and the last at the end of the file. So 110, 115, 115
  // give five, zero and seven bytes.
  const size_t offsets[] = {data, data + 5, data + 5};
  for (size_t i = 0; i < 3; ++i)
    put_u32_be(b.data() + PRC_HEADER_SIZE + 8 * i, uint32_t(offsets[i]));
  // In a record element the attribute byte follows the four bytes of the offset, and the last
  // three bytes are the unique id, split below into one byte and a 16-bit value.
  b[PRC_HEADER_SIZE + 4] = 0x42;      // dirty, category 2
  b[PRC_HEADER_SIZE + 8 + 5] = 0x12;  // unique id 0x123456
  put_u16_be(b.data() + PRC_HEADER_SIZE + 8 + 6, 0x3456);
  const std::string rest = std::string(2, '\0') + "APPISOabcde1234567";
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

TEST_F(PrcTest, TolerantReaderTakesOtherWritersLayouts) {
  const Bytes b = foreign_record_database();
  DatabaseView view;
  ASSERT_EQ(read_database(b.data(), b.size(), &view), "");
  EXPECT_FALSE(view.is_resource);
  // The end of the list itself, 78 + 3 * 8, without the filler. Block sizes come from the distance
  // to whatever follows: 108 - 104 = 4 and 110 - 108 = 2.
  EXPECT_EQ(view.list_end, 102u);
  EXPECT_EQ(view.app_info_size, 4u);
  EXPECT_EQ(view.sort_info_size, 2u);
  ASSERT_EQ(view.entries.size(), 3u);
  EXPECT_EQ(view.entries[0].size, 5u);
  EXPECT_EQ(view.entries[0].attributes, 0x42);
  EXPECT_EQ(view.entries[1].size, 0u);  // shares its offset with the next
  EXPECT_EQ(view.entries[1].unique_id, 0x123456u);
  EXPECT_EQ(view.entries[2].size, 7u);
  EXPECT_EQ(view.entries[2].offset + view.entries[2].size, b.size());
  // The strict reader wants our writer's layout only.
  PrcImage image;
  EXPECT_EQ(prc_read(b.data(), b.size(), &image), "an info block");
}

TEST_F(PrcTest, TolerantReaderSaysWhatIsWrongAndWhere) {
  const struct {
    // The message is compared in full, so a change to the reader's wording has to be made here as
    // well. Offsets in it are counted from the start of the file.
    const char* fault;
    void (*damage)(Bytes&);
  } cases[] = {
      {"the application info block at offset 90 lies inside the header, the entry list or "
       "the block before it (which end at offset 102)",
       [](Bytes& b) { put_u32_be(b.data() + 52, 90); }},
      {"the sort info block at offset 103 lies inside the header, the entry list or the block "
       "before it (which end at offset 104)",
       [](Bytes& b) { put_u32_be(b.data() + 56, 103); }},
      {"the sort info block at offset 111 lies behind the start of the entries' data at offset "
       "110",
       [](Bytes& b) { put_u32_be(b.data() + 56, 111); }},
      {"the data of record 2 at offset 109 overlaps the data of record 1, which starts at "
       "offset 115",
       [](Bytes& b) { put_u32_be(b.data() + PRC_HEADER_SIZE + 16, 109); }},
      {"the entry list of 300 records ends at offset 2478, past the end of the file at offset "
       "122",
       [](Bytes& b) { put_u16_be(b.data() + 76, 300); }},
  };
  // The fields hit are the two block offsets at 52 and 56, record 2's offset at 78 + 16 = 94, and
  // the count at 76. 300 records of eight bytes would end at 78 + 2400 = 2478, far past the 122
  // bytes there are.
  for (const auto& c : cases) {
    Bytes b = foreign_record_database();
    c.damage(b);
    DatabaseView view;
    EXPECT_EQ(read_database(b.data(), b.size(), &view), c.fault);
  }
}

// What lies exactly on a limit is still accepted: an empty last entry at
// the file's end, an info block that starts where the data does.
TEST_F(PrcTest, TolerantReaderTakesWhatLiesOnTheLimits) {
  {
    Bytes b = foreign_record_database();
    // Record 2 now starts at 122, the end of the file, and is empty. Record 1 reaches from 115 up
    // to there and so takes over the seven bytes.
    put_u32_be(b.data() + PRC_HEADER_SIZE + 16, static_cast<uint32_t>(b.size()));
    DatabaseView view;
    ASSERT_EQ(read_database(b.data(), b.size(), &view), "");
    ASSERT_EQ(view.entries.size(), 3u);
    EXPECT_EQ(view.entries[2].offset, b.size());
    EXPECT_EQ(view.entries[2].size, 0u);
    EXPECT_EQ(view.entries[1].size, 7u);
  }
  {
    Bytes b = foreign_record_database();
    // The sort info now starts where it ends, so its size is 0, and the application info stretches
    // from 104 to 110, six bytes.
    put_u32_be(b.data() + 56, 110);  // where record 0's data starts
    DatabaseView view;
    ASSERT_EQ(read_database(b.data(), b.size(), &view), "");
    EXPECT_EQ(view.sort_info_size, 0u);
    EXPECT_EQ(view.app_info_size, 6u);
  }
}

// A file of exactly the size limit is read whole; one byte more is refused.
TEST_F(PrcTest, DatabaseFileOfTheSizeLimitIsRead) {
  const std::string file = path("limit.prc");
  for (const size_t size : {DATABASE_FILE_MAX_SIZE, DATABASE_FILE_MAX_SIZE + 1}) {
    SCOPED_TRACE(size);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, so the large file is made quickly and reads
    // as zeros. read_database_file is asked only for the bytes, so their content doesn't matter
    // here.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    std::vector<uint8_t> bytes;
    const std::string fault = read_database_file(file.c_str(), &bytes);
    if (size == DATABASE_FILE_MAX_SIZE) {
      EXPECT_EQ(fault, "");
      EXPECT_EQ(bytes.size(), size);
    } else {
      EXPECT_EQ(fault, "it is longer than 128 MiB, more than any Palm OS database");
    }
  }
}

// lstat looks at a link itself and not at its target, which lets the tests see that a link is
// still a link. A missing file gives 0, which fails every check for a type or for permission bits.
mode_t mode_of(const std::string& file) {
  struct stat st;
  if (lstat(file.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

TEST_F(PrcTest, NewFileGets0644LessTheUmask) {
  // The umask belongs to the whole process, so it is put back before the first assertion can leave
  // the test. 0644 without the bits of 027 is 0640.
  const mode_t saved = umask(027);
  const int result = prc_write(tver_database("new.prc"));
  umask(saved);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(mode_of(path("new.prc")) & 07777, 0640u);
  EXPECT_EQ(listing(), std::set<std::string>{"new.prc"});
}

TEST_F(PrcTest, ReplacedFileKeepsItsPermissionBits) {
  // The set-id and sticky bits too: changing the owner clears them, so they
  // are set again after it.
  for (const mode_t mode : {0604, 04755, 02750, 06711, 01644}) {
    SCOPED_TRACE(mode);
    // The old content is longer than the 92 bytes written, so a tail left over from it would show
    // in the size. The mode is set after the content because writing to a file can clear its
    // set-id bits.
    write_file(path("old.prc"), std::string(500, 'o'));
    ASSERT_EQ(chmod(path("old.prc").c_str(), mode), 0);
    ASSERT_EQ(prc_write(tver_database("old.prc")), 0);
    EXPECT_EQ(read_file(path("old.prc")).size(), 92u);
    EXPECT_EQ(mode_of(path("old.prc")) & 07777, mode);
    EXPECT_EQ(listing(), std::set<std::string>{"old.prc"});
  }
}

// A file right under the root folder, whose folder is "/", not "".
TEST_F(PrcTest, OutputInTheRootFolder) {
  if (geteuid() != 0 || access("/", W_OK) != 0) GTEST_SKIP() << "the root folder is not writable";
  // The process id keeps runs at the same time apart. This file lies outside the test's folder, so
  // TearDown doesn't remove it; the test unlinks it before checking anything.
  const std::string target = "/prc_test-" + std::to_string(getpid()) + ".prc";
  PrcDatabase* db = prc_create_at(target.c_str(), "Test", "DrAp", "appl", RESOURCE_DB, 0);
  ASSERT_EQ(prc_add_resource(db, "1.0", 4, "tver", 1), 0);
  const int result = prc_write(db);
  const size_t size = read_file(target).size();
  ::unlink(target.c_str());
  EXPECT_EQ(result, 0) << std::strerror(errno);
  EXPECT_EQ(size, 92u);
}

TEST_F(PrcTest, SymbolicLinkKeepsPointingAtTheReplacedTarget) {
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  write_file(path("sub/target.prc"), "old");
  ASSERT_EQ(chmod(path("sub/target.prc").c_str(), 0600), 0);
  // The link text is relative and counts from the folder that holds the link, not from the current
  // directory. link2.prc leads to link.prc and from there into sub, so the writer has to follow
  // more than one link.
  ASSERT_EQ(symlink("sub/target.prc", path("link.prc").c_str()), 0);
  ASSERT_EQ(symlink("link.prc", path("link2.prc").c_str()), 0);
  ASSERT_EQ(prc_write(tver_database("link2.prc")), 0);
  EXPECT_TRUE(S_ISLNK(mode_of(path("link.prc"))));
  EXPECT_TRUE(S_ISLNK(mode_of(path("link2.prc"))));
  EXPECT_EQ(read_file(path("sub/target.prc")).size(), 92u);
  EXPECT_EQ(mode_of(path("sub/target.prc")) & 07777, 0600u);

  // A link to a file not yet there creates that file.
  ASSERT_EQ(symlink("sub/fresh.prc", path("dangling.prc").c_str()), 0);
  ASSERT_EQ(prc_write(tver_database("dangling.prc")), 0);
  EXPECT_TRUE(S_ISLNK(mode_of(path("dangling.prc"))));
  EXPECT_EQ(read_file(path("sub/fresh.prc")).size(), 92u);

  // A link to itself never reaches a file, so the write must give up with -1 and not follow it
  // forever.
  ASSERT_EQ(symlink("loop.prc", path("loop.prc").c_str()), 0);
  EXPECT_EQ(prc_write(tver_database("loop.prc")), -1);
}

TEST_F(PrcTest, DeviceTargetsAreWrittenInPlace) {
  // Replacing /dev/null by a regular file would break the system; /dev/full
  // refuses every write.
  PrcDatabase* db = prc_create_at("/dev/null", "N", "DrAp", "appl", RESOURCE_DB, 0);
  prc_add_resource(db, "x", 1, "Test", 1);
  EXPECT_EQ(prc_write(db), 0);
  EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));
  db = prc_create_at("/dev/full", "F", "DrAp", "appl", RESOURCE_DB, 0);
  EXPECT_EQ(prc_write(db), -1);
  EXPECT_TRUE(S_ISCHR(mode_of("/dev/full")));
  // Closing is the last chance to hear of a failed write.
  prc_file_calls.close = [](int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
  };
  db = prc_create_at("/dev/null", "N", "DrAp", "appl", RESOURCE_DB, 0);
  prc_add_resource(db, "x", 1, "Test", 1);
  // Cleared first, so the EIO checked below can only have been set during this write.
  errno = 0;
  EXPECT_EQ(prc_write(db), -1);
  EXPECT_EQ(errno, EIO);
}

// The descriptors the process already holds are written where the shell left
// them and stay open, also when the write fails; a name the system does not
// spell so (a leading zero) is no such descriptor.
TEST_F(PrcTest, InheritedDescriptorsAreWrittenAndKept) {
  const struct {
    const char* target;
    int fd;  // the descriptor a pipe is put on
    bool write_fails;
    bool reaches_pipe;  // whether the database arrives in the pipe
    int result;
  } cases[] = {
      {"/dev/stderr", 2, false, true, 0},  {"/dev/stdout", 1, false, true, 0},
      {"/dev/fd/7", 7, false, true, 0},    {"/proc/self/fd/7", 7, false, true, 0},
      {"/dev/fd/07", 7, false, false, -1}, {"/dev/fd/01", 1, false, false, -1},
      {"/dev/fd/7", 7, true, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.write_fails ? ", failing" : ""));
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int status = status_of_child([&] {
      ::close(pipe_ends[0]);
      // Exit code 10 contains bit 2 and not bit 1, so a failed dup2 shows up below as a closed
      // descriptor.
      if (dup2(pipe_ends[1], c.fd) < 0) _exit(10);
      // If the pipe already had the wanted number, dup2 did nothing, and closing it here would
      // close the very descriptor under test.
      if (pipe_ends[1] != c.fd) ::close(pipe_ends[1]);
      if (c.write_fails)
        prc_file_calls.writev = [](int, const iovec*, int) -> ssize_t {
          errno = ENOSPC;
          return -1;
        };
      PrcDatabase* db = prc_create_at(c.target, "Test", "DrAp", "appl", RESOURCE_DB, 0);
      prc_add_resource(db, "1.0", 4, "tver", 1);
      const int result = prc_write(db);
      const bool still_open = fcntl(c.fd, F_GETFD) >= 0;
      // Bit 1 reports a wrong result and bit 2 a closed descriptor, so one exit code carries both
      // answers and 3 means both went wrong.
      _exit((result == c.result ? 0 : 1) | (still_open ? 0 : 2));
    });
    ::close(pipe_ends[1]);
    // The child has already ended. That works because the 92 bytes fit into the pipe's buffer, so
    // it never had to wait for a reader. With the parent's own write end closed as well, the loop
    // below gets an end of file and doesn't hang.
    Bytes got;
    unsigned char buffer[256];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
      got.insert(got.end(), buffer, buffer + n);
    ::close(pipe_ends[0]);
    EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "prc_write did not give " << c.result;
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the descriptor was closed";
    EXPECT_EQ(got.size(), c.reaches_pipe ? 92u : 0u);
  }
  // A ">>" log goes on where it ended, not replaced by a new file.
  for (const auto& [target, fd] : {std::pair{"/dev/stderr", 2}, {"/dev/fd/7", 7}}) {
    SCOPED_TRACE(target);
    write_file(path("log"), "old");
    const int status = status_of_child([&] {
      // O_APPEND is what the shell's ">>" uses: each write goes to the end of the file. The result
      // must be the 3 old bytes followed by the 92 new ones.
      const int log = ::open(path("log").c_str(), O_WRONLY | O_APPEND);
      if (log < 0 || dup2(log, fd) < 0) _exit(10);
      PrcDatabase* db = prc_create_at(target, "Test", "DrAp", "appl", RESOURCE_DB, 0);
      prc_add_resource(db, "1.0", 4, "tver", 1);
      _exit(prc_write(db) == 0 ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    const Bytes log = read_file(path("log"));
    ASSERT_EQ(log.size(), 3u + 92u);
    EXPECT_EQ(Bytes(log.begin(), log.begin() + 3), bytes_of("old"));
  }
}

// Every failing write leaves the old file as it was and no file beside it.
class FailingWriteTest : public PrcTest {
 protected:
  void SetUp() override {
    PrcTest::SetUp();
    write_file(path("keep.prc"), "the old content");
    // Taken after keep.prc exists, so it is part of the expected listing. A test that adds more
    // files in its setup has to take the listing again.
    before = listing();
  }
  // The listing catches a temporary file that stayed behind and also a new target that should not
  // have appeared, which the content of keep.prc alone would not show.
  void expect_old_file_intact() {
    EXPECT_EQ(read_file(path("keep.prc")), bytes_of("the old content"));
    EXPECT_EQ(listing(), before);
  }
  std::set<std::string> before;
};

// Shared by the replacement calls below and counted down by them, so it has to be set before each
// write. A forked child counts in its own copy.
int calls_until_failure;
// A device that takes at most one piece per call: the header, the list and
// each entry then take a call of their own.
ssize_t writev_first_piece(int fd, const iovec* pieces, int) {
  return ::write(fd, pieces[0].iov_base, pieces[0].iov_len);
}
// As many calls succeed as the counter says, and all later ones fail. With 1, the first call
// brings it to 0 and writes the header; the second brings it to -1 and fails.
ssize_t writev_failing_later(int fd, const iovec* pieces, int count) {
  if (--calls_until_failure < 0) {
    errno = ENOSPC;
    return -1;
  }
  return writev_first_piece(fd, pieces, count);
}
ssize_t writev_returning_zero(int, const iovec*, int) { return 0; }
// Empty pieces are skipped because a result of 0 would look like a write that makes no progress.
ssize_t writev_one_byte(int fd, const iovec* pieces, int count) {
  for (int i = 0; i < count; ++i)
    if (pieces[i].iov_len > 0) return ::write(fd, pieces[i].iov_base, 1);
  return 0;
}
int fsync_failing(int) {
  errno = EIO;
  return -1;
}
// Closes the descriptor for real before it reports the error, so the many rounds of the failure
// test don't use up descriptors.
int close_failing(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}
int renameat_failing(int, const char*, int, const char*) {
  errno = EXDEV;
  return -1;
}
int linkat_failing(int, const char*, int, const char*, int) {
  errno = EXDEV;
  return -1;
}
// The target appears just before the new file is linked to it, as when
// another run finishes first; every later link succeeds.
int linkat_found_taken(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (calls_until_failure-- == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::linkat(from_dir, from, to_dir, to, flags);
}

// Whether the folder takes unnamed files; without them a new target gets a
// named one like an existing target.
bool unnamed_files_work(const std::string& folder) {
#ifdef O_TMPFILE
  // An unnamed file has no entry in the folder, so closing it is enough to make it vanish and the
  // listing stays the same.
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
#else
  (void)folder;
  return false;
#endif
}

// The way to a file system without unnamed files.
int openat_without_unnamed(int dir, const char* name, int flags, mode_t mode) {
#ifdef O_TMPFILE
  // O_TMPFILE contains the bits of O_DIRECTORY, so all its bits have to be compared. A test for
  // any common bit would also refuse the plain opening of a folder.
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
#endif
  return ::openat(dir, name, flags, mode);
}

// The ways the output is written: to an existing target or a new one, in an
// unnamed file (where the file system has them) or a named one; an unnamed
// file named through its descriptor (where the system allows it) or its
// /proc entry.
struct Way {
  bool existing;
  bool unnamed;
  // Has a meaning only for an unnamed file, since a named one needs no link to get its name.
  bool through_proc = false;
  std::string target() const { return existing ? "keep.prc" : "new.prc"; }
  std::string what() const {
    return std::string(existing ? "existing" : "new") + " target, " +
           (unnamed ? "unnamed" : "named") + " file" +
           (through_proc ? " linked through /proc" : "");
  }
};

bool every_way(const Way&) { return true; }

// Two ways with a named file are there on every system; where the folder takes unnamed files, four
// more make it six. The braces give existing, unnamed and through_proc in that order.
std::vector<Way> ways_of(const std::string& folder) {
  std::vector<Way> ways = {{true, false}, {false, false}};
  if (unnamed_files_work(folder))
    ways.insert(ways.end(), {{true, true}, {false, true}, {true, true, true}, {false, true, true}});
  return ways;
}

// The real openat, kept before any test changes the calls.
const auto real_openat = prc_file_calls.openat;

// Overwrites the openat entry, so it must come after any assignment to the whole table. It also
// sets the link switch each time, so one way leaves nothing behind for the next.
void choose_way(const Way& way) {
  prc_file_calls.openat = way.unnamed ? real_openat : openat_without_unnamed;
  prc_link_by_descriptor = !way.through_proc;
}

TEST_F(FailingWriteTest, InjectedFailures) {
  const struct {
    const char* what;
    // Skips the pairs in which the broken call never happens and the write would succeed. A rename
    // is needed for an existing target or a named file, a link for an unnamed file. In the last
    // case the link finds the target taken, and the rename that follows is the call that fails.
    bool (*reaches)(const Way&);  // whether the failing call is made at all
    int calls;                    // calls that succeed before one fails; -1: none fails
    ssize_t (*writev)(int, const iovec*, int);
    int (*fsync)(int);
    int (*close)(int);
    int (*renameat)(int, const char*, int, const char*);
    int (*linkat)(int, const char*, int, const char*, int);
    int error;  // the reason prc_write must give
  } cases[] = {
      {"header write fails", every_way, 0, writev_failing_later, ::fsync, ::close, ::renameat,
       ::linkat, ENOSPC},
      {"list write fails", every_way, 1, writev_failing_later, ::fsync, ::close, ::renameat,
       ::linkat, ENOSPC},
      {"second entry's write fails", every_way, 3, writev_failing_later, ::fsync, ::close,
       ::renameat, ::linkat, ENOSPC},
      {"write makes no progress", every_way, -1, writev_returning_zero, ::fsync, ::close,
       ::renameat, ::linkat, EIO},
      {"fsync fails", every_way, -1, ::writev, fsync_failing, ::close, ::renameat, ::linkat, EIO},
      {"close fails", every_way, -1, ::writev, ::fsync, close_failing, ::renameat, ::linkat, EIO},
      {"rename fails", [](const Way& w) { return w.existing || !w.unnamed; }, -1, ::writev, ::fsync,
       ::close, renameat_failing, ::linkat, EXDEV},
      {"link fails", [](const Way& w) { return w.unnamed; }, -1, ::writev, ::fsync, ::close,
       ::renameat, linkat_failing, EXDEV},
      {"target taken meanwhile, rename fails",
       [](const Way& w) { return !w.existing && w.unnamed; }, 0, ::writev, ::fsync, ::close,
       renameat_failing, linkat_found_taken, EXDEV},
  };
  for (const auto& c : cases) {
    for (const Way& way : ways_of(dir)) {
      if (!c.reaches(way)) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + way.what());
      calls_until_failure = c.calls;
      prc_file_calls = {saved_calls.openat, c.writev, c.fsync, c.close, c.renameat, c.linkat};
      choose_way(way);
      PrcDatabase* db =
          prc_create_at(path(way.target()).c_str(), "K", "DrAp", "appl", RESOURCE_DB, 0);
      // With one piece per call, two entries make four writes: header, list, "first" and "second".
      // That is why a count of 3 hits the second entry.
      prc_add_resource(db, "first", 5, "Test", 1);
      prc_add_resource(db, "second", 6, "Test", 2);
      errno = 0;
      EXPECT_EQ(prc_write(db), -1);
      // The reason must survive the cleanup, because removing a temporary file or closing a
      // descriptor after the failure could change errno.
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
      prc_file_calls = saved_calls;
      expect_old_file_intact();
    }
  }
}

TEST_F(FailingWriteTest, EveryWayWritesTheWholeFile) {
  // An unusual mode, so a replaced file that just got the default of a new one would be noticed.
  ASSERT_EQ(chmod(path("keep.prc").c_str(), 0604), 0);
  for (const Way& way : ways_of(dir)) {
    SCOPED_TRACE(way.what());
    choose_way(way);
    ASSERT_EQ(prc_write(tver_database(way.target())), 0) << std::strerror(errno);
    prc_file_calls = saved_calls;
    EXPECT_EQ(read_file(path(way.target())).size(), 92u);
    EXPECT_EQ(mode_of(path("keep.prc")) & 07777, 0604u);
    if (way.existing) {
      EXPECT_EQ(listing(), std::set<std::string>{"keep.prc"});
    } else {
      EXPECT_EQ(listing(), (std::set<std::string>{"keep.prc", "new.prc"}));
      // Removed so that the next way with a new target starts without one.
      ASSERT_EQ(unlink(path("new.prc").c_str()), 0);
    }
  }
}

// The first link reports that the target exists, though it really does not. The writer must then
// take the path for existing targets, link under another name and rename, and leave no second name
// in the folder.
TEST_F(FailingWriteTest, TargetTakenMeanwhileIsReplaced) {
  if (!unnamed_files_work(dir)) GTEST_SKIP() << "no unnamed files in " << dir;
  calls_until_failure = 0;
  prc_file_calls.linkat = linkat_found_taken;
  ASSERT_EQ(prc_write(tver_database("new.prc")), 0);
  EXPECT_EQ(read_file(path("new.prc")).size(), 92u);
  EXPECT_EQ(listing(), (std::set<std::string>{"keep.prc", "new.prc"}));
}


int signal_to_raise;
// raise delivers the signal to the calling thread before it returns. If the signal ends the
// process, the write below is never made; if it is ignored, the call goes on as a normal one.
ssize_t writev_then_signal(int fd, const iovec* pieces, int count) {
  if (--calls_until_failure < 0) raise(signal_to_raise);
  return writev_first_piece(fd, pieces, count);
}

// Links the file and is then interrupted, before the rename.
int linkat_then_signal(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  const int result = ::linkat(from_dir, from, to_dir, to, flags);
  raise(signal_to_raise);
  return result;
}

TEST_F(FailingWriteTest, InterruptedWriteLeavesNothingAndDiesOfTheSignal) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Way& way : ways_of(dir)) {
      for (const bool at_link : {false, true}) {
        // A new target is linked straight into place, whole.
        if (at_link && !(way.unnamed && way.existing)) continue;
        SCOPED_TRACE(std::string(strsignal(sig)) + ", " + way.what() +
                     (at_link ? ", at the link" : ", while writing"));
        const int status = status_of_child([&] {
          calls_until_failure = 2;  // header and list are written, the entries not yet
          signal_to_raise = sig;
          choose_way(way);
          if (at_link) prc_file_calls.linkat = linkat_then_signal;
          else
            prc_file_calls.writev = writev_then_signal;
          // If the process survives, the child ends with code 0, and the check for death by the
          // signal fails. Dying of the signal itself, and not with an exit code, is what tells a
          // calling shell about the interrupt.
          prc_write(tver_database(way.target()));
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
        expect_old_file_intact();
      }
    }
  }
}

TEST_F(FailingWriteTest, IgnoredInterruptStaysIgnored) {
  // A run started with SIGHUP ignored (nohup) must not die of it.
  const int status = status_of_child([&] {
    signal(SIGHUP, SIG_IGN);
    // The header goes out undisturbed, and each later write raises SIGHUP first. The file must
    // still be complete at the end.
    calls_until_failure = 1;
    signal_to_raise = SIGHUP;
    prc_file_calls.writev = writev_then_signal;
    _exit(prc_write(tver_database("keep.prc")) == 0 ? 0 : 2);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(read_file(path("keep.prc")).size(), 92u);
}

// Interrupted by a signal before it wrote anything, every other call.
ssize_t writev_interrupted_every_other(int fd, const iovec* pieces, int count) {
  // The variable keeps its value between calls. It is flipped before the test, so the very first
  // call is interrupted, the next one writes, and so on.
  static bool interrupt = false;
  interrupt = !interrupt;
  if (interrupt) {
    errno = EINTR;
    return -1;
  }
  return ::writev(fd, pieces, count);
}

TEST_F(FailingWriteTest, PartialAndInterruptedWritesAreContinued) {
  Bytes expected = expected_header("Test", RESOURCE_DB, 0x7C25B080, "appl", "DrAp", 1);
  expected.insert(expected.end(), {'t', 'v', 'e', 'r', 0, 1, 0, 0, 0, 0x58, '1', '.', '0', 0});
  // The first writer takes a single byte per call, so the 92 bytes need 92 calls, each continuing
  // inside a piece or at the start of the next. Comparing the whole file finds bytes that were
  // repeated or skipped.
  for (const auto writev : {writev_one_byte, writev_interrupted_every_other}) {
    prc_file_calls.writev = writev;
    ASSERT_EQ(prc_write(tver_database("keep.prc")), 0) << std::strerror(errno);
    prc_file_calls = saved_calls;
    EXPECT_EQ(read_file(path("keep.prc")), expected);
  }
}

// The disposition of a signal, as a comparable value.
void (*handler_of(int sig))(int) {
  struct sigaction action;
  // With a null new action, sigaction only reports the current one and changes nothing.
  sigaction(sig, nullptr, &action);
  return action.sa_handler;
}

TEST_F(FailingWriteTest, FileSizeLimitAndClosedPipeFailTheWrite) {
  // Real failing writes, even for root: the file size limit, and a pipe
  // without a reader. Each would kill the process unless the writer ignores
  // its signal; afterwards the default action is back.
  for (const char* name : {"keep.prc", "new.prc", "pipe"}) {
    SCOPED_TRACE(name);
    const int status = status_of_child([&] {
      std::string target = path(name);
      const int expected = target == path("pipe") ? EPIPE : EFBIG;
      int ends[2];
      if (expected == EPIPE) {
        if (pipe(ends) != 0) _exit(3);
        close(ends[0]);
        // Names the write end that this process already holds, so the writer reaches the pipe
        // through its descriptor. Its read end is closed above, so a write to it gives EPIPE.
        target = "/proc/self/fd/" + std::to_string(ends[1]);
      } else {
        // The database has 78 + 10 + 200 = 288 bytes, so the limit of 100 is hit in the middle of
        // the file. Hard and soft limit are both lowered, which an ordinary user can't undo; the
        // child takes the limit with it when it ends.
        const struct rlimit tight = {100, 100};
        if (setrlimit(RLIMIT_FSIZE, &tight) != 0) _exit(3);
      }
      PrcDatabase* db = prc_create_at(target.c_str(), "K", "DrAp", "appl", RESOURCE_DB, 0);
      prc_add_resource(db, std::string(200, 'x').c_str(), 200, "Test", 1);
      // errno is read right after the write, before the sigaction calls that follow could change
      // it.
      const bool failed_as_expected = prc_write(db) == -1 && errno == expected;
      const bool restored = handler_of(SIGXFSZ) == SIG_DFL && handler_of(SIGPIPE) == SIG_DFL &&
                            handler_of(SIGINT) == SIG_DFL;
      _exit(failed_as_expected && restored ? 0 : 2);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    expect_old_file_intact();
  }
}

TEST_F(FailingWriteTest, LongPathsWork) {
  // Near PATH_MAX the full path of a file beside the target would be too long.
  std::string folder = dir;
  // The folder name starts with 20 characters and each round adds 201, so 20 rounds give 4040. The
  // folders are made one by one because mkdir creates only the last part of a path.
  while (folder.size() < 4000) {
    folder += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << std::strerror(errno);
  }
  // The 5 stands for the slash and ".prc". With a folder of 4040 characters the name gets 45
  // letters, and the path has 4090, just under the 4096 of PATH_MAX, which includes the
  // terminating zero.
  const std::string target = folder + "/" + std::string(4090 - folder.size() - 5, 'o') + ".prc";
  ASSERT_EQ(target.size(), 4090u);
  for (int round = 0; round < 2; ++round) {  // a new file, then replacing it
    SCOPED_TRACE(round);
    PrcDatabase* db = prc_create_at(target.c_str(), "Long", "DrAp", "appl", RESOURCE_DB, 0);
    prc_add_resource(db, "1.0", 4, "tver", 1);
    ASSERT_EQ(prc_write(db), 0) << std::strerror(errno);
    EXPECT_EQ(read_file(target).size(), 92u);
  }
}

TEST_F(FailingWriteTest, FileTheUserMayNotWriteIsKept) {
  // Root may write anything; the refusal is for everyone else, so the
  // writer runs as another user where the tests run as root.
  const uid_t nobody = 65534;
  const bool as_root = geteuid() == 0;
  const struct {
    const char* what;
    mode_t folder_mode;
    bool file_is_the_users;
  } cases[] = {
      {"own file of mode 0444", 0755, true},
      {"another user's file in a world-writable folder", 0777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root can give a file to another user, so without root just the first case can be set
    // up.
    if (!as_root && !c.file_is_the_users) continue;
    // In the second case the folder lets everyone create and rename files, so only the mode of the
    // file itself speaks against replacing it. The writer must respect that and give EACCES.
    ASSERT_EQ(chmod(path("keep.prc").c_str(), c.file_is_the_users ? 0444 : 0644), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.folder_mode), 0);
    if (as_root) {
      const uid_t owner = c.file_is_the_users ? nobody : 0;
      ASSERT_EQ(chown(dir.c_str(), owner, owner), 0);
      ASSERT_EQ(chown(path("keep.prc").c_str(), owner, owner), 0);
    }
    const int status = status_of_child([&] {
      // The group goes first: once the user id is given up, the process may no longer change its
      // group. Neither can be taken back, so this happens in the child.
      if (as_root && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(3);
      const bool refused = prc_write(tver_database("keep.prc")) == -1 && errno == EACCES;
      _exit(refused ? 0 : 2);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    if (as_root) {
      // Root takes the folder back and closes it again, so the next case starts from a known
      // state.
      ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
      ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    }
    expect_old_file_intact();
  }
}

TEST_F(PrcTest, FolderTheUserMayNotListStillTakesTheFile) {
  // Write and search permission are all that making and replacing a file
  // needs; the writer must not ask to read the folder. Root reads anything,
  // so there the writer runs as another user.
  const uid_t nobody = 65534;
  const bool as_root = geteuid() == 0;
  write_file(path("old.prc"), "old");
  if (as_root) {
    ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(path("old.prc").c_str(), nobody, nobody), 0);
  }
  // 0300 allows the owner to write and search but not to list. Root would pass regardless of the
  // mode, which would make the test say nothing.
  ASSERT_EQ(chmod(dir.c_str(), 0300), 0);
  const int status = status_of_child([&] {
    if (as_root && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(3);
    // Separate exit codes tell in the wait status whether replacing the old file or making the new
    // one failed.
    if (prc_write(tver_database("old.prc")) != 0) _exit(4);
    if (prc_write(tver_database("new.prc")) != 0) _exit(5);
    _exit(0);
  });
  // Done before any other check, because the listing below and the removal in TearDown both have
  // to read the folder.
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  if (as_root) {
    ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(read_file(path("old.prc")).size(), 92u);
  EXPECT_EQ(read_file(path("new.prc")).size(), 92u);
  EXPECT_EQ(listing(), (std::set<std::string>{"new.prc", "old.prc"}));
}

TEST_F(FailingWriteTest, UnusableTargets) {
  ASSERT_EQ(mkdir(path("folder.prc").c_str(), 0755), 0);
  write_file(path("plain"), "file");
  // Taken again because the folder and the plain file were added after SetUp; the old listing
  // would report them as leftovers.
  before = listing();
  // In order: a folder that doesn't exist, a target that is itself a folder, a path that leads
  // through a regular file, and a name with a slash at its end.
  for (const char* target : {"missing/out.prc", "folder.prc", "plain/out.prc", "out.prc/"}) {
    PrcDatabase* db = prc_create_at(path(target).c_str(), "K", "DrAp", "appl", RESOURCE_DB, 0);
    prc_add_resource(db, "x", 1, "Test", 1);
    EXPECT_EQ(prc_write(db), -1) << target;
  }
  expect_old_file_intact();
  EXPECT_TRUE(S_ISDIR(mode_of(path("folder.prc"))));
}

}  // namespace
