#include "fuzz/targets.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "driver/chunk.h"
#include "driver/listing.h"
#include "lua/code_check.h"
#include "lua/dump.h"
#include "lua/load.h"
#include "lua/reader.h"
#include "package/bitmap_family.h"
#include "package/bitmap_reader.h"
#include "package/png_picture.h"

namespace fuzz {

namespace {

constexpr const char* CHUNK_NAME = "@fuzz.lua";

// A read-only stream over bytes in memory; no bytes, no stream (a Reader
// without a file is an empty one).
class MemoryFile {
 public:
  MemoryFile(const void* data, size_t size)
      : file_(size ? fmemopen(const_cast<void*>(data), size, "rb") : nullptr) {}
  ~MemoryFile() {
    if (file_) std::fclose(file_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

using lua::InputKind;

// Loads as luaL_loadfile does: inside a protected call.
lua::LoadResult load(lua_State* L, const void* data, size_t size, InputKind kind) {
  MemoryFile file(data, size);
  lua::Reader in(file.get());
  lua::LoadResult result = lua::load(L, in, CHUNK_NAME, kind);
  if (!result.f && result.message.empty()) result.message = "(no message)";
  return result;
}

int append_piece(lua_State*, const void* p, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
  return 1;
}

std::string dump(lua_State* L, const Proto* f) {
  std::string chunk;
  luaU_dump(L, f, append_piece, &chunk);
  return chunk;
}

// f and every function nested in it, without recursion.
std::vector<const Proto*> all_functions(const Proto* main) {
  std::vector<const Proto*> found{main};
  for (size_t i = 0; i < found.size(); ++i)
    for (int j = 0; j < found[i]->sizep; ++j) found.push_back(found[i]->p[j]);
  return found;
}

// The dump of f must load, and dumping what it loads must give it again.
std::string check_dump_reloads(lua_State* L, const Proto* f, const std::string& what) {
  const std::string first = dump(L, f);
  const lua::LoadResult again = load(L, first.data(), first.size(), InputKind::chunk);
  if (!again.f) return what + " does not load: " + again.message;
  if (dump(L, again.f) != first) return what + " changes when loaded and dumped again";
  return "";
}

// Listing, dump, reload, and the same for the stripped function.
std::string check_loaded(lua_State* L, Proto* f) {
  list_function(f);
  std::string fault = check_dump_reloads(L, f, "the dump");
  if (!fault.empty()) return fault;
  remove_debug_info(L, f);
  return check_dump_reloads(L, f, "the stripped dump");
}

}  // namespace

std::string check_loader_input(const uint8_t* data, size_t size) {
  lua::StateGuard state;
  const lua::LoadResult loaded = load(state.get(), data, size, InputKind::chunk);
  if (!loaded.f) return "";
  return check_loaded(state.get(), loaded.f);
}

std::string check_parser_input(const uint8_t* data, size_t size) {
  lua::StateGuard state;
  const lua::LoadResult compiled = load(state.get(), data, size, InputKind::source);
  if (!compiled.f) return "";
  for (const Proto* f : all_functions(compiled.f)) {
    if (!lua::code_is_sound(*f))
      return "the code check refuses the compiled function defined at line " +
             std::to_string(f->lineDefined);
  }
  return check_loaded(state.get(), compiled.f);
}

namespace {

// The family of standard (and dense, when not null) must read back with
// their sizes; in its 8-bit members every opaque pixel a colour of the
// palette's distinct part, every transparent one the transparent index.
std::string check_family(const Picture& standard, const Picture* dense) {
  const size_t size = bitmap_family_size(standard.width, standard.height, dense != nullptr);
  if (size == 0 || size > BITMAP_FAMILY_MAX_SIZE) return "";
  const std::vector<uint8_t> family = encode_bitmap_family(standard, dense);
  if (family.size() != size) return "the family is not of the size foretold";
  std::vector<BitmapMember> members;
  if (!read_bitmap_family(family.data(), family.size(), &members))
    return "the family does not read back";
  if (members.size() != (dense ? 6u : 4u)) return "the family has the wrong number of members";
  for (const BitmapMember& m : members) {
    if (m.pixel_size == 255) continue;
    const Picture& picture = m.version == 3 ? *dense : standard;
    if (m.width != picture.width || m.height != picture.height)
      return "a member has the wrong size";
    if (m.pixel_size != 8) continue;
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x) {
        const unsigned value = bitmap_member_pixel(family.data(), m, x, y);
        if (picture.opaque(x, y) ? (value > 230 || value == m.transparent_index)
                                 : value != m.transparent_index)
          return "an 8-bit member has a wrong pixel at " + std::to_string(x) + "," +
                 std::to_string(y);
      }
  }
  return "";
}

}  // namespace

std::string check_picture_input(const uint8_t* data, size_t size) {
  MemoryFile file(data, size);
  if (!file.get()) return "";
  Picture picture;
  std::string detail;
  const PngStatus status =
      read_png_picture(file.get(), BITMAP_FAMILY_MAX_SIZE, &picture, &detail);
  if (status == PngStatus::too_large) {
    if (uint64_t(picture.width) * picture.height <= BITMAP_FAMILY_MAX_SIZE)
      return "a picture within the limit was called too large";
    return "";
  }
  if (status != PngStatus::ok) return "";
  if (picture.rgba.size() != size_t(picture.width) * picture.height * 4)
    return "the picture's pixels do not match its size";
  std::string fault = check_family(picture, nullptr);
  if (fault.empty() && picture.width % 2 == 0 && picture.height % 2 == 0)
    fault = check_family(halve_picture(picture), &picture);
  return fault;
}

std::string check_bitmap_input(const uint8_t* data, size_t size) {
  std::vector<FamilyMember> members;
  if (!read_family_members(data, size, &members).empty()) return "";
  size_t previous_end = 0;
  for (const FamilyMember& m : members) {
    const std::string where = "the member at offset " + std::to_string(m.offset);
    if (m.offset < previous_end) return where + " overlaps the one before it";
    if (m.data_offset > size || m.data_size > size - m.data_offset)
      return where + " reaches past the bytes";
    previous_end = m.data_offset + m.data_size;
    if (m.separator) continue;
    const std::vector<uint8_t> rows = family_member_rows(data, m);
    if (rows.size() != size_t(m.row_bytes) * size_t(m.height))
      return where + " does not decode to its rows";
    if (!m.compressed && !std::equal(rows.begin(), rows.end(), data + m.data_offset))
      return where + " is not its own bytes";
  }
  return "";
}

void silence_listing() {
  if (!std::freopen("/dev/null", "w", stdout)) std::perror("/dev/null");
}

}  // namespace fuzz
