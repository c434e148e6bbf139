// The three compressions of Palm OS bitmap rows, as the system decodes them:
// each row compressed on its own, so that no run crosses a row's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/bitmap_reader.h"

// rows holds height rows of row_bytes bytes each. Scanline and RLE work on
// bytes at every depth; PackBits counts in pixels of pixel_size 16 as 16-bit
// words, else in bytes. The result is the compressed rows alone, without the
// size field that precedes them in a member.
std::vector<uint8_t> compress_bitmap_rows(BitmapCompression scheme, const uint8_t* rows,
                                          size_t row_bytes, int height, unsigned pixel_size);
