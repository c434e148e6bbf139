#include "prc/prc.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

#include "prc/byte_order.h"
#include "prc/output_file.h"
#include "prc/prc_testing.h"

namespace {

constexpr size_t RESOURCE_PREFIX_SIZE = 6;
constexpr size_t RESOURCE_ELEMENT_SIZE = 10;
constexpr size_t RECORD_ELEMENT_SIZE = 8;
constexpr size_t NAME_FIELD_SIZE = 32;

// Header field offsets.
constexpr size_t ATTRIBUTES_AT = 32;
constexpr size_t CREATION_DATE_AT = 36;
constexpr size_t MODIFICATION_DATE_AT = 40;
constexpr size_t TYPE_AT = 60;
constexpr size_t CREATOR_AT = 64;
constexpr size_t ENTRY_COUNT_AT = 76;

// One block of prefix_size + size bytes, the data behind the prefix.
int add_entry(PrcDatabase* db, const void* data, size_t size, size_t prefix_size,
              const char* type, uint16_t id) {
  if (!db || !data || size == 0 || size > INT32_MAX) return -1;
  if (db->count >= PRC_MAX_ENTRIES) return -1;
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[prefix_size + size]);
  if (!block) return -1;
  if (prefix_size > 0) {
    std::memcpy(block.get(), type, 4);
    put_u16_be(block.get() + 4, id);
  }
  std::memcpy(block.get() + prefix_size, data, size);
  const int index = db->count;
  db->entries[index] = std::move(block);
  db->sizes[index] = static_cast<int32_t>(size);
  ++db->count;
  return index;
}

}  // namespace

uint32_t palm_date(int64_t host_seconds) {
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
  std::memcpy(header, db_name, strnlen(db_name, NAME_FIELD_SIZE - 1));
  put_u16_be(header + ATTRIBUTES_AT, attributes);
  const uint32_t date = palm_date(host_seconds);
  put_u32_be(header + CREATION_DATE_AT, date);
  put_u32_be(header + MODIFICATION_DATE_AT, date);
  std::memcpy(header + TYPE_AT, type, 4);
  std::memcpy(header + CREATOR_AT, creator, 4);
  return db;
}

PrcDatabase* prc_create(const char* file_name, const char* db_name, const char* creator,
                        const char* type, uint16_t attributes) {
  return prc_create_at(file_name, db_name, creator, type, attributes,
                       static_cast<int64_t>(std::time(nullptr)));
}

// Mixing kinds would make prc_write lay out blocks as something they are not.
int prc_add_resource(PrcDatabase* db, const void* data, size_t size, const char* type,
                     uint16_t id) {
  if (db && !db->is_resource) return -1;
  if (!type) return -1;
  return add_entry(db, data, size, RESOURCE_PREFIX_SIZE, type, id);
}

bool prc_has_resource(const PrcDatabase* db, const char* type, uint16_t id) {
  if (!db || !db->is_resource) return false;
  for (int32_t i = 0; i < db->count; ++i) {
    const unsigned char* prefix = db->entries[i].get();
    if (std::memcmp(prefix, type, 4) == 0 && get_u16_be(prefix + 4) == id) return true;
  }
  return false;
}

int prc_add_record(PrcDatabase* db, const void* data, size_t size) {
  if (db && db->is_resource) return -1;
  return add_entry(db, data, size, 0, nullptr, 0);
}

namespace {

// Lays the database out into its file; false with errno set on failure.
bool write_file(PrcDatabase* db) {
  const size_t count = static_cast<size_t>(db->count);
  const size_t element_size = db->is_resource ? RESOURCE_ELEMENT_SIZE : RECORD_ELEMENT_SIZE;
  const size_t prefix_size = db->is_resource ? RESOURCE_PREFIX_SIZE : 0;

  const size_t list_size = count * element_size;
  std::unique_ptr<unsigned char[]> list(new (std::nothrow) unsigned char[list_size]());
  if (!list) {
    errno = ENOMEM;
    return false;
  }
  uint64_t offset = PRC_HEADER_SIZE + list_size;
  for (size_t i = 0; i < count; ++i) {
    // Offsets are 32-bit in the file; a larger database cannot be described.
    if (offset > UINT32_MAX) {
      errno = EFBIG;
      return false;
    }
    unsigned char* element = list.get() + i * element_size;
    if (db->is_resource) {
      std::memcpy(element, db->entries[i].get(), RESOURCE_PREFIX_SIZE);
      put_u32_be(element + RESOURCE_PREFIX_SIZE, static_cast<uint32_t>(offset));
    } else {
      put_u32_be(element, static_cast<uint32_t>(offset));
    }
    offset += static_cast<uint64_t>(db->sizes[i]);
  }
  put_u16_be(db->header + ENTRY_COUNT_AT, static_cast<uint32_t>(count));

  OutputFile out;
  if (!out.open(db->file_name)) return false;
  if (!out.write(db->header, PRC_HEADER_SIZE) || !out.write(list.get(), list_size)) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!out.write(db->entries[i].get() + prefix_size, static_cast<size_t>(db->sizes[i])))
      return false;
    db->entries[i].reset();
  }
  return out.commit();
}

}  // namespace

int prc_write(PrcDatabase* db) {
  // The only way to have no database is prc_create running out of memory.
  if (!db) {
    errno = ENOMEM;
    return -1;
  }
  const bool written = write_file(db);
  const int error = errno;
  delete db;
  if (written) return 0;
  errno = error;
  return -1;
}
