// What the loader accepts and refuses, field by field, with the exact
// messages: the header, truncation, counts, constants, upvalue names,
// nesting and chunk names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/loader/chunk_builder.h"
#include "tests/loader/load_support.h"
#include "fuzz/targets.h"
#include "lua/chunk_header.h"
#include "lua/dump.h"
#include "lua/line_info.h"
#include "lua/undump.h"

using namespace chunk_test;

namespace {

// A function with one of every kind of field, and one nested function.
Function rich_function() {
  // With one upvalue, this function obliges the CLOSURE in main's code to be followed by one MOVE
  // or GETUPVAL. Its source stays absent, to be taken from main.
  Function inner;
  inner.line_defined = 3;
  inner.nups = 1;
  inner.lineinfo = {4, 5};
  inner.upvalue_names = {"n"};
  inner.code = {abc(GETUPVAL, 0, 0, 0), abc(RETURN, 0, 2, 0)};

  Function main;
  main.source = "@rich.lua";
  main.maxstacksize = 3;
  // Four entries for four instructions, as the code check asks for; the last shows that a line
  // entry may be negative.
  main.lineinfo = {1, 2, 2, -7};
  main.locals = {{"x", 0, 3}, {std::nullopt, 1, 2}};
  main.constants = {{0, 0, {}}, {3, 2.5, {}}, {4, 0, "print"}, {4, 0, ""}};
  main.nested = {inner};
  // The MOVE after the CLOSURE names register 1 as the source of the nested function's upvalue.
  // GETGLOBAL's 2 is the index of "print", as a global's name must be a string constant.
  main.code = {abx(CLOSURE, 0, 0), abc(MOVE, 0, 1, 0), abx(GETGLOBAL, 1, 2), RETURN_NOTHING};
  return main;
}

// The tests build a chunk, often damage it, and compare the message from verdict() or the bytes
// from dump() with what they expect. Functions that load() returns live in state_, so they must
// not be used once the fixture is gone.
class LoaderTest : public ::testing::Test {
 protected:
  LoadOutcome load(const std::string& bytes, const char* name = "@case.lua") {
    return load_bytes(state_.get(), bytes, name);
  }
  // "" when the chunk loads, else the message.
  std::string verdict(const std::string& bytes) {
    const LoadOutcome outcome = load(bytes);
    return outcome.f ? "" : outcome.message;
  }
  std::string dump(const Proto* f) { return dump_bytes(state_.get(), f); }

  lua::StateGuard state_;
};

// 4 signature bytes, 1 version, 1 byte order mark, 8 sizes and an 8-byte test number.
constexpr size_t HEADER_SIZE = 22;

// The message a chunk gets whose header byte at offset was changed to value.
std::string expected_header_verdict(size_t offset, int value) {
  // The sizes start at offset 6, so both tables are indexed by offset - 6: offset 9 gives "OP",
  // expected 6.
  static const char* const size_names[] = {"int", "size_t", "Instruction", "OP",
                                           "A",   "B",      "C",           "number"};
  static const int sizes[] = {4, 4, 4, 6, 8, 9, 9, 8};
  // The high four bits are the major version and the low four the minor: 0x51 reads as 5.1 and
  // 0x4F as 4.15.
  auto version = [](int v) { return std::to_string(v >> 4) + "." + std::to_string(v & 15); };
  if (offset < 4) return "bad signature in case.lua";
  if (offset == 4) {
    return value > 0x50
               ? "case.lua too new: read version " + version(value) + "; expected at most 5.0"
               : "case.lua too old: read version " + version(value) + "; expected at least 5.0";
  }
  // Any mark but 1 means big-endian: the test number then reads reversed.
  if (offset == 5) return value == 1 ? "" : "unknown number format in case.lua";
  if (offset < 14) {
    return std::string("virtual machine mismatch in case.lua: size of ") + size_names[offset - 6] +
           " is " + std::to_string(sizes[offset - 6]) + " but read " + std::to_string(value);
  }
  return "";  // the test number: see header_number_verdict
}

// The verdict for a chunk whose header number is x: it passes when it
// truncates to the same integer as the test number.
std::string header_number_verdict(double x) {
  // 31415926.999 passes and 31415927.0 does not. NaN fails both comparisons and so counts as
  // refused.
  return x >= 31415926.0 && x < 31415927.0 ? "" : "unknown number format in case.lua";
}

constexpr size_t TEST_NUMBER_OFFSET = 14;

// memcpy, since the number sits at an offset with no promised alignment. The bytes are taken in
// the host's order, so the chunk must be written in that order.
double header_number(const std::string& chunk) {
  double x;
  std::memcpy(&x, chunk.data() + TEST_NUMBER_OFFSET, sizeof x);
  return x;
}

TEST_F(LoaderTest, EveryChangedHeaderByteGetsItsMessage) {
  const std::string valid = build_chunk(rich_function()).bytes;
  ASSERT_EQ(verdict(valid), "");
  for (size_t offset = 0; offset < HEADER_SIZE; ++offset) {
    const int original = static_cast<unsigned char>(valid[offset]);
    for (int value :
         {0x00, 0x01, 0x02, 0x4F, 0x51, 0xFF, original ^ 0x80, original + 1, original - 1}) {
      // original + 1 can reach 256 and original - 1 can reach -1; the mask wraps them to 0x00 and
      // 0xFF.
      value &= 0xFF;
      if (value == original) continue;
      std::string damaged = valid;
      damaged[offset] = static_cast<char>(value);
      // A changed byte in the test number may alter only the fraction, and the chunk then still
      // loads, so the expectation is computed from the damaged number.
      const std::string expected = offset >= TEST_NUMBER_OFFSET
                                       ? header_number_verdict(header_number(damaged))
                                       : expected_header_verdict(offset, value);
      EXPECT_EQ(verdict(damaged), expected) << "header byte " << offset << " set to " << value;
    }
  }
}

// nextafter supplies the doubles right next to both ends of the accepted range; 2147483648 and
// -2147483649 are the first integers a 32-bit int can't hold.
TEST_F(LoaderTest, HeaderNumberIsComparedAsAnInteger) {
  const std::string valid = build_chunk(rich_function()).bytes;
  const double inf = std::numeric_limits<double>::infinity();
  // Values whose conversion to a 32-bit integer is out of range must be
  // refused, not wrapped: 31415926 + 2^32 would wrap to the test number.
  for (double x : {31415926.0, 31415926.999, std::nextafter(31415927.0, 0.0), 31415927.0,
                   std::nextafter(31415926.0, 0.0), -31415926.5, 31415926.0 + 4294967296.0,
                   31415926.0 - 4294967296.0, 2147483648.0, -2147483649.0, 1e300, inf, -inf,
                   std::numeric_limits<double>::quiet_NaN()}) {
    std::string chunk = valid;
    std::memcpy(chunk.data() + TEST_NUMBER_OFFSET, &x, sizeof x);
    EXPECT_EQ(verdict(chunk), header_number_verdict(x)) << "test number " << x;
  }
}

TEST_F(LoaderTest, BigEndianChunkLoadsAndDumpsLittleEndian) {
  const LoadOutcome outcome = load(build_chunk(rich_function(), true).bytes);
  ASSERT_NE(outcome.f, nullptr) << outcome.message;
  // Equal bytes also show that the dump leaves the nested function's source absent, although the
  // loader filled it in from main.
  EXPECT_EQ(dump(outcome.f), build_chunk(rich_function(), false).bytes);
}

TEST_F(LoaderTest, EveryTruncationIsAnUnexpectedEnd) {
  const std::vector<std::string> chunks = {
      build_chunk(rich_function(), false).bytes,
      build_chunk(rich_function(), true).bytes,
      read_file(std::string(VECTORS_DIR) + "/load/pre_debug.lua"),
  };
  for (const std::string& chunk : chunks) {
    ASSERT_EQ(verdict(chunk), "");
    // Length 0 is included, and so are cuts inside the signature: these too must report the end of
    // the file, not a bad signature. ASSERT stops at the first wrong length instead of reporting
    // each one.
    for (size_t length = 0; length < chunk.size(); ++length)
      ASSERT_EQ(verdict(chunk.substr(0, length)), "unexpected end of file in case.lua")
          << "truncated to " << length << " of " << chunk.size() << " bytes";
  }
}

TEST_F(LoaderTest, BytesAfterTheChunkAreIgnored) {
  const std::string chunk = build_chunk(rich_function()).bytes;
  // The extra bytes begin like another chunk's signature, yet the loader stops after the main
  // function's last field; the dump shows that nothing of them got in.
  const LoadOutcome outcome = load(chunk + "\x1bLua trailing bytes");
  ASSERT_NE(outcome.f, nullptr) << outcome.message;
  EXPECT_EQ(dump(outcome.f), chunk);
}

struct FieldCase {
  const char* what;
  void (*damage)(Function& main);
  const char* message;  // "" for a chunk that loads
};

// Constant types 0, 3 and 4 are accepted, and the message names other types by number. Upvalue
// names must match nups in number or be missing altogether: two names against one upvalue give
// "read 2; expected 1".
const FieldCase FIELD_CASES[] = {
    {"negative line defined", [](Function& f) { f.line_defined = -1; }, "bad integer in case.lua"},
    {"negative nested line defined", [](Function& f) { f.nested[0].line_defined = -5; },
     "bad integer in case.lua"},
    {"negative local start", [](Function& f) { f.locals[0].startpc = -1; },
     "bad integer in case.lua"},
    {"negative local end", [](Function& f) { f.locals[1].endpc = -2; }, "bad integer in case.lua"},
    {"negative line number entries load",
     [](Function& f) {
       f.nested[0].lineinfo = {-1, -2};
     },
     ""},
    {"boolean constant", [](Function& f) { f.constants[1].type = 1; },
     "bad constant type (1) in case.lua"},
    {"constant type 2", [](Function& f) { f.constants[0].type = 2; },
     "bad constant type (2) in case.lua"},
    {"constant type 5", [](Function& f) { f.constants[3].type = 5; },
     "bad constant type (5) in case.lua"},
    {"constant type 255",
     [](Function& f) {
       f.constants.push_back({255, 0, {}});
     },
     "bad constant type (255) in case.lua"},
    {"more upvalue names than upvalues",
     [](Function& f) { f.nested[0].upvalue_names.push_back("m"); },
     "bad nupvalues in case.lua: read 2; expected 1"},
    {"upvalue names in a function without upvalues", [](Function& f) { f.upvalue_names = {"u"}; },
     "bad nupvalues in case.lua: read 1; expected 0"},
    {"no upvalue names at all loads", [](Function& f) { f.nested[0].upvalue_names.clear(); }, ""},
    {"no line information loads", [](Function& f) { f.lineinfo.clear(); }, ""},
    {"no source name loads", [](Function& f) { f.source.reset(); }, ""},
    {"upvalues of the main function",
     [](Function& f) {
       // The name count agrees with nups, so the chunk gets past that check; the refusal comes
       // from the code check, since no enclosing function could supply the upvalue.
       f.nups = 1;
       f.upvalue_names = {"u"};
     },
     "bad code in case.lua"},
};

TEST_F(LoaderTest, FieldsAreCheckedAsTheyAreRead) {
  for (const FieldCase& c : FIELD_CASES) {
    Function f = rich_function();
    c.damage(f);
    EXPECT_EQ(verdict(build_chunk(f).bytes), c.message) << c.what;
    EXPECT_EQ(verdict(build_chunk(f, true).bytes), c.message) << c.what << " (big-endian)";
  }
}

TEST_F(LoaderTest, NestedFunctionIsCheckedBeforeItsParentIsRead) {
  Function f = rich_function();
  f.nested[0].code.back() = abc(MOVE, 0, 0, 0);
  const Chunk chunk = build_chunk(f);
  // Cut right after the nested function: its fault comes first.
  EXPECT_EQ(verdict(chunk.bytes.substr(0, chunk.main_field.at("code"))), "bad code in case.lua");
}

// Counts overwritten in place: negative ones are bad integers; huge ones run
// out of file long before that many elements arrive.
TEST_F(LoaderTest, NegativeAndHugeCounts) {
  const Chunk chunk = build_chunk(rich_function());
  for (const char* field : {"lineinfo", "locals", "upvalues", "constants", "nested", "code"}) {
    std::string negative = chunk.bytes;
    put_word(negative, chunk.main_field.at(field), 0xFFFFFFFFu);
    EXPECT_EQ(verdict(negative), "bad integer in case.lua") << field;

    // Nothing follows the huge count, so what the elements would be is moot.
    std::string huge = chunk.bytes.substr(0, chunk.main_field.at(field) + 4);
    put_word(huge, chunk.main_field.at(field), 0x7FFFFFFFu);
    // The upvalue count is compared with main's nups, 0, before any name is read; the other counts
    // stand until the bytes run out.
    EXPECT_EQ(verdict(huge), std::string(field) == "upvalues"
                                 ? "bad nupvalues in case.lua: read 2147483647; expected 0"
                                 : "unexpected end of file in case.lua")
        << field;
  }
  std::string long_source = chunk.bytes;
  // A source length is unsigned, so the same word means 4294967295 bytes and not -1: the load runs
  // out of file instead of finding a bad integer.
  put_word(long_source, chunk.main_field.at("source"), 0xFFFFFFFFu);
  EXPECT_EQ(verdict(long_source), "unexpected end of file in case.lua");
}

// A chain of functions, each the only one nested in the one before.
Function nested_chain(int levels) {
  // Starts from a default function and wraps it once per level, so the result holds levels + 1
  // functions: the main one and levels below it.
  Function innermost;
  for (int i = 0; i < levels; ++i) {
    Function outer;
    outer.maxstacksize = 1;
    // The nested function has no upvalues, so no MOVE has to follow the CLOSURE.
    outer.code = {abx(CLOSURE, 0, 0), RETURN_NOTHING};
    outer.nested.push_back(std::move(innermost));
    innermost = std::move(outer);
  }
  return innermost;
}

TEST_F(LoaderTest, NestingIsBounded) {
  const std::string deepest = build_chunk(nested_chain(lua::MAX_FUNCTION_NESTING)).bytes;
  EXPECT_EQ(verdict(deepest), "");
  // What follows a load (listing, dump, stripping) recurses once per level
  // and must cope with the deepest chunk the loader lets in.
  {
    // The block ends the redirection before the check below it, whose failure message needs
    // standard output.
    QuietStdout quiet;
    EXPECT_EQ(
        fuzz::check_loader_input(reinterpret_cast<const uint8_t*>(deepest.data()), deepest.size()),
        "");
  }
  EXPECT_EQ(verdict(build_chunk(nested_chain(lua::MAX_FUNCTION_NESTING + 1)).bytes),
            "too many nested functions in case.lua (limit=2000)");
}

TEST_F(LoaderTest, HostileDeepNestingEndsWithAMessage) {
  // Each record opens a nested function before it ends; far deeper than any
  // stack would take if every level were a call.
  const std::string header = build_chunk(Function{}).bytes.substr(0, HEADER_SIZE);
  std::string record(4 + 4 + 4, '\0');  // no source, line 0, four zero bytes
  record.append(4 * 4, '\0');           // no lines, locals, upvalue names, constants
  // The length is given because the literal contains zero bytes. The word is a little-endian 1,
  // which opens a nested function, and the next record supplies that function's first fields. A
  // record is 12 + 16 + 4 = 32 bytes.
  record.append("\x01\0\0\0", 4);       // one nested function
  std::string chunk = header;
  // 200000 levels are a hundred times the limit. The chunk also ends in the middle of a function,
  // so the nesting message must come before the end of the file is reached.
  for (int i = 0; i < 200000; ++i) chunk += record;
  EXPECT_EQ(verdict(chunk), "too many nested functions in case.lua (limit=2000)");
}

TEST_F(LoaderTest, MessagesNameTheChunkAsTheReferenceDoes) {
  std::string damaged = build_chunk(rich_function()).bytes;
  damaged[1] = 'l';
  const struct {
    const char* chunkname;
    const char* message;
  } cases[] = {
      {"@dir/file.lua", "bad signature in dir/file.lua"},
      {"=stdin", "bad signature in stdin"},
      {"\x1bLua", "bad signature in binary string"},
      {"plain", "bad signature in plain"},
  };
  // load() is used rather than verdict(), which would fix the name to "@case.lua". A leading @ or
  // = is dropped, while a name beginning with the escape byte is reported as a binary string.
  for (const auto& c : cases) EXPECT_EQ(load(damaged, c.chunkname).message, c.message);
}

TEST_F(LoaderTest, AbsentSourceNamesComeFromTheEnclosingFunction) {
  const LoadOutcome named = load(build_chunk(rich_function()).bytes);
  ASSERT_NE(named.f, nullptr) << named.message;
  ASSERT_NE(named.f->source, nullptr);
  EXPECT_STREQ(getstr(named.f->source), "@rich.lua");
  // Compares pointers: the nested function refers to the very string object its parent has.
  EXPECT_EQ(named.f->p[0]->source, named.f->source);

  // With no name at either level nothing can be inherited, so both stay null and the dump writes
  // them as absent again.
  Function anonymous = rich_function();
  anonymous.source.reset();
  const std::string bytes = build_chunk(anonymous).bytes;
  const LoadOutcome unnamed = load(bytes);
  ASSERT_NE(unnamed.f, nullptr) << unnamed.message;
  EXPECT_EQ(unnamed.f->source, nullptr);
  EXPECT_EQ(unnamed.f->p[0]->source, nullptr);
  EXPECT_EQ(dump(unnamed.f), bytes);
}

TEST_F(LoaderTest, FieldsArriveInTheirPlaces) {
  const LoadOutcome outcome = load(build_chunk(rich_function(), true).bytes);
  ASSERT_NE(outcome.f, nullptr) << outcome.message;
  const Proto& f = *outcome.f;
  EXPECT_EQ(f.maxstacksize, 3);
  ASSERT_EQ(f.sizelineinfo, 4);
  // Line numbers are kept in an encoded form, so they are compared after decoding.
  EXPECT_EQ(lua::decode_lines(f.lineinfo, f.sizelineinfo), (std::vector<int>{1, 2, 2, -7}));
  ASSERT_EQ(f.sizelocvars, 2);
  EXPECT_STREQ(getstr(f.locvars[0].varname), "x");
  EXPECT_EQ(f.locvars[0].endpc, 3);
  EXPECT_EQ(f.locvars[1].varname, nullptr);
  ASSERT_EQ(f.sizek, 4);
  EXPECT_EQ(f.k[0].tt, 0);
  EXPECT_EQ(f.k[1].tt, 3);
  EXPECT_EQ(f.k[1].value.n, 2.5);
  EXPECT_STREQ(getstr(f.k[2].value.s), "print");
  EXPECT_EQ(f.k[3].value.s->len, 0u);
  ASSERT_EQ(f.sizecode, 4);
  EXPECT_EQ(f.code[2], abx(GETGLOBAL, 1, 2));
  ASSERT_EQ(f.sizep, 1);
  EXPECT_EQ(f.p[0]->nups, 1);
  EXPECT_EQ(f.p[0]->lineDefined, 3);
  ASSERT_EQ(f.p[0]->sizeupvalues, 1);
  EXPECT_STREQ(getstr(f.p[0]->upvalues[0]), "n");
}

// The header's fields as -info shows them: ours, one of the other byte order
// and sizes, and bytes that are no header.
TEST(ChunkHeader, FieldsByName) {
  lua::ChunkHeader h;
  ASSERT_TRUE(lua::read_chunk_header(lua::CHUNK_HEADER, sizeof lua::CHUNK_HEADER, &h));
  EXPECT_EQ(h.version, 0x50u);
  EXPECT_TRUE(h.little_endian);
  EXPECT_EQ(std::vector<unsigned>({h.int_size, h.size_t_size, h.instruction_size, h.op_bits,
                                   h.a_bits, h.b_bits, h.c_bits, h.number_size}),
            std::vector<unsigned>({4, 4, 4, 6, 8, 9, 9, 8}));
  // Neighbouring sizes all differ here, unlike the 4, 4, 4 in our header, so a value read from the
  // place next to its own would show. The array has 14 bytes and no test number, which is enough
  // for read_chunk_header.
  const uint8_t other[] = {0x1B, 'L', 'u', 'a', 0x41, 0, 2, 8, 4, 7, 9, 10, 11, 4};
  ASSERT_TRUE(lua::read_chunk_header(other, sizeof other, &h));
  EXPECT_EQ(h.version, 0x41u);
  EXPECT_FALSE(h.little_endian);
  EXPECT_EQ(std::vector<unsigned>({h.int_size, h.size_t_size, h.instruction_size, h.op_bits,
                                   h.a_bits, h.b_bits, h.c_bits, h.number_size}),
            std::vector<unsigned>({2, 8, 4, 7, 9, 10, 11, 4}));
  // With 13 bytes the last size is missing, and the header is refused as a whole.
  EXPECT_FALSE(lua::read_chunk_header(other, sizeof other - 1, &h));
  const uint8_t not_lua[] = {0x1B, 'L', 'u', 'b', 0x50, 1, 4, 4, 4, 6, 8, 9, 9, 8};
  EXPECT_FALSE(lua::read_chunk_header(not_lua, sizeof not_lua, &h));
}

}  // namespace
