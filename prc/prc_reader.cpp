/*
 * Parses a database image strictly and returns either an empty string or a description of the
 * first problem found. Header fields come from fixed big-endian offsets, then one pass over the
 * entry list collects offsets and a second cuts out the data. Two passes are needed because an
 * entry stores no length: it ends where the next one begins.
 */
#include "prc/prc_reader.h"

#include <fstream>
#include <iterator>

#include "prc/byte_order.h"
#include "prc/prc.h"

namespace {

constexpr size_t NAME_FIELD_SIZE = 32;

std::string text_at(const unsigned char* bytes, size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

}  // namespace

std::string prc_read(const unsigned char* bytes, size_t size, PrcImage* image) {
  // Every fixed offset read below depends on this check.
  if (size < PRC_HEADER_SIZE) return "shorter than the header";
  // Filled locally and moved out at the end, so a failure leaves the caller's image untouched.
  PrcImage read;
  size_t name_length = 0;
  while (name_length < NAME_FIELD_SIZE && bytes[name_length] != 0) ++name_length;
  if (name_length == NAME_FIELD_SIZE) return "the name field has no zero byte";
  read.name = text_at(bytes, name_length);
  read.attributes = get_u16_be(bytes + 32);
  read.version = get_u16_be(bytes + 34);
  read.created = get_u32_be(bytes + 36);
  read.modified = get_u32_be(bytes + 40);
  read.backed_up = get_u32_be(bytes + 44);
  read.modification_number = get_u32_be(bytes + 48);
  read.app_info = get_u32_be(bytes + 52);
  read.sort_info = get_u32_be(bytes + 56);
  read.type = text_at(bytes + 60, 4);
  read.creator = text_at(bytes + 64, 4);
  read.seed = get_u32_be(bytes + 68);
  read.next_list = get_u32_be(bytes + 72);
  read.is_resource = (read.attributes & PRC_ATTR_RESOURCE_DB) != 0;
  const size_t count = get_u16_be(bytes + 76);
  if (read.next_list != 0) return "a chained entry list";

  const size_t element_size = read.is_resource ? 10 : 8;
  // The count has 16 bits, so the list takes at most 65535 * 10 bytes and the sum cannot overflow.
  const size_t data_start = PRC_HEADER_SIZE + count * element_size;
  if (data_start > size) return "the entry list runs past the end of the file";
  // The loop that matches data to the file's end does not run for an empty list, so trailing bytes
  // are caught here.
  if (count == 0 && size != PRC_HEADER_SIZE) return "bytes behind an empty list";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* element = bytes + PRC_HEADER_SIZE + i * element_size;
    PrcEntry entry;
    if (read.is_resource) {
      entry.type = text_at(element, 4);
      entry.id = get_u16_be(element + 4);
      offsets.push_back(get_u32_be(element + 6));
    } else {
      offsets.push_back(get_u32_be(element));
      if (element[4] != 0 || element[5] != 0 || element[6] != 0 || element[7] != 0)
        return "record " + std::to_string(i) + " has attributes or a unique id";
    }
    read.entries.push_back(entry);
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t begin = offsets[i];
    // If data_start is 98, offsets 98 and 103 in a file of 110 bytes give entries of 5 and 7
    // bytes.
    const size_t end = i + 1 < count ? offsets[i + 1] : size;
    if (i == 0 && begin != data_start)
      return "the first entry's data does not follow the list directly";
    // Refusing begin >= end rules out empty entries and offsets that go backwards, so the data has
    // neither gaps nor overlaps.
    if (end > size || begin >= end)
      return "entry " + std::to_string(i) + " has no data or runs past the end";
    read.entries[i].data = text_at(bytes + begin, end - begin);
  }
  *image = std::move(read);
  return "";
}

std::string prc_read_file(const std::string& path, PrcImage* image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return prc_read(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), image);
}
