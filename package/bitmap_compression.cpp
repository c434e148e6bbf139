// Each row is compressed on its own into the output vector: scan-line
// compares a row with the one above it byte by byte, RLE counts runs of
// equal bytes, and PackBits gathers literals until a run of two or more
// units pays for a repeat. The caller compares the sizes and picks a scheme.
#include "package/bitmap_compression.h"

#include <algorithm>

namespace {

constexpr size_t SCANLINE_GROUP = 8;  // bytes one mask byte covers
constexpr size_t RLE_LONGEST_RUN = 255;
constexpr size_t PACKBITS_LONGEST = 128;  // units in one run or one literal

// A mask byte per group of 8, its bit 7 for the group's first byte, set
// where the byte differs from the one above it (every byte of the first
// row), followed by those bytes.
void put_scanline_row(const uint8_t* row, const uint8_t* above, size_t row_bytes,
                      std::vector<uint8_t>& out) {
  for (size_t group = 0; group < row_bytes; group += SCANLINE_GROUP) {
    const size_t end = std::min(row_bytes, group + SCANLINE_GROUP);
    const size_t mask_at = out.size();
    out.push_back(0);
    for (size_t i = group; i < end; ++i)
      if (!above || row[i] != above[i]) {
        out[mask_at] |= static_cast<uint8_t>(0x80 >> (i - group));
        out.push_back(row[i]);
      }
  }
}

// (count, value) pairs, count 1 to 255.
void put_rle_row(const uint8_t* row, size_t row_bytes, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < row_bytes;) {
    size_t run = 1;
    while (i + run < row_bytes && run < RLE_LONGEST_RUN && row[i + run] == row[i]) ++run;
    out.push_back(static_cast<uint8_t>(run));
    out.push_back(row[i]);
    i += run;
  }
}

// Control byte c: 0 to 127 for c + 1 literal units, 257 - c (129 to 255)
// for one unit repeated 2 to 128 times; 128, which readers take differently,
// is never written. A run of two becomes a run only where no literal is
// open, since inside one it costs as much as the repeat and then splits it.
void put_packbits_row(const uint8_t* row, size_t units, size_t unit, std::vector<uint8_t>& out) {
  auto same = [&](size_t a, size_t b) {
    return std::equal(row + a * unit, row + (a + 1) * unit, row + b * unit);
  };
  size_t literal_start = 0, literal_units = 0;
  auto close_literal = [&] {
    if (!literal_units) return;
    out.push_back(static_cast<uint8_t>(literal_units - 1));
    out.insert(out.end(), row + literal_start * unit, row + (literal_start + literal_units) * unit);
    literal_units = 0;
  };
  for (size_t i = 0; i < units;) {
    size_t run = 1;
    while (i + run < units && run < PACKBITS_LONGEST && same(i, i + run)) ++run;
    if (run >= 3 || (run == 2 && literal_units == 0)) {
      close_literal();
      out.push_back(static_cast<uint8_t>(257 - run));
      out.insert(out.end(), row + i * unit, row + (i + 1) * unit);
      i += run;
      continue;
    }
    if (literal_units == 0) literal_start = i;
    ++literal_units;
    ++i;
    if (literal_units == PACKBITS_LONGEST) close_literal();
  }
  close_literal();
}

}  // namespace

std::vector<uint8_t> compress_bitmap_rows(BitmapCompression scheme, const uint8_t* rows,
                                          size_t row_bytes, int height, unsigned pixel_size) {
  std::vector<uint8_t> out;
  const size_t unit = pixel_size == 16 ? 2 : 1;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rows + size_t(y) * row_bytes;
    switch (scheme) {
      case BitmapCompression::scanline:
        put_scanline_row(row, y ? row - row_bytes : nullptr, row_bytes, out);
        break;
      case BitmapCompression::rle:
        put_rle_row(row, row_bytes, out);
        break;
      case BitmapCompression::packbits:
        put_packbits_row(row, row_bytes / unit, unit, out);
        break;
      case BitmapCompression::none:
        out.insert(out.end(), row, row + row_bytes);
        break;
    }
  }
  return out;
}
