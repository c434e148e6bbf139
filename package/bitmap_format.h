// The layout of a Palm OS bitmap family, in one place for the writer
// (bitmap_family) and the reader (bitmap_reader): the header's flags and
// sizes, the compression types, the version 3 pixel formats and densities,
// and the 5-6-5 colour of a 16-bit member in both directions.
#pragma once

#include <cstddef>
#include <cstdint>

// The header's flags, and the pixel size that marks the separator.
constexpr unsigned BITMAP_COMPRESSED = 0x8000;
constexpr unsigned BITMAP_HAS_COLOUR_TABLE = 0x4000;
constexpr unsigned BITMAP_HAS_TRANSPARENCY = 0x2000;
constexpr unsigned BITMAP_DIRECT_COLOUR = 0x0400;
constexpr unsigned BITMAP_SEPARATOR_PIXEL_SIZE = 0xFF;

// A member's header: 16 bytes up to version 2 (and the separator), 24 in
// version 3; a version 2 member of 16 bits follows it with the direct-colour
// block (bit counts, reserved, the transparent colour in 8 bits a channel).
constexpr size_t BITMAP_SHORT_HEADER_SIZE = 16;
constexpr size_t BITMAP_LONG_HEADER_SIZE = 24;
constexpr size_t BITMAP_DIRECT_INFO_SIZE = 8;

// Compression types, as stored in a version 2 or 3 header.
enum class BitmapCompression : uint8_t { scanline = 0, rle = 1, packbits = 2, none = 0xFF };

// Version 3 pixel formats, and the densities a version 3 member may have.
constexpr unsigned BITMAP_INDEXED = 0, BITMAP_RGB565_BE = 1, BITMAP_RGB565_LE = 2,
                   BITMAP_INDEXED_LE = 3;
constexpr unsigned BITMAP_DENSITIES[] = {72, 108, 144, 216, 288};
constexpr unsigned BITMAP_DOUBLE_DENSITY = 144;

// A picture's colour as a 16-bit member stores it: each channel rounded to
// nearest in 5 bits (red, blue) or 6 (green), in bits 15-11, 10-5 and 4-0.
inline uint16_t rgb565_nearest(const uint8_t rgb[3]) {
  return static_cast<uint16_t>((rgb[0] * 31 + 127) / 255 << 11 | (rgb[1] * 63 + 127) / 255 << 5 |
                               (rgb[2] * 31 + 127) / 255);
}

// The 8-bit channels of a 5-6-5 colour, as the direct-colour block holds the
// transparent colour: each the colour its 5 or 6 bits stand for.
inline void rgb565_channels(uint16_t colour, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>((colour >> 11) * 255 / 31);
  rgb[1] = static_cast<uint8_t>((colour >> 5 & 0x3F) * 255 / 63);
  rgb[2] = static_cast<uint8_t>((colour & 0x1F) * 255 / 31);
}

// The 5-6-5 colour of the direct-colour block's 8-bit channels, low bits
// dropped, as the system reads it. It undoes rgb565_channels, and also reads
// the block of writers that put the bits in the channel's top with zeros
// below (5-bit 31 as 248), which rgb565_nearest would take for 30.
inline uint16_t rgb565_of_channels(const uint8_t rgb[3]) {
  return static_cast<uint16_t>(uint32_t(rgb[0] >> 3) << 11 | uint32_t(rgb[1] >> 2) << 5 |
                               uint32_t(rgb[2] >> 3));
}
