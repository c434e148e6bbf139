#include "fuzz/targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/chunk.h"
#include "inspect/database_info.h"
#include "report/report_testing.h"
#include "listing/listing.h"
#include "lua/code_check.h"
#include "lua/dump.h"
#include "lua/load.h"
#include "package/bitmap_family.h"
#include "package/bitmap_reader.h"
#include "package/png_picture.h"
#include "prc/database_reader.h"
#include "tests/support/bitmap_encoding.h"

namespace fuzz {

namespace {

constexpr const char* CHUNK_NAME = "@fuzz.lua";
constexpr size_t FAMILY_CHECK_MAX_PIXELS = 8192;  // 128 x 64

// A read-only stream over bytes in memory, for the PNG reader; no bytes, no
// stream.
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
  lua::LoadResult result = lua::load_bytes(L, data, size, CHUNK_NAME, kind);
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

std::string at_pixel(const char* what, int x, int y) {
  return std::string(what) + " has a wrong pixel at " + std::to_string(x) + "," + std::to_string(y);
}

// In an 8-bit member every opaque pixel a colour of the palette's distinct
// part, every transparent one the transparent index; in a 16-bit member every
// opaque pixel its colour in 565, every transparent one the transparent
// colour, which no opaque pixel has.
std::string check_colour_member(const std::vector<uint8_t>& rows, const FamilyMember& m,
                                const Picture& picture) {
  bool opaque_transparent = false;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      const unsigned value = member_row_pixel(rows, m, x, y);
      const bool opaque = picture.opaque(x, y);
      if (opaque && value == m.transparent_value) opaque_transparent = true;
      if (m.pixel_size == 8 && (opaque ? value > 230 : value != m.transparent_value))
        return at_pixel("an 8-bit member", x, y);
      if (m.pixel_size == 16 &&
          value != (opaque ? rgb565_nearest(picture.pixel(x, y)) : m.transparent_value))
        return at_pixel("a 16-bit member", x, y);
    }
  if (opaque_transparent) return "an opaque pixel has the transparent value";
  return "";
}

// A family of standard (and dense, when not null) in form must read back
// with its members in order and of their sizes, and their colours as the
// encoder promises.
std::string check_members(const std::vector<uint8_t>& family, const FamilyForm& form,
                          const Picture& standard, const Picture* dense) {
  std::vector<FamilyMember> members;
  const std::string fault = read_family_members(family.data(), family.size(), &members);
  if (!fault.empty()) return "the family does not read back: " + fault;
  const size_t colour_members = form.direct_colour ? 2 : 1;
  if (members.size() != 3 + colour_members + (dense ? 1 + colour_members : 0))
    return "the family has the wrong number of members";
  for (const FamilyMember& m : members) {
    if (m.separator) continue;
    if (m.compressed && !form.compressed) return "a member is compressed needlessly";
    const Picture& picture = m.version == 3 ? *dense : standard;
    if (m.width != picture.width || m.height != picture.height)
      return "a member has the wrong size";
    if (m.pixel_size < 8) continue;
    const std::string wrong = check_colour_member(family_member_rows(family.data(), m), m, picture);
    if (!wrong.empty()) return wrong;
  }
  return "";
}

// The family that fits, and the whole family compressed whatever its size,
// so that small pictures try the compressions too.
std::string check_family(const Picture& standard, const Picture* dense) {
  const FittedFamily fitted = make_bitmap_family(standard, dense);
  if (fitted.bytes.size() > BITMAP_FAMILY_MAX_SIZE) return "the family does not fit in a resource";
  if (!fitted.bytes.empty()) {
    const std::string fault = check_members(fitted.bytes, fitted.form, standard, dense);
    if (!fault.empty()) return fault;
  }
  const FamilyForm compressed{true, true};
  if (fitted.form.compressed && fitted.form.direct_colour) return "";
  const std::vector<uint8_t> packed = encode_bitmap_family(standard, dense, compressed);
  if (packed.empty()) return "";
  const std::string fault = check_members(packed, compressed, standard, dense);
  return fault.empty() ? "" : "compressed: " + fault;
}

}  // namespace

std::string check_picture_input(const uint8_t* data, size_t size) {
  MemoryFile file(data, size);
  if (!file.get()) return "";
  Picture picture;
  std::string detail;
  const PngStatus status = read_png_picture(file.get(), BITMAP_FAMILY_MAX_SIZE, &picture, &detail);
  if (status == PngStatus::too_large) {
    if (uint64_t(picture.width) * picture.height <= BITMAP_FAMILY_MAX_SIZE)
      return "a picture within the limit was called too large";
    return "";
  }
  if (status != PngStatus::ok) return "";
  if (picture.rgba.size() != size_t(picture.width) * picture.height * 4)
    return "the picture's pixels do not match its size";
  // Encoding searches the palette for every pixel, slow under the
  // sanitizers: larger pictures are only read, so that each input stays well
  // within the fuzzer's time limit.
  if (picture.rgba.size() / 4 > FAMILY_CHECK_MAX_PIXELS) return "";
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

void stop_on_fault(const std::string& fault) {
  if (fault.empty()) return;
  std::fprintf(stderr, "fault: %s\n", fault.c_str());
  std::abort();
}

void silence_listing() {
  if (!std::freopen("/dev/null", "w", stdout)) std::perror("/dev/null");
}

}  // namespace fuzz

namespace fuzz {

namespace {

// What the reader accepted: every entry's data inside the file, each behind
// the list and the one before it.
std::string check_view(const DatabaseView& view, size_t size) {
  uint64_t previous = view.list_end;
  for (const DatabaseEntry& entry : view.entries) {
    if (entry.offset < previous) return "an entry's data lies before the one before it";
    if (uint64_t{entry.offset} + entry.size > size) return "an entry's data runs past the file";
    previous = entry.offset;
  }
  if (!view.entries.empty() && view.entries.back().offset + view.entries.back().size != size)
    return "the last entry's data does not run to the end of the file";
  return "";
}

}  // namespace

std::string check_info_input(const uint8_t* data, size_t size) {
  DatabaseView view;
  const std::string refusal = read_database(data, size, &view);
  if (!refusal.empty()) {
    if (refusal.find("offset ") == std::string::npos)
      return "a refusal that says no offset: " + refusal;
    return "";
  }
  const std::string fault = check_view(view, size);
  if (!fault.empty()) return fault;
  // The warning about a chunk that does not list is no fault.
  auto* saved = report_warning_seam;
  report_warning_seam = [](const std::string&) {};
  const std::string described = describe_database("fuzz.prc", data, size, true);
  report_warning_seam = saved;
  if (!described.empty()) return "an accepted database is not described: " + described;
  return "";
}

}  // namespace fuzz
