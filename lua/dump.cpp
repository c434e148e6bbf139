#include "lua/dump.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Builds the chunk in memory in the fixed layout, then hands it over in
// pieces: one per function record part, as a writer would see them.
class ChunkWriter {
 public:
  ChunkWriter(lua_State* L, lua_Chunkwriter w, void* data) : L_(L), w_(w), data_(data) {}

  void header() { raw(lua::CHUNK_HEADER, sizeof lua::CHUNK_HEADER); }

  void function(const Proto* f, const TString* parent_source) {
    string(f->source == parent_source ? nullptr : f->source);
    integer(f->lineDefined);
    byte(f->nups);
    byte(f->numparams);
    byte(f->is_vararg);
    byte(f->maxstacksize);
    integer(f->sizelineinfo);
    for (int i = 0; i < f->sizelineinfo; ++i) integer(f->lineinfo[i]);
    integer(f->sizelocvars);
    for (int i = 0; i < f->sizelocvars; ++i) {
      string(f->locvars[i].varname);
      integer(f->locvars[i].startpc);
      integer(f->locvars[i].endpc);
    }
    integer(f->sizeupvalues);
    for (int i = 0; i < f->sizeupvalues; ++i) string(f->upvalues[i]);
    integer(f->sizek);
    for (int i = 0; i < f->sizek; ++i) constant(f->k[i]);
    integer(f->sizep);
    for (int i = 0; i < f->sizep; ++i) function(f->p[i], f->source);
    integer(f->sizecode);
    for (int i = 0; i < f->sizecode; ++i) integer(f->code[i]);
  }

  void flush() {
    if (!out_.empty() && !stopped_) stopped_ = w_(L_, out_.data(), out_.size(), data_) == 0;
    out_.clear();
  }

 private:
  void raw(const void* p, size_t n) {
    out_.append(static_cast<const char*>(p), n);
    if (out_.size() >= 4096) flush();
  }
  void byte(uint8_t b) { raw(&b, 1); }
  void integer(uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    raw(b, 4);
  }
  void integer(int v) { integer(static_cast<uint32_t>(v)); }
  void number(double n) {
    uint64_t bits;
    std::memcpy(&bits, &n, sizeof bits);
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(bits >> (8 * i));
    raw(b, 8);
  }
  void string(const TString* s) {
    if (!s) {
      integer(0u);
      return;
    }
    integer(static_cast<uint32_t>(s->len + 1));
    raw(getstr(s), s->len + 1);
  }
  void constant(const TObject& k) {
    byte(static_cast<uint8_t>(k.tt));
    if (k.tt == LUA_TNUMBER) number(k.value.n);
    else if (k.tt == LUA_TSTRING) string(k.value.s);
  }

  lua_State* L_;
  lua_Chunkwriter w_;
  void* data_;
  std::string out_;
  bool stopped_ = false;
};

}  // namespace

int luaU_dump(lua_State* L, const Proto* f, lua_Chunkwriter w, void* data) {
  ChunkWriter writer(L, w, data);
  writer.header();
  writer.function(f, nullptr);
  writer.flush();
  return 0;
}
