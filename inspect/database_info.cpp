// The file is read and checked whole by the database reader first; then the
// header is described field by field and each entry by its type: a version
// or category as its text, the chunk as the loader reads its header, any
// bitmap family member by member. Bytes from the file are shown escaped, and
// with -l the chunk is listed as -l lists a compiled one.
#include "inspect/database_info.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <vector>

#include "listing/listing.h"
#include "lua/chunk_header.h"
#include "lua/load.h"
#include "package/bitmap_reader.h"
#include "prc/attributes.h"
#include "prc/database_reader.h"
#include "prc/four_char_code.h"
#include "prc/prc.h"
#include "report/report.h"
#include "report/standard_output.h"

namespace {

// Texts from the file are shown as drel2c shows its own text (report.h):
// whatever their bytes, they cannot steer the terminal.
std::string code_text(const char code[4]) { return shown_text(code, 4); }

// Palm OS dates count seconds since 1904-01-01; 0 is a date never set.
std::string date_text(uint32_t palm_date) {
  if (palm_date == 0) return "never";
  const time_t seconds = static_cast<time_t>(int64_t{palm_date} - int64_t{PALM_EPOCH_OFFSET});
  std::tm utc;
  char text[32];
  if (!gmtime_r(&seconds, &utc) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc))
    return "?";
  return text;
}

struct NamedBit {
  unsigned bit;
  const char* name;
};

// A record's attribute byte: four flags over the category.
const NamedBit RECORD_ATTRIBUTES[] = {
    {0x80, "delete"}, {0x40, "dirty"}, {0x20, "busy"}, {0x10, "secret"}};

// The names of the bits set, ", " between them; a bit without a name as its
// value.
std::string bit_names(unsigned value, const NamedBit* bits, size_t count, unsigned known_mask) {
  std::string out;
  auto add = [&out](const std::string& name) { out += (out.empty() ? "" : ", ") + name; };
  for (size_t i = 0; i < count; ++i)
    if (value & bits[i].bit) add(bits[i].name);
  for (unsigned bit = 1; bit <= 0x8000; bit <<= 1) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", bit);
    if ((value & bit) && !(known_mask & bit)) add(hex);
  }
  return out;
}

std::string database_attribute_names(uint16_t value) {
  std::vector<NamedBit> bits;
  for (size_t i = 0; i < DATABASE_ATTRIBUTE_COUNT; ++i)
    bits.push_back({DATABASE_ATTRIBUTES[i].bit, DATABASE_ATTRIBUTES[i].name});
  return bit_names(value, bits.data(), bits.size(), NAMED_ATTRIBUTE_BITS);
}

void describe_header(const char* path, size_t size, const DatabaseView& view) {
  const DatabaseHeader& h = view.header;
  const std::string attributes = database_attribute_names(h.attributes);
  std::printf("file: \"%s\", %zu bytes\n", shown_text(path, std::strlen(path)).c_str(), size);
  std::printf("name: \"%s\"\n", shown_text(h.name.data(), h.name.size()).c_str());
  std::printf("type: %s\n", code_text(h.type).c_str());
  std::printf("creator: %s\n", code_text(h.creator).c_str());
  std::printf("attributes: 0x%04x (%s)\n", h.attributes,
              attributes.empty() ? "none" : attributes.c_str());
  std::printf("version: %u\n", unsigned(h.version));
  std::printf("modification number: %u\n", unsigned(h.modification_number));
  std::printf("created: %s\n", date_text(h.created).c_str());
  std::printf("modified: %s\n", date_text(h.modified).c_str());
  std::printf("backed up: %s\n", date_text(h.backed_up).c_str());
  const struct {
    const char* what;
    uint32_t offset, size;
  } blocks[] = {{"application info", h.app_info, view.app_info_size},
                {"sort info", h.sort_info, view.sort_info_size}};
  for (const auto& block : blocks) {
    if (block.offset)
      std::printf("%s: %u bytes at offset %u\n", block.what, unsigned(block.size),
                  unsigned(block.offset));
    else
      std::printf("%s: none\n", block.what);
  }
  std::printf("%s: %zu\n", view.is_resource ? "resources" : "records", view.entries.size());
}

bool is_type(const DatabaseEntry& entry, const char* type) { return same_code(entry.type, type); }

// A version or launcher category: the text up to its zero byte.
void describe_text(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::printf("  text: \"%s\"\n", shown_text(text, strnlen(text, size)).c_str());
}

void count_functions(const Proto* f, size_t* functions, size_t* instructions) {
  std::vector<const Proto*> pending{f};
  while (!pending.empty()) {
    const Proto* p = pending.back();
    pending.pop_back();
    ++*functions;
    *instructions += static_cast<size_t>(p->sizecode);
    for (int i = 0; i < p->sizep; ++i) pending.push_back(p->p[i]);
  }
}

// Memory that ran out says nothing about the chunk: the run ends as any
// other that runs out of memory, instead of calling the chunk damaged.
void refuse_lack_of_memory(const lua::LoadResult& loaded) {
  if (loaded.status == LUA_ERRMEM) throw std::bad_alloc();
}

// The chunk's name in the loader's messages.
constexpr const char* CHUNK_NAME = "=LuaP";

// The header of a chunk the loader accepted: 22 bytes, the signature, the
// format, the byte order and the sizes.
void describe_chunk(lua_State* L, const uint8_t* data, size_t size) {
  const lua::LoadResult loaded = lua::load_bytes(L, data, size, CHUNK_NAME, lua::InputKind::chunk);
  refuse_lack_of_memory(loaded);
  if (!loaded.f) {
    std::printf("  chunk: does not load: %s\n",
                shown_text(loaded.message.data(), loaded.message.size()).c_str());
    return;
  }
  lua::ChunkHeader h;
  // The loader took the chunk, so its header is whole.
  if (!lua::read_chunk_header(data, size, &h)) return;
  size_t functions = 0, instructions = 0;
  count_functions(loaded.f, &functions, &instructions);
  std::printf("  chunk: format %u.%u, %s, int %u, size_t %u, Instruction %u (op %u, A %u, B %u, "
              "C %u bits), number %u bytes; %zu function%s, %zu instruction%s\n",
              h.version >> 4, h.version & 0xFu, h.little_endian ? "little-endian" : "big-endian",
              h.int_size, h.size_t_size, h.instruction_size, h.op_bits, h.a_bits, h.b_bits,
              h.c_bits, h.number_size, functions, functions == 1 ? "" : "s", instructions,
              instructions == 1 ? "" : "s");
}

const char* compression_text(const FamilyMember& m) {
  if (!m.compressed) return "not compressed";
  switch (m.compression) {
    case BitmapCompression::scanline:
      return "compressed (scan line)";
    case BitmapCompression::rle:
      return "compressed (RLE)";
    case BitmapCompression::packbits:
      return "compressed (PackBits)";
    case BitmapCompression::none:
      break;
  }
  return "compressed";
}

std::string transparency_text(const FamilyMember& m) {
  if (!m.transparent) return "no transparency";
  char text[40];
  if (m.pixel_size == 16)
    std::snprintf(text, sizeof text, "transparent colour 0x%04x", unsigned(m.transparent_value));
  else
    std::snprintf(text, sizeof text, "transparent index %u", unsigned(m.transparent_value));
  return text;
}

// Members of a family, when the bytes are one. A tAIB or Tbmp that is not
// gets a line that says why; any other resource that is not, nothing.
void describe_family(const DatabaseEntry& entry, const uint8_t* data) {
  std::vector<FamilyMember> members;
  const std::string fault = read_family_members(data, entry.size, &members);
  if (!fault.empty() || members.empty()) {
    if (is_type(entry, "tAIB") || is_type(entry, "Tbmp"))
      std::printf("  not a bitmap family: %s\n", fault.empty() ? "no members" : fault.c_str());
    return;
  }
  for (size_t i = 0; i < members.size(); ++i) {
    const FamilyMember& m = members[i];
    if (m.separator) {
      std::printf("  member %zu: separator\n", i);
      continue;
    }
    std::printf("  member %zu: version %u, %dx%d, %u bit%s, density %u, %s, %s\n", i, m.version,
                m.width, m.height, m.pixel_size, m.pixel_size == 1 ? "" : "s", m.density,
                transparency_text(m).c_str(), compression_text(m));
  }
}

void describe_entries(const uint8_t* bytes, const DatabaseView& view, lua_State* L) {
  for (size_t i = 0; i < view.entries.size(); ++i) {
    const DatabaseEntry& e = view.entries[i];
    if (!view.is_resource) {
      const std::string flags =
          bit_names(e.attributes & 0xF0u, RECORD_ATTRIBUTES, std::size(RECORD_ATTRIBUTES), 0xF0);
      std::printf("record %zu: attributes 0x%02x (%s%scategory %u), unique id %u, %u bytes at "
                  "offset %u\n",
                  i, unsigned(e.attributes), flags.c_str(), flags.empty() ? "" : ", ",
                  e.attributes & 0x0Fu, unsigned(e.unique_id), unsigned(e.size),
                  unsigned(e.offset));
      continue;
    }
    std::printf("resource %zu: %s %u, %u bytes at offset %u\n", i, code_text(e.type).c_str(),
                unsigned(e.id), unsigned(e.size), unsigned(e.offset));
    const uint8_t* data = bytes + e.offset;
    if (is_type(e, "tver") || is_type(e, "taic")) describe_text(data, e.size);
    else if (is_type(e, "LuaP"))
      describe_chunk(L, data, e.size);
    else
      describe_family(e, data);
  }
}

// The listing of LuaP 1, exactly as -l prints it for the chunk.
void list_program(const char* path, const uint8_t* bytes, const DatabaseView& view, lua_State* L) {
  for (const DatabaseEntry& e : view.entries) {
    if (!view.is_resource || !is_type(e, "LuaP") || e.id != 1) continue;
    const lua::LoadResult loaded =
        lua::load_bytes(L, bytes + e.offset, e.size, CHUNK_NAME, lua::InputKind::chunk);
    refuse_lack_of_memory(loaded);
    if (loaded.f) list_function(loaded.f);
    else
      report_warning("\"%s\": LuaP 1 does not load, so there is no listing: %s", path,
                     loaded.message.c_str());
    return;
  }
  report_warning("\"%s\" holds no LuaP 1 to list", path);
}

}  // namespace

std::string describe_database(const char* path, const uint8_t* bytes, size_t size, bool list_code) {
  DatabaseView view;
  const std::string fault = read_database(bytes, size, &view);
  if (!fault.empty()) return fault;
  lua::StateGuard state;
  if (!state.get()) return "not enough memory for the Lua state";
  describe_header(path, size, view);
  describe_entries(bytes, view, state.get());
  if (list_code) list_program(path, bytes, view, state.get());
  return "";
}

void report_unreadable_database(const char* path, const std::string& reason) {
  report_fatal("Can not read database \"%s\": %s", path, reason.c_str());
}

void report_not_a_database(const char* path, const std::string& fault) {
  report_fatal("\"%s\" is not a Palm database: %s", path, fault.c_str());
}

void describe_database_files(char* const* paths, int count, bool list_code) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    const char* path = paths[i];
    std::string fault = read_database_file(path, &bytes);
    if (!fault.empty()) report_unreadable_database(path, fault);
    fault = describe_database(path, bytes.data(), bytes.size(), list_code);
    if (!fault.empty()) {
      flush_standard_output("the description");
      report_not_a_database(path, fault);
    }
    if (i + 1 < count) std::putchar('\n');
  }
}
