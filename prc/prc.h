// The in-memory Palm OS database (resource or record form) and the writer
// that lays it out as a database file. Reports only by result; prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prc/database_format.h"

constexpr int PRC_MAX_ENTRIES = 1024;
constexpr size_t PRC_HEADER_SIZE = database_format::HEADER_SIZE;
// Seconds from 1904-01-01 (the Palm OS epoch) to 1970-01-01.
constexpr uint32_t PALM_EPOCH_OFFSET = 2082844800u;
// Bit 0 of the attribute word: a resource database (else a record database).
constexpr uint16_t PRC_ATTR_RESOURCE_DB = 0x0001;
// Bit 3: back the database up when the hand-held is synchronised.
constexpr uint16_t PRC_ATTR_BACKUP = 0x0008;

// One entry's data, where it lies, and for a resource its 6-byte prefix
// (type, big-endian id) as the entry list stores it.
struct PrcEntryData {
  const unsigned char* data;
  int32_t size;
  unsigned char prefix[6];
};

struct PrcDatabase {
  std::string file_name;
  int is_resource = 0;
  // The header in its file form; the number of entries is stored by prc_write.
  unsigned char header[PRC_HEADER_SIZE] = {};
  // In file order.
  std::vector<PrcEntryData> entries;
  int32_t count() const { return static_cast<int32_t>(entries.size()); }
  // The copies of data that entries point into.
  std::vector<std::unique_ptr<unsigned char[]>> copies;
};

// A new, empty database; null when there is no memory for it. creator and
// type each point to at least four bytes, of which the first four count.
PrcDatabase* prc_create(const char* file_name, const char* db_name, const char* creator,
                        const char* type, uint16_t attributes);
// prc_create with the dates of a given clock reading (seconds since
// 1970-01-01 UTC, kept modulo 2^32 once made a Palm OS date) instead of the
// host clock's: a build that must give the same bytes twice.
PrcDatabase* prc_create_at(const char* file_name, const char* db_name, const char* creator,
                           const char* type, uint16_t attributes, int64_t host_seconds);
// The header's version field and modification number (both 0 from
// prc_create); nothing for a null database.
void prc_set_version(PrcDatabase* db, uint16_t version);
void prc_set_modification_number(PrcDatabase* db, uint32_t number);
// Appends a resource; returns its index or -1 (null database or data, size 0,
// a full database, no memory, or a record database). A failure changes nothing.
int prc_add_resource(PrcDatabase* db, const void* data, size_t size, const char* type, uint16_t id);
// prc_add_resource without the copy, for data that stays unchanged and in
// place until prc_write has returned (a chunk, a built-in resource).
int prc_add_lasting_resource(PrcDatabase* db, const void* data, size_t size, const char* type,
                             uint16_t id);
// Appends a record; returns its index or -1 (as above; refused by a resource
// database).
int prc_add_record(PrcDatabase* db, const void* data, size_t size);
// Writes the file and releases the database, whatever the result. Returns 0,
// or -1 with the reason in errno when nothing usable was written (ENOMEM for
// a null database); then an existing file of that name is as it was and no
// new file is left behind.
int prc_write(PrcDatabase* db);
