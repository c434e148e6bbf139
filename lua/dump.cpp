// The prototype tree is written depth first, each function's fields in the
// chunk's order, through a window of memory that is handed to the writer
// whenever it fills; dump_into writes into a fixed buffer instead. A source
// name equal to the parent's is written as an empty string.
#include "lua/dump.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "lua/line_info.h"

namespace {

constexpr size_t STAGING_SIZE = 4096;

// Lays the chunk out in the fixed layout into a window of memory. When the
// window is full, refill_ is asked for a new one: a writer's staging buffer
// is handed over and reused, a fixed destination has none to give.
class ChunkWriter {
 public:
  using Refill = bool (*)(ChunkWriter& writer);

  ChunkWriter(unsigned char* begin, unsigned char* end, Refill refill, void* context)
      : begin_(begin), next_(begin), end_(end), refill_(refill), context_(context) {}

  void header() { bytes(lua::CHUNK_HEADER, sizeof lua::CHUNK_HEADER); }

  void function(const Proto* f, const TString* parent_source) {
    // A null string stands for "same source as the enclosing function". The top function is given
    // a null parent, so its own source is written out.
    string(f->source == parent_source ? nullptr : f->source);
    integer(f->lineDefined);
    if (room(4)) {
      next_[0] = f->nups;
      next_[1] = f->numparams;
      next_[2] = f->is_vararg;
      next_[3] = f->maxstacksize;
      next_ += 4;
    }
    integer(f->sizelineinfo);
    // The count is that of the stored steps, but each is written as a full 32-bit line number, so
    // this section takes four bytes per entry.
    lines(f->lineinfo, f->sizelineinfo);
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
    integers(f->code, f->sizecode);
  }

  // The window so far, and how much of it is filled.
  unsigned char* begin() const { return begin_; }
  size_t filled() const { return static_cast<size_t>(next_ - begin_); }
  void* context() const { return context_; }
  // A new window; the bytes of the old one have been taken.
  void restart() { next_ = begin_; }
  // Nothing more can be written: every later write is dropped.
  void stop() {
    stopped_ = true;
    // With no space left in the window, any later request for room fails at the stopped_ test and
    // refill_ is not called again.
    end_ = next_;
  }
  bool stopped() const { return stopped_; }

 private:
  // Makes n contiguous bytes available or stops the writer. A window may be handed over short:
  // with 4094 of 4096 bytes filled, a request for 4 passes on those 4094 and starts again at the
  // front. A refill that succeeds must provide at least n bytes in the end, or the loop would not
  // finish.
  bool room(size_t n) {
    while (static_cast<size_t>(end_ - next_) < n) {
      if (stopped_ || !refill_(*this)) {
        stop();
        return false;
      }
    }
    return true;
  }

  static void put_u32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
  }

  void integer(uint32_t v) {
    if (!room(4)) return;
    put_u32(next_, v);
    next_ += 4;
  }
  void integer(int v) { integer(static_cast<uint32_t>(v)); }

  // Code is most of a chunk: on a little-endian host its 32-bit words
  // already have the chunk's byte order.
  template <typename Word>
  void integers(const Word* words, int count) {
    static_assert(sizeof(Word) == 4);
    size_t left = static_cast<size_t>(count);
    while (left > 0) {
      if (!room(4)) return;
      // Only whole words are taken per window: 1500 words into an empty 4096-byte buffer go as
      // 1024 and then 476.
      const size_t take = std::min(left, static_cast<size_t>(end_ - next_) / 4);
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(next_, words, take * 4);
      } else {
        for (size_t i = 0; i < take; ++i) put_u32(next_ + 4 * i, static_cast<uint32_t>(words[i]));
      }
      next_ += take * 4;
      words += take;
      left -= take;
    }
  }

  void lines(const uint8_t* steps, int count) {
    lua::LineReader reader(steps);
    size_t left = static_cast<size_t>(count);
    while (left > 0) {
      if (!room(4)) return;
      const size_t take = std::min(left, static_cast<size_t>(end_ - next_) / 4);
      for (size_t i = 0; i < take; ++i)
        put_u32(next_ + 4 * i, static_cast<uint32_t>(reader.next()));
      next_ += take * 4;
      left -= take;
    }
  }

  // Unlike the fixed-size fields, a run of bytes may be split between windows, so it can be longer
  // than the buffer.
  void bytes(const void* p, size_t n) {
    const unsigned char* from = static_cast<const unsigned char*>(p);
    while (n > 0) {
      if (!room(1)) return;
      const size_t take = std::min(n, static_cast<size_t>(end_ - next_));
      std::memcpy(next_, from, take);
      next_ += take;
      from += take;
      n -= take;
    }
  }

  void number(double n) {
    uint64_t bits;
    std::memcpy(&bits, &n, sizeof bits);
    if (!room(8)) return;
    put_u32(next_, static_cast<uint32_t>(bits));
    put_u32(next_ + 4, static_cast<uint32_t>(bits >> 32));
    next_ += 8;
  }

  void string(const TString* s) {
    if (!s) {
      integer(0u);
      return;
    }
    // The length counts the terminating zero, which keeps an empty string (1) distinct from a null
    // one (0).
    integer(s->len + 1);
    bytes(getstr(s), s->len + 1);
  }

  void constant(const TObject& k) {
    if (room(1)) *next_++ = static_cast<unsigned char>(k.tt);
    if (k.tt == LUA_TNUMBER) number(k.value.n);
    else if (k.tt == LUA_TSTRING)
      string(k.value.s);
  }

  unsigned char* begin_;
  unsigned char* next_;
  unsigned char* end_;
  Refill refill_;
  void* context_;
  bool stopped_ = false;
};

// A writer and its user data, behind the staging buffer.
struct WriterTarget {
  lua_State* L;
  lua_Chunkwriter w;
  void* data;
};

// A zero result from the callback means failure and stops the dump. An empty window is not passed
// on.
bool hand_to_writer(ChunkWriter& writer) {
  const auto* target = static_cast<const WriterTarget*>(writer.context());
  if (writer.filled() > 0 &&
      target->w(target->L, writer.begin(), writer.filled(), target->data) == 0)
    return false;
  writer.restart();
  return true;
}

bool no_more_room(ChunkWriter&) { return false; }

}  // namespace

int luaU_dump(lua_State* L, const Proto* f, lua_Chunkwriter w, void* data) {
  unsigned char staging[STAGING_SIZE];
  WriterTarget target{L, w, data};
  ChunkWriter writer(staging, staging + STAGING_SIZE, hand_to_writer, &target);
  writer.header();
  writer.function(f, nullptr);
  // The last window is usually only partly full, so no refill has handed it over yet.
  if (!writer.stopped() && writer.filled() > 0) hand_to_writer(writer);
  return 0;
}

namespace lua {

// Returns the number of bytes written, or 0 if the chunk does not fit; out may then hold the
// beginning of it. An exact fit succeeds, since room is refused only when a write needs more than
// is left.
size_t dump_into(const Proto* f, unsigned char* out, size_t capacity) {
  ChunkWriter writer(out, out + capacity, no_more_room, nullptr);
  writer.header();
  writer.function(f, nullptr);
  return writer.stopped() ? 0 : writer.filled();
}

}  // namespace lua
