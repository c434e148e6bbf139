// Each store and load is written byte by byte with shifts, so that it is the
// same on a host of either byte order and needs no alignment.
#include "prc/byte_order.h"

void put_u16_be(unsigned char* destination, uint32_t value) {
  // Bits above the low 16 are dropped: 0x12345 is stored as 23 45.
  destination[0] = static_cast<unsigned char>(value >> 8);
  destination[1] = static_cast<unsigned char>(value);
}

void put_u32_be(unsigned char* destination, uint32_t value) {
  destination[0] = static_cast<unsigned char>(value >> 24);
  destination[1] = static_cast<unsigned char>(value >> 16);
  destination[2] = static_cast<unsigned char>(value >> 8);
  destination[3] = static_cast<unsigned char>(value);
}

uint16_t get_u16_be(const unsigned char* source) {
  return static_cast<uint16_t>((source[0] << 8) | source[1]);
}

uint32_t get_u32_be(const unsigned char* source) {
  // Widened to unsigned first, since shifting a byte of 0x80 or more left by 24 would not fit a
  // signed int.
  return (static_cast<uint32_t>(source[0]) << 24) | (static_cast<uint32_t>(source[1]) << 16) |
         (static_cast<uint32_t>(source[2]) << 8) | static_cast<uint32_t>(source[3]);
}
