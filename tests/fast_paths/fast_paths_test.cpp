// Each fast path of the compiler must give exactly what the general path
// gives: the cases sit where the two meet (a name across the reader's buffer
// boundary, a numeral at the digit count where strtod takes over, a function
// after one that grew the shared state, a listing longer than its buffer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "listing/listing.h"
#include "lua/constant_index.h"
#include "lua/line_info.h"
#include "lua/opcodes.h"
#include "lua/same_bytes.h"
#include "lua/string_hash.h"
#include "tests/compiler/compile_support.h"

namespace {

std::string text_of(const TString* s) { return std::string(getstr(s), s->len); }

std::vector<std::string> string_constants(const Proto* f) {
  std::vector<std::string> out;
  for (int i = 0; i < f->sizek; ++i) {
    if (f->k[i].tt == LUA_TSTRING) out.push_back(text_of(f->k[i].value.s));
  }
  return out;
}

std::vector<int> lines_of(const Proto* f) {
  return lua::decode_lines(f->lineinfo, f->sizelineinfo);
}

std::vector<double> number_constants(const Proto* f) {
  std::vector<double> out;
  for (int i = 0; i < f->sizek; ++i) {
    if (f->k[i].tt == LUA_TNUMBER) out.push_back(f->k[i].value.n);
  }
  return out;
}

// The reader fills 16384 bytes at a time. Names that start anywhere in a
// window around that boundary, and around the next one, end up straddling it
// in every possible way; each must come out whole.
TEST(NamesInPlace, NameAcrossTheReadBoundary) {
  Compiler compiler;
  const std::string name = "a_name_of_some_length_0123456789";
  for (size_t boundary : {16384u, 32768u}) {
    for (size_t start = boundary - name.size() - 2; start <= boundary + 2; ++start) {
      // A comment line pads the source so that the name begins at start.
      std::string source = "--" + std::string(start - 3, 'c') + "\n" + name + " = " + name + "\n";
      ASSERT_EQ(source.find(name), start);
      CompileResult r = compiler.compile(source);
      ASSERT_EQ(r.status, 0) << r.message;
      EXPECT_EQ(string_constants(r.main), std::vector<std::string>{name}) << "at " << start;
    }
  }
}

TEST(NamesInPlace, NameEndsTheFileAndReservedWordsStayReserved) {
  Compiler compiler;
  CompileResult r = compiler.compile("x = last_name_of_file");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(string_constants(r.main), (std::vector<std::string>{"x", "last_name_of_file"}));

  // A reserved word split by the boundary is still the reserved word.
  const size_t boundary = 16384;
  std::string source = "--" + std::string(boundary - 2 - 3, 'c') + "\nlocal x = 1 return x\n";
  ASSERT_EQ(source.find("local"), boundary - 2);
  r = compiler.compile(source);
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.main->sizelocvars, 1);
  EXPECT_TRUE(string_constants(r.main).empty());
}

// A name read in place is hashed by whole-word loads from the reader's
// buffer, one that reaches the buffer's end byte by byte from the token
// buffer: at every length both must find the same string (one constant).
TEST(NamesInPlace, EveryLengthFoundAgainAfterTheBoundary) {
  Compiler compiler;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz_0123456789";
  for (size_t len = 1; len <= 40; ++len) {
    const std::string name = letters.substr(0, len);
    const std::string head = name + " = 1\n";
    // The second use ends exactly at the boundary; the third lies after it.
    const size_t boundary = 16384;
    std::string source = head + "--" + std::string(boundary - len - head.size() - 3, 'c') + "\n";
    source += name + " = " + name + "\n";
    ASSERT_EQ(source.find(name, head.size()), boundary - len);
    CompileResult r = compiler.compile(source);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(string_constants(r.main), std::vector<std::string>{name}) << "length " << len;
  }
}

// Names are scanned many bytes at a time: each byte must end a name or not
// as one at a time would have it, the edges of each range of name
// characters and every byte above 127 (which is none) among them.
TEST(NamesInPlace, EachByteEndsANameOrNot) {
  Compiler compiler;
  for (const char c : {'a', 'z', 'A', 'Z', '0', '9', '_'}) {
    const std::string name = std::string("ab") + c;
    CompileResult r = compiler.compile("x = " + name + "\n");
    ASSERT_EQ(r.status, 0) << name << ": " << r.message;
    EXPECT_EQ(string_constants(r.main), (std::vector<std::string>{"x", name}));
  }
  // Each of these ends the name and leaves a source that does not compile;
  // as part of the name it would compile.
  std::vector<int> ends = {'@', '[', '`', '{', '/', ':', '^', 0x7F};
  for (int c = 0x80; c <= 0xFF; ++c) ends.push_back(c);
  for (const int c : ends) {
    // The new line keeps the name off the end of the reader's bytes.
    const std::string source = "x = ab" + std::string(1, static_cast<char>(c)) + "\n";
    EXPECT_NE(compiler.compile(source).status, 0) << "byte " << c;
  }
}

// Short names are found again through a small cache in front of the string
// table: far more of them than it holds, each met twice with others between
// (so that they push each other out), must each be one constant, in order.
// Names of each length up to eight differ only in their last two bytes, so
// that some of them share a slot: a cache that compared less than the whole
// name would take one for another.
TEST(NamesInPlace, ShortNamesFoundAgainPastTheCache) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string tails = letters + "0123456789_";
  const std::set<std::string> reserved = {"do", "if", "in", "or"};
  std::string source;
  std::vector<std::string> names;
  for (size_t length = 2; length <= 8; ++length) {
    for (size_t i = 0; i < 600; ++i) {
      std::string name =
          std::string(length - 2, 'q') + letters[i / tails.size()] + tails[i % tails.size()];
      if (!reserved.count(name)) names.push_back(name);
    }
  }
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : names) source += name + " = 1\n";
  }
  Compiler compiler;
  CompileResult r = compiler.compile(source);
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(string_constants(r.main), names);
}

// Short quoted strings are found again through a cache of their own, by their
// text with both quotes. Far more of them than it holds, of every length it
// takes and the first it does not, met again soon and long after, must each
// be one constant, in order of first use: bodies that differ only in
// their last byte, that end in or hold a zero byte, the same body in either
// quote, and a string that is also a name. A cache that compared less than
// the whole word, left the quotes out or kept one of two strings that share
// a slot under the other's word would take one for another.
TEST(ShortStrings, FoundAgainPastTheCache) {
  struct Literal {
    std::string text;  // as written, quotes and all
    std::string body;  // the string it makes
  };
  std::vector<Literal> literals;
  const std::string tails = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (size_t length = 0; length <= 7; ++length) {
    for (size_t i = 0; i < (length == 0 ? 1 : 400); ++i) {
      std::string body = std::string(length > 0 ? length - 1 : 0, 'q');
      if (length > 0) body += tails[i % tails.size()];
      if (length > 1 && i >= tails.size()) body[length - 2] = tails[i / tails.size()];
      literals.push_back({(i % 2 ? "'" : "\"") + body + (i % 2 ? "'" : "\""), body});
    }
  }
  const std::string zero(1, '\0');
  for (const std::string& body :
       std::vector<std::string>{"a" + zero, zero + "a", zero, "a" + zero + zero, "a"}) {
    literals.push_back({"\"" + body + "\"", body});
  }
  literals.push_back({"'x'", "x"});  // "x" in the other quote
  // Each window of a few dozen twice in a row, so that some are found in
  // the cache beside another of their slot's, then all of them again, long
  // pushed out.
  std::string source = "x = 1\n";
  std::vector<std::string> expected = {"x"};  // the constants
  std::vector<std::string> loads;             // the string each statement loads
  const auto assign = [&](const Literal& literal) {
    source += "x = " + literal.text + "\n";
    loads.push_back(literal.body);
  };
  const size_t window = 32;
  for (size_t start = 0; start < literals.size(); start += window) {
    const size_t end = std::min(start + window, literals.size());
    for (int round = 0; round < 2; ++round) {
      for (size_t i = start; i < end; ++i) assign(literals[i]);
    }
    for (size_t i = start; i < end; ++i) {
      if (std::find(expected.begin(), expected.end(), literals[i].body) == expected.end())
        expected.push_back(literals[i].body);
    }
  }
  for (const Literal& literal : literals) assign(literal);
  Compiler compiler;
  CompileResult r = compiler.compile(source);
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(string_constants(r.main), expected);
  std::vector<std::string> loaded;
  for (int pc = 0; pc < r.main->sizecode; ++pc) {
    const Instruction i = r.main->code[pc];
    if (lua::get_opcode(i) != OP_LOADK) continue;
    const TObject& k = r.main->k[lua::getarg_Bx(i)];
    if (k.tt == LUA_TSTRING) loaded.push_back(text_of(k.value.s));
  }
  EXPECT_EQ(loaded, loads);
}

// Reserved words are told by their bytes as one word: each must stay
// reserved, and the names next to them (a byte more, less or different,
// another case) must stay names.
TEST(ReservedWords, WordsAndTheNamesBesideThem) {
  Compiler compiler;
  for (const char* word : {"and", "break",    "do",     "else", "elseif", "end",   "false",
                           "for", "function", "if",     "in",   "local",  "nil",   "not",
                           "or",  "repeat",   "return", "then", "true",   "until", "while"}) {
    const std::string source = std::string(word) + " = 1";
    EXPECT_NE(compiler.compile(source).status, 0) << word;
  }
  for (const char* name :
       {"an",    "andd",    "And",       "brea",     "breaks",   "d",     "doo",    "els",
        "elsee", "elsei",   "elseiff",   "en",       "ends",     "fals",  "falsey", "fo",
        "fore",  "functio", "functions", "functiom", "Function", "i",     "iff",    "inn",
        "loca",  "locals",  "ni",        "nill",     "no",       "note",  "o",      "orr",
        "repea", "repeats", "retur",     "returns",  "the",      "thenn", "tru",    "truee",
        "unti",  "untill",  "whil",      "whiles",   "_end",     "end_",  "end0"}) {
    const std::string source = std::string(name) + " = 1";
    CompileResult r = compiler.compile(source);
    ASSERT_EQ(r.status, 0) << name << ": " << r.message;
    EXPECT_EQ(string_constants(r.main), std::vector<std::string>{name});
  }
}

// The hash from whole-word loads (bytes followed by readable ones) must be
// the hash of the bytes alone, whatever follows them.
TEST(StringHash, PaddedLoadsGiveTheSameValue) {
  std::string bytes(64, '\xA5');
  for (size_t i = 0; i < 40; ++i) bytes[i + 3] = static_cast<char>('a' + i % 26);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t len = 0; len <= 40; ++len) {
      const char* s = bytes.data() + 3 + offset;
      if (offset + len > 40) continue;
      EXPECT_EQ(lua::hash_bytes(s, len), lua::hash_bytes_padded(s, len)) << len << " at " << offset;
      if (len <= 8) {
        EXPECT_EQ(lua::load_prefix(s, len), lua::load_prefix_padded(s, len)) << len;
      }
    }
  }
  // Different bytes of one length hash apart (a sample, not a proof).
  std::set<uint32_t> hashes;
  for (int i = 0; i < 1000; ++i) {
    std::string name = "n";
    name += std::to_string(i);
    hashes.insert(lua::hash_bytes(name.data(), name.size()));
  }
  EXPECT_EQ(hashes.size(), 1000u);
}

// String bodies and comments are scanned in runs straight from the reader's
// buffer. Each literal starts at every offset of a window around the buffer's
// boundary, so that a run ends just before, at and after it; the value and the
// line count after it (the line of the next statement's instruction) must
// come out as if read byte by byte.
TEST(StringRunsInPlace, BodiesAcrossTheReadBoundary) {
  struct Case {
    const char* literal;
    const char* value;
    int lines;  // new lines inside the literal
  };
  const Case cases[] = {
      {"[[long string body with [[nested]] brackets ] and ]x]]",
       "long string body with [[nested]] brackets ] and ]x", 0},
      {"[[\nfirst line\nsecond line\n]]", "first line\nsecond line\n", 3},
      {"\"quoted 'other' quote, \\065 escape\\n and \\\\ back\"",
       "quoted 'other' quote, A escape\n and \\ back", 0},
      {"'single \"double\" inside, line\\\nbreak'", "single \"double\" inside, line\nbreak", 1},
  };
  Compiler compiler;
  for (const Case& c : cases) {
    const std::string literal = c.literal;
    for (size_t start = 16384 - literal.size() - 2; start <= 16384 + 2; ++start) {
      // A line comment pads the source so that the literal begins at start.
      std::string source = "--" + std::string(start - 7, 'c') + "\nx = " + literal + "\ny = 1\n";
      ASSERT_EQ(source.find(literal), start);
      CompileResult r = compiler.compile(source);
      ASSERT_EQ(r.status, 0) << r.message;
      // The constants: the name x, the literal, the name y.
      ASSERT_EQ(string_constants(r.main).size(), 3u);
      EXPECT_EQ(string_constants(r.main)[1], c.value) << "at " << start;
      EXPECT_EQ(lines_of(r.main)[static_cast<size_t>(r.main->sizecode - 2)], 3 + c.lines)
          << "at " << start;
    }
  }
}

// A string's body is scanned sixteen bytes at a time for the bytes that end
// a run: each of them, at every place of the first three blocks of a run,
// must end the run there and be read as itself.
TEST(StringRunsInPlace, EachStopAtEveryPlaceOfTheRun) {
  struct Stop {
    const char* open;
    const char* in_source;  // the stop as written in the literal
    const char* in_value;   // what it reads as
    const char* close;
  };
  const Stop stops[] = {
      {"[[", "[", "[", "]]"},    {"[[", "]", "]", "]]"}, {"[[", "\n", "\n", "]]"},
      {"\"", "\\t", "\t", "\""}, {"\"", "'", "'", "\""}, {"'", "\"", "\"", "'"},
      {"'", "\\\n", "\n", "'"},
  };
  Compiler compiler;
  for (const Stop& stop : stops) {
    for (size_t place = 0; place < 48; ++place) {
      std::string ordinary(place, 'a');
      for (size_t i = 0; i < place; ++i) ordinary[i] = static_cast<char>('a' + i % 26);
      const std::string tail(40, 'z');
      // More text after the literal, so that the blocks read past its end.
      const std::string source = std::string("x = ") + stop.open + ordinary + stop.in_source +
                                 tail + stop.close + "\n-- " + std::string(64, 'c') + "\n";
      CompileResult r = compiler.compile(source);
      ASSERT_EQ(r.status, 0) << r.message;
      ASSERT_EQ(string_constants(r.main).size(), 2u);
      // A long string drops a new line that opens it.
      const bool dropped = place == 0 && std::string(stop.open) == "[[" && *stop.in_value == '\n';
      EXPECT_EQ(string_constants(r.main)[1], ordinary + (dropped ? "" : stop.in_value) + tail)
          << stop.in_source << " at " << place;
    }
  }
}

// Runs of spaces are skipped sixteen bytes at a time, then byte by byte: runs
// of spaces (with a tab among them, or lines of them: indentation after a
// new line is skipped in the same way) that end at every offset around the
// reader's buffer boundary must leave the next name whole, on its line.
TEST(BlanksInPlace, RunsAcrossTheReadBoundary) {
  Compiler compiler;
  for (size_t end = 16384 - 20; end <= 16384 + 20; ++end) {
    for (const char* tail : {"", "\t", "  \t ", "\n", " \n\n\t  ", "\n \t\n"}) {
      const int lines = 2 + static_cast<int>(std::count(tail, tail + std::strlen(tail), '\n'));
      const std::string head = "x = 1\n";
      const std::string run = std::string(end - head.size() - std::strlen(tail), ' ') + tail;
      const std::string source = head + run + "a_name = 2\n";
      ASSERT_EQ(source.find("a_name"), end);
      CompileResult r = compiler.compile(source);
      ASSERT_EQ(r.status, 0) << r.message;
      EXPECT_EQ(string_constants(r.main), (std::vector<std::string>{"x", "a_name"}))
          << "at " << end;
      EXPECT_EQ(lines_of(r.main)[static_cast<size_t>(r.main->sizecode - 2)], lines) << "at " << end;
    }
  }
}

// A run of every length up to three blocks of sixteen, with a tab at every
// place in it or none, ends just before the name, whatever the length.
TEST(BlanksInPlace, TabAtEveryPlaceOfEveryRun) {
  Compiler compiler;
  for (size_t length = 1; length <= 48; ++length) {
    for (size_t tab = 0; tab <= length; ++tab) {
      std::string run(length, ' ');
      if (tab < length) run[tab] = '\t';
      const std::string source = "x =" + run + "1\n" + run + "a_name =" + run + "x\n";
      CompileResult r = compiler.compile(source);
      ASSERT_EQ(r.status, 0) << r.message;
      EXPECT_EQ(string_constants(r.main), (std::vector<std::string>{"x", "a_name"}))
          << "run of " << length << ", tab at " << tab;
      EXPECT_EQ(number_constants(r.main), std::vector<double>{1}) << "run of " << length;
    }
  }
}

// Short strings share blocks; a long one gets a block of its own, between
// the short ones. Each name must still be found again as the same string
// (one constant), whatever blocks came between its uses.
TEST(StringsInBlocks, NamesFoundAgainAcrossLongStrings) {
  std::string source;
  for (int i = 0; i < 40; ++i) {
    source += "name_" + std::to_string(i) + " = [[" + std::string(9000 + 100 * i, 'x') + "]]\n";
    source += "short_" + std::to_string(i) + " = 'v" + std::to_string(i) + "'\n";
  }
  for (int i = 0; i < 40; ++i)
    source += "name_" + std::to_string(i) + " = short_" + std::to_string(i) + "\n";
  Compiler compiler;
  CompileResult r = compiler.compile(source);
  ASSERT_EQ(r.status, 0) << r.message;
  // Per i: the name, the long string, short_i, 'vi'; the second loop adds none.
  const std::vector<std::string> strings = string_constants(r.main);
  ASSERT_EQ(strings.size(), 160u);
  EXPECT_EQ(strings[0], "name_0");
  EXPECT_EQ(strings[159], "v39");
}

// Numerals of up to 15 digits without an exponent are read without strtod;
// each must have the very value strtod gives, bit for bit.
TEST(ShortNumerals, SameValueAsTheCLibrary) {
  const char* numerals[] = {
      "0",
      "7",
      "0007",
      "000000000000000",
      "999999999999999",
      "100000000000000",
      "1234567890123456",
      "9007199254740993",
      "18446744073709551617",
      "12345678901234567890123",
      "1e5",
      "3.25",
      "15.0",
      ".5",
      // Past the one-pass reading: more than 15 digits, exponents of every size.
      "123456789012345e22",
      "123456789012345e23",
      "1234567890123456e1",
      "1.5e-22",
      "1.5e-23",
      "0.0000000000000000000001",
      "1e0022",
      "1e00022",
      "2e23456789012345678",
      "7e-99999",
      // Around 2^53, where whole numbers stop being exact, and 17 digits and more.
      "9007199254740992",
      "9007199254740994",
      "9007199254740995",
      "90071992547409.93",
      "12345678901234567",
      "123456789012345678901234567890",
      "0.30000000000000004",
      // Halfway cases and the ends of the doubles.
      "0.1",
      "0.5",
      "2.5",
      "1.0000000000000002",
      "100000000000000000000000",
      "1e23",
      "8.98846567431158e307",
      "1.7976931348623157e308",
      "1.8e308",
      "2.2250738585072011e-308",
      "4.9e-324",
      "2e-324",
      "1e-400",
      "999999999999999.9",
      "0.000000000000001",
  };
  Compiler compiler;
  for (const char* numeral : numerals) {
    CompileResult r = compiler.compile(std::string("x = ") + numeral);
    ASSERT_EQ(r.status, 0) << r.message;
    const std::vector<double> values = number_constants(r.main);
    ASSERT_EQ(values.size(), 1u) << numeral;
    const double expected = std::strtod(numeral, nullptr);
    EXPECT_EQ(std::memcmp(&values[0], &expected, sizeof expected), 0)
        << numeral << ": " << values[0] << " against " << expected;
  }
  // The C library reads hexadecimal forms too, but a 5.0 numeral is digits,
  // a point and an exponent only: it ends at the letter, which starts a name.
  const std::pair<const char*, const char*> letters_after[] = {
      {"x = {0x10}", "`}' expected near `x10'"},
      {"x = {0X1p4}", "`}' expected near `X1p4'"},
      {"x = {1e5x}", "`}' expected near `x'"},
      {"x = {12.5e-3f}", "`}' expected near `f'"},
  };
  for (const auto& [source, message] : letters_after) {
    CompileResult r = compiler.compile(source);
    EXPECT_NE(r.message.find(message), std::string::npos) << source << ": " << r.message;
  }
}

// Short numerals and plain quoted strings are scanned in the reader's
// buffer. Each one starts at every offset of a window around the buffer's
// boundary, so that it ends just before, at and after it: its value, and its
// text in a message, must be as read byte by byte.
TEST(TokensInPlace, NumeralsAndStringsAcrossTheReadBoundary) {
  const char* numerals[] = {
      "123456789012345", "98765.4321", "7.", "0.000000000000025", "2.5e3", "1234567890123456",
  };
  Compiler compiler;
  for (const std::string numeral : numerals) {
    const double expected = std::strtod(numeral.c_str(), nullptr);
    for (size_t start = 16384 - numeral.size() - 2; start <= 16384 + 2; ++start) {
      const std::string head = "--" + std::string(start - 7, 'c') + "\nx = ";
      CompileResult r = compiler.compile(head + numeral + "\ny = 1\n");
      ASSERT_EQ(r.status, 0) << r.message;
      ASSERT_FALSE(number_constants(r.main).empty());
      EXPECT_EQ(number_constants(r.main)[0], expected) << numeral << " at " << start;
      // The same numeral again where a statement should start: the message shows it.
      r = compiler.compile(head + numeral + "\n" + numeral + "\n");
      EXPECT_NE(r.message.find("unexpected symbol near `" + numeral + "'"), std::string::npos)
          << r.message;
    }
  }
  // A quoted string scanned in place shows as it is written, quotes and all.
  for (const std::string literal : {"\"k12345\"", "'a \"quoted\" one'", "\"\""}) {
    for (size_t start = 16384 - literal.size() - 2; start <= 16384 + 2; ++start) {
      const std::string head = "--" + std::string(start - 7, 'c') + "\nx = ";
      CompileResult r = compiler.compile(head + literal + "\n" + literal + "\n");
      EXPECT_NE(r.message.find("unexpected symbol near `" + literal + "'"), std::string::npos)
          << r.message;
    }
  }
  // Forms the short scan leaves to the general reading, with their messages.
  const std::pair<const char*, const char*> errors[] = {
      {"x = 3..2", "ambiguous syntax (decimal point x string concatenation) near `3..'"},
      {"x = 3e", "malformed number near `3e'"},
      {"x = 1.5.", "unexpected symbol near `.'"},
      {"x = 12 34", "unexpected symbol near `34'"},
  };
  for (const auto& [source, message] : errors) {
    CompileResult r = compiler.compile(source);
    EXPECT_NE(r.message.find(message), std::string::npos) << source << ": " << r.message;
  }
}

// Away from the reader's buffer end the lexer steps over a token's bytes
// without checking for the end. A line with a token of every kind starts at
// every offset of a window around the boundary, so that each token, and the
// blanks and new lines between them, meet it in every way: the function it
// makes must be the one made far from the boundary.
TEST(TokensInPlace, EveryTokenAcrossTheReadBoundary) {
  const std::string line =
      "local function f( ...) local a, b = arg[1], {x = 1; 'y', [2] = 3.5}\r\n"
      "  return a == b, a <= b, a >= b, a ~= b, a < b, a > b, a .. b, -a, not a, a.x,"
      " a:m(),\n --[[ c\n]] --c\n\t[[s]], \"q\" ..  'r', .5 / 2 * 3 ^ 4 - 1 end\n";
  const auto function_at = [&line](size_t start) {
    Compiler compiler;
    const std::string source = "--" + std::string(start - 3, 'c') + "\n" + line + "x = 1\n";
    CompileResult r = compiler.compile(source);
    std::vector<Instruction> code;
    std::vector<int> lines;
    if (r.status != 0 || r.main->sizep != 1) {
      ADD_FAILURE() << "at " << start << ": " << r.message;
      return std::make_pair(code, lines);
    }
    const Proto* f = r.main->p[0];
    code.assign(f->code, f->code + f->sizecode);
    lines = lines_of(f);
    return std::make_pair(code, lines);
  };
  const auto far_away = function_at(100);
  ASSERT_FALSE(far_away.first.empty());
  for (size_t start = 16384 - line.size() - 4; start <= 16384 + 4; ++start) {
    EXPECT_EQ(function_at(start), far_away) << "at " << start;
  }
}

// A quoted string with escapes or the other quote is decoded in the
// reader's buffer when it lies whole there. Each one starts at every offset
// of a window around the buffer's boundary, so that an escape or its digits
// fall just before, at and after it: the value, and the decoded text in a
// message, must be as read byte by byte.
TEST(TokensInPlace, EscapedStringsAcrossTheReadBoundary) {
  struct Case {
    const char* literal;
    const char* value;
  };
  const Case cases[] = {
      {"'\\a\\b\\f\\n\\r\\t\\v'", "\a\b\f\n\r\t\v"},
      {"\"\\065\\0669\\7x\\255\\0\"", "AB9\ax\xff"},
      {"'it\\'s \\\"q\\\" \\\\ \\q \"'", "it's \"q\" \\ q \""},
      {"\"a 'b' c\\n\"", "a 'b' c\n"},
  };
  Compiler compiler;
  for (const Case& c : cases) {
    const std::string literal = c.literal;
    // The value as the byte loop of the general reading gives it (\0 included).
    std::string value = c.value;
    if (literal.find("\\0\"") != std::string::npos) value += '\0';
    for (size_t start = 16384 - literal.size() - 2; start <= 16384 + 2; ++start) {
      const std::string head = "--" + std::string(start - 7, 'c') + "\nx = ";
      ASSERT_EQ((head + literal).find(literal), start);
      CompileResult r = compiler.compile(head + literal + "\ny = 1\n");
      ASSERT_EQ(r.status, 0) << r.message;
      ASSERT_EQ(string_constants(r.main).size(), 3u);
      EXPECT_EQ(string_constants(r.main)[1], value) << literal << " at " << start;
      // The same string where a statement should start: the message shows
      // its decoded text, quotes and all, up to a zero byte.
      r = compiler.compile(head + literal + "\n" + literal + "\n");
      const bool zero = value.find('\0') != std::string::npos;
      const std::string shown =
          literal.substr(0, 1) + value.c_str() + (zero ? "" : literal.substr(0, 1)) + "'";
      EXPECT_NE(r.message.find("unexpected symbol near `" + shown), std::string::npos)
          << literal << " at " << start << ": " << r.message;
    }
  }
}

// Once the string table is large, the lexer finds the quoted strings ahead
// of the tokens and takes their length and hash from there when it reaches
// them. A quote in a comment looks like a string to that search: neither
// the next string in the same buffer nor the byte at the same place of the
// reader's next buffer must be taken for it.
TEST(StringsAhead, FoundAheadOnlyFromTheSameBytes) {
  constexpr size_t BUFFER = 16384;
  constexpr int KEYS = 13000;  // past the size at which the search starts
  std::string source = "t = {";
  std::vector<std::string> expected = {"t"};
  for (int i = 0; i < KEYS; ++i) {
    std::string key = "s";
    key += std::to_string(i);
    const char quote = i % 3 == 0 ? '\'' : '"';
    source += quote;
    source += key;
    source += quote;
    source += ", ";
    expected.push_back(key);
  }
  source += "\"s0\", 's1', \"esc\\\\aped\", \"s2\"}\n";
  expected.push_back("esc\\aped");
  // In the same buffer, a quoted word in a comment before the next string:
  // what was found there is not the string the lexer then reaches.
  source += "u = \"p\" -- \"qq\"\nv = \"wwww\"\n";
  for (const char* name : {"u", "p", "v", "wwww"}) expected.push_back(name);
  // A plain string, then a comment with a quoted word in it, at the start of
  // a buffer; a string of another length at the same place of the next one.
  const size_t fill = source.size() / BUFFER + 1;
  // A comment line of n bytes, its new line included.
  const auto comment = [](size_t n) { return "--" + std::string(n - 3, 'c') + "\n"; };
  source += comment(fill * BUFFER - source.size());
  source += "y = \"r\" -- \"aaa\" 'b' \"\n";
  const size_t fake = source.find("\"aaa\"", fill * BUFFER);
  source += comment(fake + BUFFER - source.size() - 4);
  source += "z = ";
  ASSERT_EQ(source.size(), fake + BUFFER);
  source += "\"bbbbbbbbbb\", \"s5\" .. 'r'\n";
  for (const char* name : {"y", "r", "z", "bbbbbbbbbb"}) expected.push_back(name);

  Compiler compiler;
  CompileResult r = compiler.compile(source);
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(string_constants(r.main), expected);
}

// Numerals of up to 15 digits with a fraction are read as one division by
// an exact power of ten; those with an exponent go to strtod. Random
// numerals of every form, on both sides of the 15 digits, must have the
// value strtod gives, bit for bit.
TEST(ShortNumerals, RandomNumeralsAsTheCLibraryReadsThem) {
  std::srand(13);
  auto digits = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + std::rand() % 10);
    return out;
  };
  std::vector<std::string> numerals;
  for (int i = 0; i < 20000; ++i) {
    const int whole = std::rand() % 12;
    const int fraction = std::rand() % 10;
    std::string numeral = digits(whole);
    if (fraction > 0 || whole == 0) {
      numeral += '.';
      numeral += digits(fraction > 0 ? fraction : 1);
    }
    if (std::rand() % 3 == 0) {
      numeral += std::rand() % 2 ? "e" : "E";
      numeral += std::rand() % 3 == 0 ? "-" : (std::rand() % 2 ? "+" : "");
      numeral += std::to_string(std::rand() % 30);
    }
    numerals.push_back(numeral);
  }
  std::string source;
  std::vector<double> expected;  // each value once, in order of first use
  std::set<double> seen;
  for (const std::string& numeral : numerals) {
    source += "a = " + numeral + "\n";
    const double value = std::strtod(numeral.c_str(), nullptr);
    if (seen.insert(value).second) expected.push_back(value);
  }
  Compiler compiler;
  CompileResult r = compiler.compile(source);
  ASSERT_EQ(r.status, 0) << r.message;
  const std::vector<double> values = number_constants(r.main);
  ASSERT_EQ(values.size(), expected.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(std::memcmp(&values[i], &expected[i], sizeof(double)), 0)
        << "constant " << i << ": " << values[i] << " against " << expected[i];
  }
}

// Thousands of constants make the index grow many times; every constant must
// still be found again instead of being added twice.
TEST(ConstantIndex, ManyConstantsEachOnce) {
  std::ostringstream source;
  const int count = 5000;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < count; ++i) source << "g" << i << " = " << i << ".5\n";
  }
  source << "a = 0 b = -0 c = 0\n";
  Compiler compiler;
  CompileResult r = compiler.compile(source.str());
  ASSERT_EQ(r.status, 0) << r.message;
  const std::vector<std::string> strings = string_constants(r.main);
  const std::vector<double> numbers = number_constants(r.main);
  EXPECT_EQ(strings.size(), static_cast<size_t>(count) + 3);
  EXPECT_EQ(std::set<std::string>(strings.begin(), strings.end()).size(), strings.size());
  // The numbers i + 0.5, then 0; -0 is the same constant as 0.
  ASSERT_EQ(numbers.size(), static_cast<size_t>(count) + 1);
  for (int i = 0; i < count; ++i) EXPECT_EQ(numbers[static_cast<size_t>(i)], i + 0.5);
  EXPECT_EQ(numbers.back(), 0.0);
  EXPECT_FALSE(std::signbit(numbers.back()));
  EXPECT_EQ(r.main->sizek, 2 * count + 4);
}

// A whole number's hash stands for the number itself (the index then skips
// the constant table), so whole numbers must never share a hash, nor share
// one with a number that is not whole; all must still be found again.
TEST(ConstantIndex, WholeNumbersAtTheEdgesEachOnce) {
  const std::vector<std::string> numerals = {
      "0",          "-0",          "1",          "2",    "65536",        "2147483647",
      "2147483648", "4294967296",  "4294967297", "0.5",  "2147483647.5", "1e300",
      "-1",         "-2147483648", "3",          "1e15", "1e15 + 1"};
  std::ostringstream source;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& n : numerals) source << "x = " << n << "\n";
    for (int i = 0; i < 3000; ++i) source << "y = " << i * 1021 << "\n";
  }
  Compiler compiler;
  CompileResult r = compiler.compile(source.str());
  ASSERT_EQ(r.status, 0) << r.message;
  // "-1" and "-2147483648" are the negations of 1 and 2147483648 (known);
  // "1e15 + 1" adds 1 (known): the constants are the numerals' values.
  const std::vector<double> expected = {0,
                                        1,
                                        2,
                                        65536,
                                        2147483647.0,
                                        2147483648.0,
                                        4294967296.0,
                                        4294967297.0,
                                        0.5,
                                        2147483647.5,
                                        1e300,
                                        -1,
                                        -2147483648.0,
                                        3,
                                        1e15};
  std::vector<double> numbers = number_constants(r.main);
  ASSERT_GE(numbers.size(), expected.size() + 2999);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(numbers[i], expected[i]) << i;
  EXPECT_EQ(std::set<double>(numbers.begin(), numbers.end()).size(), numbers.size());

  std::set<uint32_t> hashes;
  const auto check = [&](double d) {
    const uint32_t h = lua::NumberKey::hash(d);
    EXPECT_TRUE(lua::NumberKey::hash_decides(h)) << d;
    EXPECT_TRUE(hashes.insert(h).second) << d;
  };
  for (uint32_t n = 0; n < (1u << 18); ++n) check(n);
  for (uint32_t n = 0x7FFFFFFFu; n > 0x7FFFFFFFu - (1u << 18); --n) check(n);
  for (uint32_t n = 1u << 18; n < 0x7FFFFFFFu - (1u << 18); n += 0x10000u) check(n);
  for (double d : {-1.0, 0.5, 2147483648.0, 1e300, -0.5, 4294967296.0})
    EXPECT_FALSE(lua::NumberKey::hash_decides(lua::NumberKey::hash(d))) << d;
  EXPECT_EQ(lua::NumberKey::hash(-0.0), lua::NumberKey::hash(0.0));
}

// Whole numbers large and small, in a scattered order and each used three
// times, with numbers that are not whole among them, across many growths of
// the index: each must be one constant, in the order of first use.
TEST(ConstantIndex, ScatteredNumbersUsedAgainEachOnce) {
  std::srand(29);
  std::vector<double> uses;
  for (int i = 0; i < 20000; ++i) {
    const int kind = std::rand() % 10;
    if (kind < 7) uses.push_back(std::rand() % 30000);
    else if (kind < 8)
      uses.push_back(100000 + std::rand() % 2000000000);
    else
      uses.push_back((std::rand() % 30000) + 0.25);
  }
  std::ostringstream source;
  std::vector<double> expected;  // each value once, in order of first use
  std::vector<double> keys;      // every use, in order
  std::set<double> seen;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < uses.size(); ++i) {
      // Lines of ten keyed fields; a later round uses the values in another order.
      const double value = uses[(i * (2 * round + 1)) % uses.size()];
      if (i % 10 == 0) source << (i ? "}\n" : "") << "t = {";
      source << "[" << std::setprecision(17) << value << "] = true, ";
      keys.push_back(value);
      if (seen.insert(value).second) expected.push_back(value);
    }
    source << "}\n";
  }
  Compiler compiler;
  CompileResult r = compiler.compile(source.str());
  ASSERT_EQ(r.status, 0) << r.message;
  const std::vector<double> numbers = number_constants(r.main);
  ASSERT_EQ(numbers.size(), expected.size());
  for (size_t i = 0; i < numbers.size(); ++i)
    ASSERT_EQ(numbers[i], expected[i]) << "constant " << i;
  // And each field's key names its own number: a key operand past the
  // registers is the constant itself, a key in a register was loaded there.
  const Proto* f = r.main;
  std::vector<int> loaded(lua::MAXSTACK, -1);
  size_t field = 0;
  for (int pc = 0; pc < f->sizecode; ++pc) {
    const Instruction i = f->code[pc];
    if (lua::get_opcode(i) == OP_LOADK)
      loaded[static_cast<size_t>(lua::getarg_A(i))] = lua::getarg_Bx(i);
    if (lua::get_opcode(i) != OP_SETTABLE) continue;
    const int b = lua::getarg_B(i);
    const int k = b >= lua::MAXSTACK ? b - lua::MAXSTACK : loaded[static_cast<size_t>(b)];
    ASSERT_LT(field, keys.size());
    ASSERT_GE(k, 0) << "field " << field;
    ASSERT_EQ(f->k[k].tt, LUA_TNUMBER) << "field " << field;
    ASSERT_EQ(f->k[k].value.n, keys[field]) << "field " << field;
    ++field;
  }
  EXPECT_EQ(field, keys.size());
}

// A number used again after thousands of others, some of them the small
// whole numbers next to it, is the constant it was: t = {4095, 0, 1, ...,
// 2199, 4095} has 2,202 constants (a fault that found only values below
// some bound again wrote 2,203).
TEST(ConstantIndex, NumberFirstAndLastAmongManyIsOneConstant) {
  struct Case {
    double repeated;
    int run;  // the numbers 0 .. run - 1 between its two uses
  };
  for (const Case c : {Case{4095, 2200}, Case{2200, 2200}, Case{2199.5, 2200}, Case{65536, 5000},
                       Case{0, 3000}, Case{1e9, 2200}}) {
    std::ostringstream source;
    source << std::setprecision(17) << "t = {" << c.repeated;
    for (int i = 0; i < c.run; ++i) source << ", " << i;
    source << ", " << c.repeated << "}\n";
    Compiler compiler;
    CompileResult r = compiler.compile(source.str());
    ASSERT_EQ(r.status, 0) << r.message;
    const bool inside_run = c.repeated == static_cast<int>(c.repeated) && c.repeated < c.run;
    const size_t expected = static_cast<size_t>(c.run) + (inside_run ? 0 : 1);
    const std::vector<double> numbers = number_constants(r.main);
    EXPECT_EQ(numbers.size(), expected) << c.repeated;
    EXPECT_EQ(std::set<double>(numbers.begin(), numbers.end()).size(), numbers.size())
        << c.repeated;
  }
}

// The numbers' index is kept at most half full, which keeps a look for a
// number that is not there short; every number put in is found again, and
// none that was not.
TEST(ConstantIndex, NeverMoreThanHalfFull) {
  lua::GrowArray<TObject> constants;
  lua::NumberConstants index(constants);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 5000; ++i) {
      const double d = i % 3 ? i : i + 0.5;
      ASSERT_EQ(index.find(d), -1) << d;
      TObject o;
      o.tt = LUA_TNUMBER;
      o.value.n = d;
      constants.push_back(o);
      index.insert(d, static_cast<int>(constants.size()) - 1);
      ASSERT_LE(2 * index.size(), index.slots()) << "after " << index.size() << " numbers";
    }
    for (int i = 0; i < 5000; ++i) {
      const double d = i % 3 ? i : i + 0.5;
      EXPECT_EQ(index.find(d), i) << d;
      EXPECT_EQ(index.find(-1 - i), -1);
    }
    index.clear();
    lua::empty_vector(constants);
  }
}

// Line numbers are kept as steps of one or six bytes. Every change at the
// edge of the short step, and the extremes of a 32-bit line, must come back
// as they went in, and taking the last lines off (a fixed line, a dropped
// instruction) must leave the steps of the lines before.
TEST(LineSteps, EveryKindComesBackAndTheLastComesOff) {
  const std::vector<int> lines = {0,  1,          1, -126 + 1, 1,   129, 130, 2, -2147483647 - 1,
                                  -1, 2147483647, 0, 128,      255, 5,   133, 6, -121,
                                  7,  100000,     3};
  lua::GrowArray<uint8_t> steps;
  int last = 0;
  for (int line : lines) lua::append_line(steps, last, line);
  EXPECT_EQ(last, lines.back());
  EXPECT_EQ(lua::decode_lines(steps.begin(), static_cast<int>(lines.size())), lines);
  EXPECT_EQ(lua::encode_lines(lines), std::vector<uint8_t>(steps.begin(), steps.end()));
  // A change of -126 to 128 takes one byte; 129 and -127 take six.
  EXPECT_EQ(lua::encode_lines({128}).size(), 1u);
  EXPECT_EQ(lua::encode_lines({-126}).size(), 1u);
  EXPECT_EQ(lua::encode_lines({129}).size(), lua::LINE_STEP_MAX);
  EXPECT_EQ(lua::encode_lines({-127}).size(), lua::LINE_STEP_MAX);
  for (size_t keep = lines.size(); keep-- > 0;) {
    lua::drop_last_line(steps, last);
    EXPECT_EQ(last, keep == 0 ? 0 : lines[keep - 1]) << keep;
    const std::vector<int> before(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(keep));
    EXPECT_EQ(std::vector<uint8_t>(steps.begin(), steps.end()), lua::encode_lines(before)) << keep;
  }
  EXPECT_TRUE(steps.empty());
}

// The inline comparison must see a difference at every place of every
// length it handles itself, and at none where the bytes agree.
TEST(SameBytes, EveryPlaceOfEveryLength) {
  for (size_t len = 0; len <= 24; ++len) {
    std::string a(len, 'n');
    for (size_t i = 0; i < len; ++i) a[i] = static_cast<char>('a' + i);
    const std::string same = a;
    EXPECT_TRUE(lua::same_bytes(a.data(), same.data(), len)) << len;
    for (size_t i = 0; i < len; ++i) {
      std::string b = a;
      b[i] = static_cast<char>(b[i] ^ 0x20);
      EXPECT_FALSE(lua::same_bytes(a.data(), b.data(), len)) << len << " at " << i;
    }
  }
}

// A string's record answers for the function being compiled: a nested
// function that takes the same strings must leave its enclosing functions'
// constants as they were, at every depth, or they would be added twice.
TEST(StringConstants, NestedFunctionsLeaveTheEnclosingOnesIntact) {
  const std::string source = "local a = 's1' .. 's2'\n"
                             "local function f()\n"
                             "  local b = 's2' .. 's4'\n"
                             "  local function g() return 's4', 's1', 's2', 's5' end\n"
                             "  return 's4' .. 's2' .. 's1' .. 's5', g\n"
                             "end\n"
                             "local function h() return 's5' end\n"
                             "return 's1' .. 's2' .. 's3' .. 's5' .. 's4'\n";
  Compiler compiler;
  CompileResult r = compiler.compile(source);
  ASSERT_EQ(r.status, 0) << r.message;
  using Strings = std::vector<std::string>;
  EXPECT_EQ(string_constants(r.main), (Strings{"s1", "s2", "s3", "s5", "s4"}));
  ASSERT_EQ(r.main->sizep, 2);
  const Proto* f = r.main->p[0];
  EXPECT_EQ(string_constants(f), (Strings{"s2", "s4", "s1", "s5"}));
  ASSERT_EQ(f->sizep, 1);
  EXPECT_EQ(string_constants(f->p[0]), (Strings{"s4", "s1", "s2", "s5"}));
  EXPECT_EQ(string_constants(r.main->p[1]), (Strings{"s5"}));
}

// Function states are reused by nesting depth: a function must start from
// nothing, whatever the function before it at the same depth left behind.
TEST(ReusedFunctionStates, FunctionAfterALargeOneStartsEmpty) {
  std::ostringstream source;
  source << "function big(p, q)\n";
  for (int i = 0; i < 300; ++i) {
    source << "  do local v = 'text" << i << "' .. " << i << " .. q end\n";
  }
  source << "  local function inner(x) return q, p, x, 'inner', 1 end\n";
  source << "  return inner\nend\n";
  source << "function small(r) local function inner2() return 1, r end return 'text7' end\n";
  Compiler compiler;
  CompileResult r = compiler.compile(source.str());
  ASSERT_EQ(r.status, 0) << r.message;
  ASSERT_EQ(r.main->sizep, 2);
  const Proto* big = r.main->p[0];
  const Proto* small = r.main->p[1];
  EXPECT_GE(big->sizek, 600);
  EXPECT_GT(big->sizecode, 1024);  // past the size at which the vectors are given back
  ASSERT_EQ(big->sizep, 1);
  EXPECT_EQ(big->p[0]->nups, 2);

  EXPECT_EQ(string_constants(small), std::vector<std::string>{"text7"});
  EXPECT_EQ(small->sizelocvars, 2);  // r and inner2
  EXPECT_EQ(small->nups, 0);
  EXPECT_EQ(small->numparams, 1);
  ASSERT_EQ(small->sizep, 1);
  // CLOSURE 1 0, then the MOVE that hands it r (register 0) as its upvalue.
  ASSERT_GE(small->sizecode, 2);
  EXPECT_EQ(small->code[0], lua::create_ABx(OP_CLOSURE, 1, 0));
  EXPECT_EQ(small->code[1], lua::create_ABC(OP_MOVE, 0, 0, 0));
  const Proto* inner2 = small->p[0];
  EXPECT_EQ(inner2->sizek, 1);
  EXPECT_EQ(number_constants(inner2), std::vector<double>{1});
  EXPECT_EQ(inner2->nups, 1);
  ASSERT_EQ(inner2->sizeupvalues, 1);
  EXPECT_EQ(text_of(inner2->upvalues[0]), "r");
  EXPECT_EQ(inner2->sizelocvars, 0);
}

void expect_listed(const Proto* f, std::istringstream& lines, int& functions) {
  ++functions;
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "");
  ASSERT_TRUE(std::getline(lines, line));
  const std::string count = "(" + std::to_string(f->sizecode) + " instruction";
  EXPECT_NE(line.find(count), std::string::npos) << line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_NE(line.find(std::to_string(f->sizek) + " constant"), std::string::npos) << line;
  const std::vector<int> line_numbers = lines_of(f);
  for (int pc = 0; pc < f->sizecode; ++pc) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::string start = "\t" + std::to_string(pc + 1) + "\t[" +
                              std::to_string(line_numbers[static_cast<size_t>(pc)]) + "]\t";
    ASSERT_EQ(line.compare(0, start.size(), start), 0) << "instruction " << pc + 1 << ": " << line;
  }
  for (int i = 0; i < f->sizep; ++i) expect_listed(f->p[i], lines, functions);
}

// A listing many times longer than the listing's output buffer keeps every
// line, in order, with nothing lost or doubled where the buffer was flushed.
TEST(BufferedListing, LongListingIsWhole) {
  std::ostringstream source;
  for (int i = 0; i < 2000; ++i) {
    source << "function f" << i << "(a) return a .. \"s" << i << "\\t\" + " << i << ".25 end\n";
  }
  Compiler compiler;
  CompileResult r = compiler.compile(source.str());
  ASSERT_EQ(r.status, 0) << r.message;
  const std::string text = listing_of(r.main);
  ASSERT_GT(text.size(), 4u * 65536);
  std::istringstream lines(text);
  int functions = 0;
  expect_listed(r.main, lines, functions);
  EXPECT_EQ(functions, 2001);
  std::string rest;
  EXPECT_FALSE(std::getline(lines, rest)) << "after the last function: " << rest;
}

}  // namespace
