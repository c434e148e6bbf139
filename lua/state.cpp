// Strings are records carved from large blocks the table owns (a long
// string gets a block of its own) and freed all at once with the state; the
// table's slots hold a handle and the hash, probed linearly, and double when
// three quarters full. Prototypes are freed with the state; the value stack
// holds the strings and closures the driver pushes.
#include "lua/state.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lua/string_hash.h"

namespace lua {

namespace {

// A new block of bytes, recorded in blocks (which free them all at the end);
// throws std::bad_alloc. The list grows by doubling: grown by one at a time,
// every old list left a hole among the blocks, which a source of thousands
// of long strings, each a block of its own, paid for in megabytes.
void* new_block(std::vector<void*>& blocks, size_t bytes) {
  blocks.push_back(nullptr);  // first, so that recording the block cannot fail
  void* block = std::malloc(bytes);
  if (!block) {
    blocks.pop_back();
    throw std::bad_alloc();
  }
  blocks.back() = block;
  return block;
}

}  // namespace

StringTable::StringTable() : slots_(new Slot[512]), capacity_(512) {}

StringTable::~StringTable() {
  for (void* block : blocks_) std::free(block);
}

// Sets handle to block number and place, plus one so that 0 can mean a free slot. The first record
// gets handle 1; if it took 48 bytes, the next has place 6 and handle 7.
void* StringTable::allocate(size_t bytes, uint32_t& handle) {
  bytes = (bytes + RECORD_STEP - 1) & ~(RECORD_STEP - 1);
  if (bytes > free_bytes_) {
    // Keeps the block number within the handle's 20 bits.
    if (blocks_.size() >= MAX_BLOCKS) throw std::bad_alloc();
    const bool own_block = bytes > STRING_BLOCK_BYTES / 4;
    const size_t size = own_block ? bytes : STRING_BLOCK_BYTES;
    void* block = new_block(blocks_, size);
    // The shared block stays current, so its remaining space still serves later strings.
    if (own_block) {
      handle = static_cast<uint32_t>(((blocks_.size() - 1) << PLACE_BITS) + 1);
      return block;
    }
    free_space_ = static_cast<char*>(block);
    free_bytes_ = size;
    // Own blocks may be appended after this one, so its number has to be remembered. What was left
    // of the previous shared block is not used again.
    shared_block_ = blocks_.size() - 1;
  }
  const size_t place = (STRING_BLOCK_BYTES - free_bytes_) / RECORD_STEP;
  handle = static_cast<uint32_t>(((shared_block_ << PLACE_BITS) | place) + 1);
  void* out = free_space_;
  free_space_ += bytes;
  free_bytes_ -= bytes;
  return out;
}

// The new slots are allocated before anything moves: when memory has run
// out, the table stays whole, and the message that says so can still be
// interned in it.
void StringTable::grow() {
  const size_t capacity = capacity_ * 2;
  std::unique_ptr<Slot[]> slots(new Slot[capacity]);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < capacity_; ++i) {
    if (slots_[i].handle == 0) continue;
    size_t j = slots_[i].hash & mask;
    while (slots[j].handle != 0) j = (j + 1) & mask;
    slots[j] = slots_[i];
  }
  slots_ = std::move(slots);
  capacity_ = capacity;
}

TString* StringTable::add(const char* s, size_t len, uint32_t h, size_t i) {
  // Beyond what a chunk can hold, and beyond any memory the tool can use.
  if (len >= UINT32_MAX) throw std::bad_alloc();
  // With 512 slots, the 384th string still fits (1536 > 1536 is false) and the 385th doubles the
  // table. The slot passed in belonged to the old layout, so it is searched for again.
  if (4 * (count_ + 1) > 3 * capacity_) {
    grow();
    const size_t mask = capacity_ - 1;
    for (i = h & mask; slots_[i].handle != 0; i = (i + 1) & mask) {
    }
  }
  uint32_t handle;
  // Comes before the slot is written: if it throws, the slot stays free and the count unchanged.
  void* mem = allocate(sizeof(TString) + len + 1, handle);
  auto* t = new (mem) TString{static_cast<uint32_t>(len), h, 0, 0};
  char* text = reinterpret_cast<char*>(t + 1);
  if (len) std::memcpy(text, s, len);
  text[len] = '\0';
  slots_[i] = Slot{h, handle};
  ++count_;
  return t;
}

}  // namespace lua

namespace {

[[noreturn]] void out_of_memory_unprotected() { std::exit(1); }

void free_arrays(Proto* f) {
  luaF_freearray(f, f->k);
  luaF_freearray(f, f->code);
  luaF_freearray(f, f->p);
  luaF_freearray(f, f->lineinfo);
  luaF_freearray(f, f->locvars);
  luaF_freearray(f, f->upvalues);
  // Last, because the calls above use the block's bounds to tell which arrays lie inside it.
  std::free(f->arrays_block);
}

}  // namespace

void* luaM_realloc(lua_State* L, void* block, size_t /*oldsize*/, size_t newsize) {
  if (newsize == 0) {
    std::free(block);
    return nullptr;
  }
  // On failure realloc leaves the old block intact, so a caller that catches the exception still
  // owns it.
  void* result = std::realloc(block, newsize);
  if (!result) {
    if (L && L->protected_depth > 0) throw std::bad_alloc();
    out_of_memory_unprotected();
  }
  return result;
}

void luaF_freearray(Proto* f, void* array) {
  const auto start = reinterpret_cast<uintptr_t>(f->arrays_block);
  const auto at = reinterpret_cast<uintptr_t>(array);
  if (at < start || at >= start + f->arrays_block_size) std::free(array);
}

Proto* luaF_newproto(lua_State* L) {
  try {
    // A deque does not move its elements when it grows at the end, so Proto pointers handed out
    // earlier stay valid.
    L->protos.emplace_back();
  } catch (const std::bad_alloc&) {
    if (L->protected_depth > 0) throw;
    out_of_memory_unprotected();
  }
  return &L->protos.back();
}

TString* luaS_newlstr(lua_State* L, const char* s, size_t len) {
  return luaS_newlstr(L, s, len, lua::hash_bytes(s, len));
}

TString* luaS_newname_uncached(lua_State* L, const char* s, size_t len, uint64_t word) {
  TString* t = luaS_newlstr(L, s, len);
  // Replaces whatever name held this cache place; the displaced one is still found through the
  // table.
  L->strings.cache_name(word, t);
  return t;
}

TString* luaS_add(lua_State* L, const char* s, size_t len, uint32_t hash, size_t free_slot) {
  try {
    return L->strings.add(s, len, hash, free_slot);
  } catch (const std::bad_alloc&) {
    if (L->protected_depth > 0) throw;
    out_of_memory_unprotected();
  }
}

namespace lua {

void push_string(lua_State* L, std::string_view s) {
  TString* text = luaS_newlstr(L, s.data(), s.size());
  try {
    L->stack.push_back(StackValue{text, nullptr});
  } catch (const std::bad_alloc&) {
    if (L->protected_depth > 0) throw;
    out_of_memory_unprotected();
  }
}

void push_closure(lua_State* L, Proto* p) {
  try {
    L->closures.push_back(LClosure{p});
    L->stack.push_back(StackValue{nullptr, &L->closures.back()});
  } catch (const std::bad_alloc&) {
    if (L->protected_depth > 0) throw;
    out_of_memory_unprotected();
  }
}

}  // namespace lua

lua_State* lua_open() { return new (std::nothrow) lua_State; }

void lua_close(lua_State* L) {
  if (!L) return;
  // Must precede the delete, which destroys the Proto records holding these pointers.
  for (Proto& f : L->protos) free_arrays(&f);
  delete L;
}

namespace {
const lua::StackValue* value_at(lua_State* L, int idx) {
  int n = static_cast<int>(L->stack.size());
  // Positive indices count from the bottom, negative from the top: with three values, 1 gives
  // position 0 and -1 gives 2. Index 0 becomes -1 and yields null.
  int pos = idx < 0 ? n + idx : idx - 1;
  if (pos < 0 || pos >= n) return nullptr;
  return &L->stack[static_cast<size_t>(pos)];
}
}  // namespace

const char* lua_tostring(lua_State* L, int idx) {
  const lua::StackValue* v = value_at(L, idx);
  // Null also for a function value; the text belongs to the string table and lasts until the state
  // is closed.
  return v && v->string ? getstr(v->string) : nullptr;
}

const void* lua_topointer(lua_State* L, int idx) {
  const lua::StackValue* v = value_at(L, idx);
  return v ? v->closure : nullptr;
}
