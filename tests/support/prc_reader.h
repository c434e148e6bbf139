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

#include "prc/database_reader.h"

struct PrcEntry {
  std::string type;  // four characters; empty for a record
  uint16_t id = 0;
  std::string data;
};

struct PrcImage {
  DatabaseHeader header;
  bool is_resource = false;
  std::vector<PrcEntry> entries;
};

// Fills image from the bytes of a database file. Returns "" when they are
// well formed, else what is wrong with them.
std::string prc_read(const unsigned char* bytes, size_t size, PrcImage* image);
// The same for the file at path.
std::string prc_read_file(const std::string& path, PrcImage* image);
