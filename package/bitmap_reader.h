// Reading any Palm OS bitmap family, as this tool or another one wrote it:
// versions 0 to 3, 1 to 16 bits a pixel, colour tables, the 16-bit direct
// colour block, the three compressions and the density separator. Used to
// check the bitmap resources a user supplies and to describe a database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/bitmap_format.h"

// One member of a family; the separator is one too (separator set, no
// pixels).
struct FamilyMember {
  size_t offset = 0;  // from the start of the family
  bool separator = false;
  unsigned version = 0;
  int width = 0;
  int height = 0;
  unsigned row_bytes = 0;
  unsigned flags = 0;
  unsigned pixel_size = 0;  // 1, 2, 4, 8 or 16 (version 0: 1; the separator: 255)
  unsigned pixel_format =
      0;  // version 3: 0 indexed, 1 565 big-endian, 2 565 little-endian, 3 indexed LE
  unsigned density = 72;     // below version 3 always 72
  bool transparent = false;  // the hasTransparency flag
  // The transparent index (up to 8 bits), or the RGB565 value (16 bits; for
  // version 2 made from the direct-colour block's 8-bit colour, low bits
  // dropped). Version 3 keeps the low 8 or 16 bits of its 32-bit field.
  uint32_t transparent_value = 0;
  bool compressed = false;  // the compressed flag
  BitmapCompression compression = BitmapCompression::none;
  size_t compressed_size = 0;   // as stored (it counts its own field), 0 when not compressed
  unsigned colour_entries = 0;  // 0 without a colour table
  size_t data_offset = 0;       // from the start of the family: the pixels, or the size field
  // Bytes from data_offset that belong to the member's pixels; compressed,
  // the size field and the bytes the rows took (a stored size may count more).
  size_t data_size = 0;
};

// Walks the family's chain from its first member. Returns "" and fills members
// when every member lies wholly inside the bytes, is of a known version,
// depth and compression, and (compressed) decodes to exactly its rows; else
// says what is wrong and at which offset, leaving members with those read so far.
std::string read_family_members(const uint8_t* bytes, size_t size,
                                std::vector<FamilyMember>* members);

// The member's pixels as uncompressed rows, row_bytes * height bytes, for a
// member that read_family_members accepted (not the separator).
std::vector<uint8_t> family_member_rows(const uint8_t* bytes, const FamilyMember& member);
