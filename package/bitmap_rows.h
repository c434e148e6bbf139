// The three compressions of a bitmap member's rows undone: scan-line, RLE and
// PackBits (byte-wise, or word-wise at 16 bits a pixel). Rows are decoded one
// at a time and no read goes past the bytes given, so the same routine checks
// untrusted data and decodes data it has checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "package/bitmap_reader.h"

struct RowsDecoded {
  std::string fault;    // "" when the data gave exactly the rows
  size_t consumed = 0;  // bytes of data the rows took
};

// Decodes height rows of row_bytes from data[0, size) into out, which holds
// row_bytes * height bytes; with out null it only checks that they decode.
// data_offset is where data lies in the family, for the offsets in a fault.
RowsDecoded decompress_rows(BitmapCompression compression, unsigned pixel_size, const uint8_t* data,
                            size_t size, size_t data_offset, unsigned row_bytes, int height,
                            uint8_t* out);
