// Reading a database file back, for the tests and the fuzzers that check what
// the writer wrote. Strict: the file must be laid out exactly as the writer
// lays it out, the entries' data back to back behind the list up to the end
// of the file. Built on the tolerant reader (prc/database_reader.h), with the
// writer's own layout checked on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PrcEntry {
  std::string type;  // four characters; empty for a record
  uint16_t id = 0;
  std::string data;
};

struct PrcImage {
  std::string name;  // up to the first zero byte of the name field
  uint16_t attributes = 0;
  uint16_t version = 0;
  uint32_t created = 0;
  uint32_t modified = 0;
  uint32_t backed_up = 0;
  uint32_t modification_number = 0;
  uint32_t app_info = 0;
  uint32_t sort_info = 0;
  std::string type;     // four characters
  std::string creator;  // four characters
  uint32_t seed = 0;
  uint32_t next_list = 0;
  bool is_resource = false;
  std::vector<PrcEntry> entries;
};

// Fills image from the bytes of a database file. Returns "" when they are
// well formed, else what is wrong with them.
std::string prc_read(const unsigned char* bytes, size_t size, PrcImage* image);
// The same for the file at path.
std::string prc_read_file(const std::string& path, PrcImage* image);
