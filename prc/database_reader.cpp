// The header and the entry list are read by their field offsets, then the
// entries are placed: each one's data runs to the next one's offset, the
// last to the end of the file, and the info blocks must fit between the list
// and the first entry's data. Nothing is copied; the view points into the
// caller's bytes.
#include "prc/database_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "prc/byte_order.h"
#include "prc/database_format.h"
#include "prc/input_file.h"
#include "prc/prc.h"

namespace {

using namespace database_format;

std::string at(size_t offset) { return " at offset " + std::to_string(offset); }

DatabaseHeader read_header(const uint8_t* bytes) {
  DatabaseHeader h;
  h.name.assign(reinterpret_cast<const char*>(bytes + NAME_AT),
                strnlen(reinterpret_cast<const char*>(bytes + NAME_AT), NAME_FIELD_SIZE));
  h.attributes = get_u16_be(bytes + ATTRIBUTES_AT);
  h.version = get_u16_be(bytes + VERSION_AT);
  h.created = get_u32_be(bytes + CREATED_AT);
  h.modified = get_u32_be(bytes + MODIFIED_AT);
  h.backed_up = get_u32_be(bytes + BACKED_UP_AT);
  h.modification_number = get_u32_be(bytes + MODIFICATION_NUMBER_AT);
  h.app_info = get_u32_be(bytes + APP_INFO_AT);
  h.sort_info = get_u32_be(bytes + SORT_INFO_AT);
  std::memcpy(h.type, bytes + TYPE_AT, 4);
  std::memcpy(h.creator, bytes + CREATOR_AT, 4);
  h.seed = get_u32_be(bytes + SEED_AT);
  h.next_list = get_u32_be(bytes + NEXT_LIST_AT);
  return h;
}

DatabaseEntry read_element(const uint8_t* element, bool is_resource) {
  DatabaseEntry e;
  if (is_resource) {
    std::memcpy(e.type, element + RESOURCE_TYPE_AT, 4);
    e.id = get_u16_be(element + RESOURCE_ID_AT);
    e.offset = get_u32_be(element + RESOURCE_OFFSET_AT);
  } else {
    e.offset = get_u32_be(element + RECORD_OFFSET_AT);
    e.attributes = element[RECORD_ATTRIBUTES_AT];
    e.unique_id = static_cast<uint32_t>(element[RECORD_UNIQUE_ID_AT]) << 16 |
                  get_u16_be(element + RECORD_UNIQUE_ID_AT + 1);
  }
  return e;
}

// An info block lies between the list and the first entry's data, the
// application info block before the sort info block.
std::string check_block(const char* what, uint32_t offset, size_t from, size_t to) {
  if (offset < from)
    return std::string("the ") + what + " block" + at(offset) +
           " lies inside the header, the entry list or the block before it (which end" + at(from) +
           ")";
  if (offset > to)
    return std::string("the ") + what + " block" + at(offset) +
           " lies behind the start of the entries' data" + at(to);
  return "";
}

// Each entry's data runs to the next one's in list order, the last one's to
// the end of the file: the layout every writer keeps, and the one the device
// reads back.
std::string place_entries(DatabaseView* view, size_t size) {
  const char* kind = view->is_resource ? "resource " : "record ";
  std::vector<DatabaseEntry>& entries = view->entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t offset = entries[i].offset;
    const std::string which = kind + std::to_string(i);
    if (offset < view->list_end)
      return "the data of " + which + at(offset) + " lies inside the header or the entry list" +
             " (which end" + at(view->list_end) + ")";
    if (offset > size)
      return "the data of " + which + at(offset) + " lies outside the file, which ends" + at(size);
    // Equal offsets pass and make the earlier entry empty. Rising order keeps the subtraction in
    // the next loop from going below zero.
    if (i > 0 && offset < entries[i - 1].offset)
      return "the data of " + which + at(offset) + " overlaps the data of " + kind +
             std::to_string(i - 1) + ", which starts" + at(entries[i - 1].offset);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entries at 200, 240 and 240 in a file of 300 bytes get sizes 40, 0 and 60.
    const size_t end = i + 1 < entries.size() ? entries[i + 1].offset : size;
    entries[i].size = static_cast<uint32_t>(end - entries[i].offset);
  }
  return "";
}

std::string place_info_blocks(DatabaseView* view, size_t size) {
  const DatabaseHeader& h = view->header;
  // With no entries, the end of the file bounds the info blocks instead.
  const size_t data_start = view->entries.empty() ? size : view->entries[0].offset;
  size_t from = view->list_end;
  // An offset of zero means the database has no such block.
  if (h.app_info) {
    std::string fault = check_block("application info", h.app_info, from, data_start);
    if (!fault.empty()) return fault;
    // The application block's length is not stored, so its start is the lowest place the sort
    // block may take.
    from = h.app_info;
  }
  if (h.sort_info) {
    std::string fault = check_block("sort info", h.sort_info, from, data_start);
    if (!fault.empty()) return fault;
    view->sort_info_size = static_cast<uint32_t>(data_start - h.sort_info);
  }
  // Done last, when the sort block is known not to start before this one. With blocks at 200 and
  // 230 and data at 300, the sizes are 30 and 70.
  if (h.app_info)
    view->app_info_size =
        static_cast<uint32_t>((h.sort_info ? h.sort_info : data_start) - h.app_info);
  return "";
}

}  // namespace

std::string read_database(const uint8_t* bytes, size_t size, DatabaseView* view) {
  if (size < PRC_HEADER_SIZE)
    return "the file ends" + at(size) + ", inside the " + std::to_string(PRC_HEADER_SIZE) +
           "-byte header";
  if (strnlen(reinterpret_cast<const char*>(bytes), NAME_FIELD_SIZE) == NAME_FIELD_SIZE)
    return "the name field" + at(0) + " has no closing zero byte";
  DatabaseView read;
  read.header = read_header(bytes);
  read.is_resource = (read.header.attributes & PRC_ATTR_RESOURCE_DB) != 0;
  if (read.header.next_list != 0)
    return "the header" + at(NEXT_LIST_AT) +
           " chains a second entry list, which a database file never has";

  const size_t count = get_u16_be(bytes + ENTRY_COUNT_AT);
  const size_t element_size = read.is_resource ? RESOURCE_ELEMENT_SIZE : RECORD_ELEMENT_SIZE;
  read.list_end = PRC_HEADER_SIZE + count * element_size;
  if (read.list_end > size)
    return "the entry list of " + std::to_string(count) +
           (read.is_resource ? " resources" : " records") + " ends" + at(read.list_end) +
           ", past the end of the file" + at(size);
  read.entries.reserve(count);
  for (size_t i = 0; i < count; ++i)
    read.entries.push_back(
        read_element(bytes + PRC_HEADER_SIZE + i * element_size, read.is_resource));

  std::string fault = place_entries(&read, size);
  if (fault.empty()) fault = place_info_blocks(&read, size);
  if (!fault.empty()) return fault;
  *view = std::move(read);
  return "";
}

std::string read_database_file(const char* path, std::vector<uint8_t>* bytes) {
  const OpenedInput input = open_input(path, InputKinds::regular_file);
  if (input.fd < 0) return input.fault;
  const int fd = input.fd;
  bytes->clear();
  // Read to the end, whatever the file's kind; one byte past the limit
  // tells a file that is too long.
  size_t size = 0;
  for (;;) {
    if (bytes->size() - size < 65536) bytes->resize(size + 65536);
    const size_t room = std::min(bytes->size() - size, DATABASE_FILE_MAX_SIZE + 1 - size);
    const ssize_t got = ::read(fd, bytes->data() + size, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return std::strerror(error);
    }
    if (got == 0) break;
    size += static_cast<size_t>(got);
    if (size > DATABASE_FILE_MAX_SIZE) {
      ::close(fd);
      return "it is longer than " + std::to_string(DATABASE_FILE_MAX_SIZE >> 20) +
             " MiB, more than any Palm OS database";
    }
  }
  ::close(fd);
  bytes->resize(size);
  return "";
}
