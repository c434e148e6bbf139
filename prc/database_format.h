// The layout of a Palm OS database file, in one place for the writer and the
// readers: the 78-byte header's fields, then the entry list, one element an
// entry, then the entries' data. Every number in it is big-endian.
#pragma once

#include <cstddef>

namespace database_format {

// Header fields, by their offset from the start of the file.
constexpr size_t NAME_AT = 0;
constexpr size_t NAME_FIELD_SIZE = 32;  // the name and at least one zero byte
constexpr size_t ATTRIBUTES_AT = 32;    // 16 bits
constexpr size_t VERSION_AT = 34;       // 16 bits
constexpr size_t CREATED_AT = 36;       // dates: 32 bits, seconds since 1904
constexpr size_t MODIFIED_AT = 40;
constexpr size_t BACKED_UP_AT = 44;
constexpr size_t MODIFICATION_NUMBER_AT = 48;  // 32 bits
constexpr size_t APP_INFO_AT = 52;             // offsets of the info blocks, 0 for none
constexpr size_t SORT_INFO_AT = 56;
constexpr size_t TYPE_AT = 60;         // four characters
constexpr size_t CREATOR_AT = 64;      // four characters
constexpr size_t SEED_AT = 68;         // 32 bits
constexpr size_t NEXT_LIST_AT = 72;    // a second entry list's offset: 0 in a file
constexpr size_t ENTRY_COUNT_AT = 76;  // 16 bits
constexpr size_t HEADER_SIZE = 78;

// An element of a resource database's list: type, id, then the data's offset.
constexpr size_t RESOURCE_TYPE_AT = 0;
constexpr size_t RESOURCE_ID_AT = 4;
constexpr size_t RESOURCE_PREFIX_SIZE = 6;  // type and id, what the writer keeps
constexpr size_t RESOURCE_OFFSET_AT = 6;
constexpr size_t RESOURCE_ELEMENT_SIZE = 10;

// An element of a record database's list: the data's offset, the attribute
// byte (four flags over the category), then a 24-bit unique id.
constexpr size_t RECORD_OFFSET_AT = 0;
constexpr size_t RECORD_ATTRIBUTES_AT = 4;
constexpr size_t RECORD_UNIQUE_ID_AT = 5;
constexpr size_t RECORD_ELEMENT_SIZE = 8;

}  // namespace database_format
