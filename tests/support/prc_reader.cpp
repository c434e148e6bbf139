/*
 * Turns the bytes of a database file into entries that own their text. The path variant loads the
 * whole file and hands it to prc_read, where read_database parses first and layout_fault sees only
 * a view that parsed. The first fault found comes back as text, and image then stays as it was.
 */
#include "tests/support/prc_reader.h"

#include <fstream>
#include <iterator>

#include "prc/database_reader.h"
#include "prc/prc.h"

namespace {

// The explicit size keeps zero bytes, where a plain C string would end.
std::string text_at(const void* bytes, size_t size) {
  return std::string(static_cast<const char*>(bytes), size);
}

// What the writer never does, though other writers may.
std::string layout_fault(const DatabaseView& view, size_t size) {
  if (view.header.app_info || view.header.sort_info) return "an info block";
  // With no entries the file must end exactly at PRC_HEADER_SIZE.
  if (view.entries.empty() && size != PRC_HEADER_SIZE) return "bytes behind an empty list";
  if (!view.entries.empty() && view.entries[0].offset != view.list_end)
    return "the first entry's data does not follow the list directly";
  for (size_t i = 0; i < view.entries.size(); ++i) {
    const DatabaseEntry& entry = view.entries[i];
    // Counted from 0: an empty second entry gives "entry 1 has no data".
    if (entry.size == 0) return "entry " + std::to_string(i) + " has no data";
    if (!view.is_resource && (entry.attributes || entry.unique_id))
      return "record " + std::to_string(i) + " has attributes or a unique id";
  }
  return "";
}

}  // namespace

std::string prc_read(const unsigned char* bytes, size_t size, PrcImage* image) {
  DatabaseView view;
  std::string fault = read_database(bytes, size, &view);
  if (fault.empty()) fault = layout_fault(view, size);
  if (!fault.empty()) return fault;
  PrcImage read;
  read.header = view.header;
  read.is_resource = view.is_resource;
  for (const DatabaseEntry& e : view.entries) {
    PrcEntry entry;
    if (view.is_resource) entry.type = text_at(e.type, 4);
    entry.id = e.id;
    // Copied, because prc_read_file's buffer is gone once it returns.
    entry.data = text_at(bytes + e.offset, e.size);
    read.entries.push_back(std::move(entry));
  }
  *image = std::move(read);
  return "";
}

std::string prc_read_file(const std::string& path, PrcImage* image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return prc_read(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), image);
}
