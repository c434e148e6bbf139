/*
 * Turns a tree of functions into chunk bytes by appending to one string, so the order of the calls
 * is the layout of the chunk. build_chunk has a Writer put out the header and then the main
 * function, whose nested functions go through the same method by recursion. Words and numbers are
 * split into bytes and pass through raw, which applies the byte order. The recorded offsets count
 * from the start of the chunk, so the header has to be written first.
 */
#include "tests/loader/chunk_builder.h"

#include <algorithm>
#include <cstring>

namespace chunk_test {

namespace {

class Writer {
 public:
  explicit Writer(bool big_endian) : big_endian_(big_endian) {}

  void header() {
    out_ += "\x1bLua";
    out_ += '\x50';
    out_ += big_endian_ ? '\0' : '\1';
    for (char size : {4, 4, 4, 6, 8, 9, 9, 8}) out_ += size;
    number(3.14159265358979323846E7);
  }

  void function(const Function& f, bool is_main) {
    auto mark = [&](const char* field) {
      // Nested functions are written before the main function's code, so without this test they
      // would overwrite offsets already recorded for it.
      if (is_main) fields_[field] = out_.size();
    };
    mark("source");
    text(f.source);
    mark("line_defined");
    word(static_cast<uint32_t>(f.line_defined));
    mark("nups");
    out_ += static_cast<char>(f.nups);
    mark("numparams");
    out_ += static_cast<char>(f.numparams);
    mark("is_vararg");
    out_ += static_cast<char>(f.is_vararg);
    mark("maxstacksize");
    out_ += static_cast<char>(f.maxstacksize);
    mark("lineinfo");
    count(f.lineinfo.size());
    for (int32_t line : f.lineinfo) word(static_cast<uint32_t>(line));
    mark("locals");
    count(f.locals.size());
    for (const Local& v : f.locals) {
      text(v.name);
      word(static_cast<uint32_t>(v.startpc));
      word(static_cast<uint32_t>(v.endpc));
    }
    mark("upvalues");
    count(f.upvalue_names.size());
    for (const Text& name : f.upvalue_names) text(name);
    mark("constants");
    count(f.constants.size());
    for (const Constant& k : f.constants) {
      out_ += static_cast<char>(k.type);
      if (k.type == 3) number(k.number);
      if (k.type == 4) text(k.text);
    }
    mark("nested");
    count(f.nested.size());
    for (const Function& g : f.nested) function(g, false);
    mark("code");
    count(f.code.size());
    for (uint32_t i : f.code) word(i);
  }

  Chunk result() const { return Chunk{out_, fields_}; }

 private:
  // Takes the bytes least significant first. For big-endian output the whole piece is reversed:
  // the word 0x0102 goes out as 00 00 01 02.
  void raw(const unsigned char* b, size_t n) {
    std::string piece(reinterpret_cast<const char*>(b), n);
    if (big_endian_) std::reverse(piece.begin(), piece.end());
    out_ += piece;
  }
  void word(uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    raw(b, 4);
  }
  void count(size_t n) { word(static_cast<uint32_t>(n)); }
  void number(double n) {
    uint64_t bits;
    std::memcpy(&bits, &n, sizeof bits);
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(bits >> (8 * i));
    raw(b, 8);
  }
  void text(const Text& s) {
    if (!s) {
      word(0);
      return;
    }
    // The length includes the closing zero: "g" has length 2 and an empty string length 1, which
    // keeps it distinct from an absent one, written as length 0.
    count(s->size() + 1);
    out_ += *s;
    out_ += '\0';
  }

  bool big_endian_;
  std::string out_;
  std::map<std::string, size_t> fields_;
};

}  // namespace

Chunk build_chunk(const Function& main, bool big_endian) {
  Writer w(big_endian);
  w.header();
  w.function(main, true);
  return w.result();
}

void put_word(std::string& bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>(v >> (8 * i));
}

}  // namespace chunk_test
