// Reading any Palm OS database file, resource or record form, as this tool or
// another one wrote it. Tolerant of what other writers do (filler between the
// entry list and the data, an application or sort info block, empty entries),
// and validating: every entry's data must lie inside the file, after the list
// and in list order. A damaged file is refused with what is wrong and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DatabaseHeader {
  std::string name;  // the name field up to its first zero byte
  uint16_t attributes = 0;
  uint16_t version = 0;
  uint32_t created = 0;  // Palm OS dates: seconds since 1904-01-01
  uint32_t modified = 0;
  uint32_t backed_up = 0;
  uint32_t modification_number = 0;
  uint32_t app_info = 0;  // offsets from the start of the file, 0 for none
  uint32_t sort_info = 0;
  char type[4] = {};
  char creator[4] = {};
  uint32_t seed = 0;
  uint32_t next_list = 0;
};

// One element of the entry list and where its data lies.
struct DatabaseEntry {
  char type[4] = {};       // resources only
  uint16_t id = 0;         // resources only
  uint8_t attributes = 0;  // records only
  uint32_t unique_id = 0;  // records only, 24 bits
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct DatabaseView {
  DatabaseHeader header;
  bool is_resource = false;
  size_t list_end = 0;  // the offset behind the entry list
  // The blocks the header points to, 0 bytes when absent.
  uint32_t app_info_size = 0;
  uint32_t sort_info_size = 0;
  std::vector<DatabaseEntry> entries;
};

// Fills view from the bytes of a database file. Returns "" when they form a
// database, else what is wrong, naming the offset ("the entry list of 12
// resources runs past the end of the file at offset 198").
std::string read_database(const uint8_t* bytes, size_t size, DatabaseView* view);

// The most of a file that is read as a database: far more than the memory of
// any Palm OS device.
constexpr size_t DATABASE_FILE_MAX_SIZE = size_t{128} << 20;

// Reads the whole file at path into bytes. Returns "", or why it could not be
// read ("No such file or directory", "it is a pipe, not a regular file",
// "longer than ..."). Only a regular file is read: a database is never a
// stream, and a FIFO would hold the run at its open.
std::string read_database_file(const char* path, std::vector<uint8_t>* bytes);
