// One decoder walks the compressed bytes of the rows, each scheme in its own
// routine, and writes decoded rows only when it is given a place for them;
// every count is checked against the bytes left and the row's width before
// it is used.
#include "package/bitmap_rows.h"

#include <algorithm>
#include <cstring>

namespace {

// Walks the compressed bytes row by row. With no output it still takes every
// decision the decoding takes, so what it accepts decodes the same way.
class RowDecoder {
 public:
  RowDecoder(const uint8_t* data, size_t size, size_t data_offset, unsigned row_bytes, int height,
             uint8_t* out)
      : data_(data),
        size_(size),
        base_(data_offset),
        row_bytes_(row_bytes),
        height_(height),
        out_(out) {}

  RowsDecoded scan_line();
  RowsDecoded run_length();
  RowsDecoded pack_bits(unsigned unit);

 private:
  // The next byte, or false at the end of the data.
  bool next(uint8_t* byte) {
    if (at_ >= size_) return false;
    *byte = data_[at_++];
    return true;
  }
  bool has(size_t count) const { return count <= size_ - at_; }
  uint8_t* row_at(int row, size_t column) const {
    return out_ ? out_ + size_t(row) * row_bytes_ + column : nullptr;
  }
  // Where the data ran out: the row it ends in.
  RowsDecoded ended(int row) const {
    return failed("the data ends in row " + std::to_string(row + 1) + " of " +
                  std::to_string(height_));
  }
  RowsDecoded failed_at(int row, size_t at, const std::string& what) const {
    return failed("row " + std::to_string(row + 1) + ": " + what + " at offset " +
                  std::to_string(base_ + at));
  }
  RowsDecoded failed(const std::string& what) const { return {what, at_}; }
  RowsDecoded done() const { return {"", at_}; }

  const uint8_t* data_;
  size_t size_;
  size_t base_;
  size_t row_bytes_;
  int height_;
  uint8_t* out_;
  size_t at_ = 0;
};

// Per group of 8 bytes a mask (first byte in bit 7) marks the bytes that
// follow; the others repeat the row above. The first row has no row above,
// so a byte its mask leaves out would have no value.
RowsDecoded RowDecoder::scan_line() {
  for (int row = 0; row < height_; ++row)
    for (size_t group = 0; group < row_bytes_; group += 8) {
      const size_t mask_at = at_;
      uint8_t mask;
      if (!next(&mask)) return ended(row);
      const size_t count = std::min<size_t>(8, row_bytes_ - group);
      for (size_t j = 0; j < count; ++j) {
        uint8_t* byte = row_at(row, group + j);
        if (mask & (0x80u >> j)) {
          uint8_t value;
          if (!next(&value)) return ended(row);
          if (byte) *byte = value;
        } else if (row == 0) {
          return failed_at(row, mask_at, "the mask leaves a byte of the first row unset");
        } else if (byte) {
          *byte = byte[-static_cast<ptrdiff_t>(row_bytes_)];
        }
      }
    }
  return done();
}

// (count, value) pairs; no run crosses the end of a row.
RowsDecoded RowDecoder::run_length() {
  for (int row = 0; row < height_; ++row)
    for (size_t filled = 0; filled < row_bytes_;) {
      const size_t pair_at = at_;
      uint8_t count, value;
      if (!next(&count) || !next(&value)) return ended(row);
      if (count == 0) return failed_at(row, pair_at, "a run of 0 bytes");
      if (count > row_bytes_ - filled)
        return failed_at(row, pair_at,
                         "a run of " + std::to_string(count) + " bytes past the row's end");
      if (uint8_t* to = row_at(row, filled)) std::memset(to, value, count);
      filled += count;
    }
  return done();
}

// A control byte c: up to 0x7F, c + 1 literal units follow; from 0x81, one
// unit repeated 257 - c times. 0x80 means different things to different
// readers, so it is refused. A unit is a byte, or a word at 16 bits a pixel.
RowsDecoded RowDecoder::pack_bits(unsigned unit) {
  for (int row = 0; row < height_; ++row)
    for (size_t filled = 0; filled < row_bytes_;) {
      const size_t control_at = at_;
      uint8_t control;
      if (!next(&control)) return ended(row);
      if (control == 0x80) return failed_at(row, control_at, "the control byte 0x80");
      const bool literal = control < 0x80;
      const size_t units = literal ? control + 1u : 257u - control;
      const size_t bytes = units * unit;
      if (bytes > row_bytes_ - filled)
        return failed_at(row, control_at,
                         std::string(literal ? "literal" : "repeated") + " bytes (" +
                             std::to_string(bytes) + ") past the row's end");
      if (!has(literal ? bytes : unit)) return ended(row);
      if (uint8_t* to = row_at(row, filled)) {
        if (literal) std::memcpy(to, data_ + at_, bytes);
        else
          for (size_t i = 0; i < units; ++i) std::memcpy(to + i * unit, data_ + at_, unit);
      }
      at_ += literal ? bytes : unit;
      filled += bytes;
    }
  return done();
}

}  // namespace

RowsDecoded decompress_rows(BitmapCompression compression, unsigned pixel_size, const uint8_t* data,
                            size_t size, size_t data_offset, unsigned row_bytes, int height,
                            uint8_t* out) {
  RowDecoder decoder(data, size, data_offset, row_bytes, height, out);
  switch (compression) {
    case BitmapCompression::scanline:
      return decoder.scan_line();
    case BitmapCompression::rle:
      return decoder.run_length();
    case BitmapCompression::packbits:
      return decoder.pack_bits(pixel_size == 16 ? 2 : 1);
    case BitmapCompression::none:
      break;
  }
  return {"no compression to undo", 0};
}
