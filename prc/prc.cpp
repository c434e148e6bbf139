/*
 * Builds a Palm OS database in memory and turns it into one file image. The header is held in file
 * form from creation on, while entries gather as pointers with sizes, aimed either at the caller's
 * bytes or at blocks owned by the database. prc_write computes the entry list from those sizes,
 * stores the count in the header and passes header, list and data to OutputFile as one gather
 * list. It also deletes the database, so the pointer is dead after that call.
 */
#include "prc/prc.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "prc/byte_order.h"
#include "prc/output_file.h"
#include "prc/prc_testing.h"

namespace {

using database_format::ATTRIBUTES_AT;
using database_format::CREATED_AT;
using database_format::CREATOR_AT;
using database_format::ENTRY_COUNT_AT;
using database_format::MODIFICATION_NUMBER_AT;
using database_format::MODIFIED_AT;
using database_format::NAME_FIELD_SIZE;
using database_format::RECORD_ELEMENT_SIZE;
using database_format::RESOURCE_ELEMENT_SIZE;
using database_format::RESOURCE_OFFSET_AT;
using database_format::RESOURCE_PREFIX_SIZE;
using database_format::TYPE_AT;
using database_format::VERSION_AT;

// Whether one more entry of size bytes may be added.
bool can_add(const PrcDatabase* db, const void* data, size_t size) {
  // The size limit lets the cast to int32_t in add_entry keep the value, and the entry limit lets
  // the count fit the header's 16-bit field.
  return db && data && size > 0 && size <= INT32_MAX && db->count() < PRC_MAX_ENTRIES;
}

// Appends an entry over data as it lies; the prefix only for a resource.
int add_entry(PrcDatabase* db, const void* data, size_t size, const char* type, uint16_t id) {
  // The empty braces zero the prefix, and it stays zero for a record, which passes no type.
  PrcEntryData entry{static_cast<const unsigned char*>(data), static_cast<int32_t>(size), {}};
  if (type) {
    std::memcpy(entry.prefix + database_format::RESOURCE_TYPE_AT, type, 4);
    put_u16_be(entry.prefix + database_format::RESOURCE_ID_AT, id);
  }
  try {
    // If growing the vector throws, its contents are unchanged, so returning -1 leaves the
    // database as it was.
    db->entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return db->count() - 1;
}

// Appends an entry over a copy of data.
int add_copied_entry(PrcDatabase* db, const void* data, size_t size, const char* type,
                     uint16_t id) {
  // Checked before the allocation, so a refused entry costs no copy.
  if (!can_add(db, data, size)) return -1;
  std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[size]);
  if (!copy) return -1;
  std::memcpy(copy.get(), data, size);
  try {
    db->copies.push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // The entry takes the address of the heap block itself. When copies grows it moves only the
  // owning pointers, so addresses stored by earlier entries stay valid.
  const int index = add_entry(db, db->copies.back().get(), size, type, id);
  // A refused entry leaves nothing behind.
  if (index < 0) db->copies.pop_back();
  return index;
}

}  // namespace

uint32_t palm_date(int64_t host_seconds) {
  // Unsigned arithmetic makes readings before 1970 well defined: -1 wraps round to 2082844799. A
  // reading of 2212122496 reaches 2^32 and gives 0.
  return static_cast<uint32_t>(static_cast<uint64_t>(host_seconds) + PALM_EPOCH_OFFSET);
}

PrcDatabase* prc_create_at(const char* file_name, const char* db_name, const char* creator,
                           const char* type, uint16_t attributes, int64_t host_seconds) {
  PrcDatabase* db = new (std::nothrow) PrcDatabase;
  if (!db) return nullptr;
  try {
    db->file_name = file_name;
  } catch (const std::bad_alloc&) {
    delete db;
    return nullptr;
  }
  db->is_resource = attributes & PRC_ATTR_RESOURCE_DB;

  unsigned char* header = db->header;
  // At most one byte less than the field is copied, and the header starts out zeroed, so even a
  // cut name ends in a zero byte.
  std::memcpy(header, db_name, strnlen(db_name, NAME_FIELD_SIZE - 1));
  put_u16_be(header + ATTRIBUTES_AT, attributes);
  const uint32_t date = palm_date(host_seconds);
  put_u32_be(header + CREATED_AT, date);
  put_u32_be(header + MODIFIED_AT, date);
  std::memcpy(header + TYPE_AT, type, 4);
  std::memcpy(header + CREATOR_AT, creator, 4);
  return db;
}

PrcDatabase* prc_create(const char* file_name, const char* db_name, const char* creator,
                        const char* type, uint16_t attributes) {
  return prc_create_at(file_name, db_name, creator, type, attributes,
                       static_cast<int64_t>(std::time(nullptr)));
}

void prc_set_version(PrcDatabase* db, uint16_t version) {
  if (db) put_u16_be(db->header + VERSION_AT, version);
}

void prc_set_modification_number(PrcDatabase* db, uint32_t number) {
  if (db) put_u32_be(db->header + MODIFICATION_NUMBER_AT, number);
}

// Mixing kinds would make prc_write lay out blocks as something they are not.
int prc_add_resource(PrcDatabase* db, const void* data, size_t size, const char* type,
                     uint16_t id) {
  // A null database passes this test and is refused by can_add further down.
  if (db && !db->is_resource) return -1;
  if (!type) return -1;
  return add_copied_entry(db, data, size, type, id);
}

int prc_add_lasting_resource(PrcDatabase* db, const void* data, size_t size, const char* type,
                             uint16_t id) {
  if (db && !db->is_resource) return -1;
  // Only the caller's pointer is stored and nothing goes into copies, so can_add has to be called
  // here directly.
  if (!type || !can_add(db, data, size)) return -1;
  return add_entry(db, data, size, type, id);
}

int prc_add_record(PrcDatabase* db, const void* data, size_t size) {
  if (db && db->is_resource) return -1;
  return add_copied_entry(db, data, size, nullptr, 0);
}

namespace {

// Lays the database out into its file; false with errno set on failure.
bool write_file(PrcDatabase* db) {
  const size_t count = db->entries.size();
  const size_t element_size = db->is_resource ? RESOURCE_ELEMENT_SIZE : RECORD_ELEMENT_SIZE;

  const size_t list_size = count * element_size;
  // The trailing parentheses zero the list. For a record only the offset is filled in below, so
  // the rest of its element relies on this.
  std::unique_ptr<unsigned char[]> list(new (std::nothrow) unsigned char[list_size]());
  if (!list) {
    errno = ENOMEM;
    return false;
  }
  // Data starts right behind the list, and 64 bits keep the sum from wrapping before the range
  // check. With 10-byte elements, two resources of 5 and 7 bytes get the offsets header + 20 and
  // header + 25.
  uint64_t offset = PRC_HEADER_SIZE + list_size;
  for (size_t i = 0; i < count; ++i) {
    // Offsets are 32-bit in the file; a larger database cannot be described.
    if (offset > UINT32_MAX) {
      errno = EFBIG;
      return false;
    }
    unsigned char* element = list.get() + i * element_size;
    const PrcEntryData& entry = db->entries[i];
    if (db->is_resource) {
      std::memcpy(element, entry.prefix, RESOURCE_PREFIX_SIZE);
      put_u32_be(element + RESOURCE_OFFSET_AT, static_cast<uint32_t>(offset));
    } else {
      put_u32_be(element, static_cast<uint32_t>(offset));
    }
    offset += static_cast<uint64_t>(entry.size);
  }
  put_u16_be(db->header + ENTRY_COUNT_AT, static_cast<uint32_t>(count));

  // The file in one write: header, list, then every entry's data.
  std::vector<iovec> pieces;
  try {
    // With the room reserved here, the push_backs below cannot throw.
    pieces.reserve(2 + count);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  pieces.push_back({db->header, PRC_HEADER_SIZE});
  pieces.push_back({list.get(), list_size});
  for (const PrcEntryData& entry : db->entries)
    pieces.push_back({const_cast<unsigned char*>(entry.data), static_cast<size_t>(entry.size)});

  // An early return below leaves the unfinished file to the destructor of out. The pieces may be
  // used up by write, as they are local and point into db and list.
  OutputFile out;
  if (!out.open(db->file_name)) return false;
  if (!out.write(pieces.data(), pieces.size())) return false;
  return out.commit();
}

}  // namespace

int prc_write(PrcDatabase* db) {
  // The only way to have no database is prc_create running out of memory.
  if (!db) {
    errno = ENOMEM;
    return -1;
  }
  // The writer reports by result only, memory for the file's names and
  // signal dispositions included.
  bool written = false;
  try {
    written = write_file(db);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  }
  // Saved because freeing the database may change errno. The delete must come after write_file,
  // which reads the file name and the entries from db.
  const int error = errno;
  delete db;
  if (written) return 0;
  errno = error;
  return -1;
}
