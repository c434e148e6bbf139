// The interpreter state: the string table, the prototypes it owns, the value
// stack the driver sees, and the allocator every array goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lua/grow_array.h"
#include "lua/habits.h"
#include "lua/lua.h"
#include "lua/object.h"
#include "lua/same_bytes.h"

namespace lua {

class StringTable {
 public:
  StringTable();
  ~StringTable();
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;
  // The interned string of these bytes, given their hash_bytes
  // (string_hash.h), or null, with free_slot set to the slot that add takes
  // for them. Inline: the lexer looks up every name, and nearly all of them
  // are found.
  TString* find(const char* s, size_t len, uint32_t hash, size_t& free_slot) const {
    const size_t mask = capacity_ - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (slot.handle == 0) {
        free_slot = i;
        return nullptr;
      }
      if (slot.hash == hash) {
        TString* t = record(slot.handle);
        if (t->len == len && same_bytes(t->data(), s, len)) return t;
      }
    }
  }
  // Whether the table has outgrown the caches nearest the processor, so
  // that a string's slot and record are likely misses (the prefetches
  // below then pay; in a smaller table they only cost).
  bool large() const { return capacity_ >= LARGE_CAPACITY; }
  // Hints for a string the lexer will intern soon, so that its two cache
  // misses overlap the work before it: first the slot its hash starts at,
  // then, once that slot is likely in the cache, the record it leads to.
  void prefetch_slot(uint32_t hash) const { prefetch(&slots_[hash & (capacity_ - 1)]); }
  void prefetch_record(uint32_t hash) const {
    const size_t mask = capacity_ - 1;
    size_t i = hash & mask;
    for (int probes = 0; probes < 4; ++probes, i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (slot.handle == 0) return;
      if (slot.hash == hash) {
        prefetch(record(slot.handle));
        return;
      }
    }
  }
  // Interns bytes that find did not find, given its free_slot.
  TString* add(const char* s, size_t len, uint32_t hash, size_t free_slot);

  // Names of at most 8 bytes, by their bytes as one word (load_prefix in
  // string_hash.h; a name has no zero byte, so its word tells it apart):
  // a direct-mapped cache in front of the table, asked before any hashing.
  // Most names are short and few, and met again and again. Invariant: a
  // slot holds a string of the table under its whole word, compared whole
  // (test: NamesInPlace.ShortNamesFoundAgainPastTheCache).
  TString* cached_name(uint64_t word) const {
    const NameSlot& slot = names_[name_place(word)];
    return slot.word == word ? slot.string : nullptr;
  }
  void cache_name(uint64_t word, TString* name) { names_[name_place(word)] = NameSlot{word, name}; }

  // Quoted strings of at most 6 bytes without an escape, by their text with
  // both quotes as one word (the closing quote, never zero, ends it, so a
  // zero byte in the body counts too): a cache of its own, two strings a
  // slot, asked before any hashing. A program's short strings are few and
  // met again and again; a pair of them on one slot of a one-way cache
  // pushed each other out at random. Invariant: a slot holds the string of the table
  // that is the body its whole word spells, compared whole, and no word is
  // in both halves of a slot (test: ShortStrings.FoundAgainPastTheCache).
  TString* cached_quoted(uint64_t word) const {
    const NameSlot* pair = &quoted_[quoted_place(word)];
    // No branch on which half holds it: each is as likely.
    const uintptr_t first = uintptr_t{0} - (pair[0].word == word);
    const uintptr_t second = uintptr_t{0} - (pair[1].word == word);
    return reinterpret_cast<TString*>((reinterpret_cast<uintptr_t>(pair[0].string) & first) |
                                      (reinterpret_cast<uintptr_t>(pair[1].string) & second));
  }
  // For a word that cached_quoted did not find; the older of the pair goes.
  void cache_quoted(uint64_t word, TString* string) {
    NameSlot* pair = &quoted_[quoted_place(word)];
    pair[1] = pair[0];
    pair[0] = NameSlot{word, string};
  }

 private:
  // Open addressing, at most three quarters full. A slot holds the string's
  // hash and a 32-bit handle to its record (0 where free): a probe reads no
  // record of another string, and 8 bytes a slot cost no more than buckets
  // and links did.
  struct Slot {
    uint32_t hash = 0;
    uint32_t handle = 0;
  };
  // Blocks of this size hold the short strings; a string of more than a
  // quarter of it gets a block of its own. Records start on 8-byte steps, so
  // a place in a block takes 12 bits of a handle and the block's number 20.
  static constexpr size_t STRING_BLOCK_BYTES = 32768;
  // A table of this many slots no longer fits the caches nearest the processor.
  static constexpr size_t LARGE_CAPACITY = 32768;
  static constexpr size_t RECORD_STEP = 8;
  static constexpr int PLACE_BITS = 12;
  static constexpr size_t MAX_BLOCKS = (size_t{1} << (32 - PLACE_BITS)) - 1;
  // A load hint the compiler keeps: it may drop __builtin_prefetch, and the
  // probe loop before it with it, as work without effect.
  static void prefetch(const void* at) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(at)));
#else
    __builtin_prefetch(at);
#endif
  }
  void grow();
  void* allocate(size_t bytes, uint32_t& handle);
  TString* record(uint32_t handle) const {
    const uint32_t h = handle - 1;
    return reinterpret_cast<TString*>(static_cast<char*>(blocks_[h >> PLACE_BITS]) +
                                      (h & ((1u << PLACE_BITS) - 1)) * RECORD_STEP);
  }

  struct NameSlot {
    uint64_t word = 0;  // no name's word: the slot is free
    TString* string = nullptr;
  };
  static constexpr int NAME_PLACE_BITS = 9;
  static size_t name_place(uint64_t word) {
    return static_cast<size_t>((word * 0x9E3779B97F4A7C15u) >> (64 - NAME_PLACE_BITS));
  }

  static constexpr int QUOTED_PLACE_BITS = 9;
  // The first of a pair of slots.
  static size_t quoted_place(uint64_t word) {
    return static_cast<size_t>((word * 0x9E3779B97F4A7C15u) >> (64 - QUOTED_PLACE_BITS)) &
           ~size_t{1};
  }

  std::unique_ptr<Slot[]> slots_;
  NameSlot names_[size_t{1} << NAME_PLACE_BITS] = {};
  NameSlot quoted_[size_t{1} << QUOTED_PLACE_BITS] = {};
  size_t capacity_ = 0;  // a power of two
  size_t count_ = 0;
  // Strings are never freed one by one: they come from large blocks, cut
  // in order, and go back with the table. A long string gets a block of its
  // own. A handle is the block's number and the record's place in it.
  std::vector<void*> blocks_;
  char* free_space_ = nullptr;  // in blocks_[shared_block_]
  size_t free_bytes_ = 0;
  size_t shared_block_ = 0;
};

struct StackValue {
  TString* string = nullptr;    // set for a string value
  LClosure* closure = nullptr;  // set for a function value
};

}  // namespace lua

struct lua_State {
  lua::StringTable strings;
  std::deque<Proto> protos;  // in chunks: one allocation holds many records
  std::deque<LClosure> closures;
  std::vector<lua::StackValue> stack;
  // While positive, allocation failures unwind as std::bad_alloc to the
  // protected call; outside one the process ends with status 1.
  int protected_depth = 0;
  // Some source has been read through a lexer. Until a source's first token
  // is read, the lexer stands on the last token of the source before (always
  // its end), or on no token at all in the first source.
  bool source_lexed = false;
#ifdef DREL2C_COUNT_JUMP_STEPS
  // Links followed along pending-jump lists by every compile so far: how the
  // tests see that the work of long and/or chains grows linearly. Only the
  // tests' counting build of the compiler has it.
  uint64_t jump_list_steps = 0;
#endif
  // What the lexer noted of later Lua versions' habits, in the order met;
  // the driver takes them after each source.
  std::vector<lua::HabitNote> habit_notes;
  // The locals that a local statement with a string literal starts and
  // that a method is then called on, each once; the driver takes them after
  // each source.
  std::vector<lua::StringLocal> string_locals;
};

// Allocates, resizes or (with a new size of 0) frees a block; sizes in bytes.
void* luaM_realloc(lua_State* L, void* block, size_t oldsize, size_t newsize);
// A new, empty prototype owned by the state.
Proto* luaF_newproto(lua_State* L);
// Frees one array of f, unless it lies in f's shared block (arrays_block),
// which goes only with the prototype.
void luaF_freearray(Proto* f, void* array);
// The interned string of the given bytes.
TString* luaS_newlstr(lua_State* L, const char* s, size_t len);
// Interns bytes that StringTable::find did not find.
TString* luaS_add(lua_State* L, const char* s, size_t len, uint32_t hash, size_t free_slot);
// The same as luaS_newlstr, given the bytes' hash_bytes (string_hash.h).
inline TString* luaS_newlstr(lua_State* L, const char* s, size_t len, uint32_t hash) {
  size_t free_slot = 0;  // set by find when it finds nothing
  if (TString* t = L->strings.find(s, len, hash, free_slot)) return t;
  return luaS_add(L, s, len, hash, free_slot);
}
// The interned name of len <= 8 bytes (none of them zero), given the bytes
// as one word (load_prefix in string_hash.h).
TString* luaS_newname_uncached(lua_State* L, const char* s, size_t len, uint64_t word);
inline TString* luaS_newname(lua_State* L, const char* s, size_t len, uint64_t word) {
  if (TString* t = L->strings.cached_name(word)) return t;
  return luaS_newname_uncached(L, s, len, word);
}
inline TString* luaS_new(lua_State* L, std::string_view s) {
  return luaS_newlstr(L, s.data(), s.size());
}

namespace lua {
// Copies a vector into a fresh luaM_realloc array (null when empty).
template <typename T>
T* copy_to_array(lua_State* L, const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  auto* out = static_cast<T*>(luaM_realloc(L, nullptr, 0, items.size() * sizeof(T)));
  for (size_t i = 0; i < items.size(); ++i) out[i] = items[i];
  return out;
}

// Empties a vector, and gives its memory back when it has grown large.
template <typename T>
void empty_vector(std::vector<T>& items) {
  if (items.capacity() > 1024) std::vector<T>().swap(items);
  else
    items.clear();
}

// Whether a GrowArray has grown large: its block then goes to the prototype
// whole, or back to the system, instead of being kept for the next function.
template <typename T>
bool has_large_block(const GrowArray<T>& items) {
  return items.capacity() > 1024;
}

// Empties a GrowArray, and gives a large block back, as for a vector.
template <typename T>
void empty_vector(GrowArray<T>& items) {
  if (has_large_block(items)) items.reset();
  else
    items.clear();
}

void push_string(lua_State* L, std::string_view s);
void push_closure(lua_State* L, Proto* p);
}  // namespace lua
