// The header a precompiled chunk starts with, as its fields: the signature
// "\033Lua", the format version, the byte order, the sizes of int, size_t,
// Instruction and its four fields, and of a number, then a test number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lua {

struct ChunkHeader {
  unsigned version = 0;  // 0x50 for 5.0: the major version in the high 4 bits
  bool little_endian = false;
  unsigned int_size = 0;
  unsigned size_t_size = 0;
  unsigned instruction_size = 0;
  unsigned op_bits = 0, a_bits = 0, b_bits = 0, c_bits = 0;
  unsigned number_size = 0;
};

// The bytes of the fields above (the test number of number_size bytes
// follows them).
constexpr size_t CHUNK_HEADER_FIELDS_SIZE = 14;

// The header's fields, read from the start of a chunk; false when the bytes
// are too few or do not start with the signature. What the fields say is
// the loader's to check.
inline bool read_chunk_header(const uint8_t* data, size_t size, ChunkHeader* header) {
  if (size < CHUNK_HEADER_FIELDS_SIZE || data[0] != 0x1B || data[1] != 'L' || data[2] != 'u' ||
      data[3] != 'a')
    return false;
  header->version = data[4];
  header->little_endian = data[5] != 0;
  header->int_size = data[6];
  header->size_t_size = data[7];
  header->instruction_size = data[8];
  header->op_bits = data[9];
  header->a_bits = data[10];
  header->b_bits = data[11];
  header->c_bits = data[12];
  header->number_size = data[13];
  return true;
}

}  // namespace lua
