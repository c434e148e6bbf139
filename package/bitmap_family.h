// Palm OS bitmap families made from pictures.
//
// A family written here holds, in chain order: at standard density a 1-bit,
// a 2-bit and a 4-bit grey member (version 1, no transparency), an 8-bit
// member in the system palette and a 16-bit direct-colour one (version 2,
// with transparency); then, when there is a double-density picture, the
// separator, an 8-bit and a 16-bit member at density 144 (version 3, with
// transparency). A family too large for one resource has its members
// compressed, or loses its 16-bit members, or both (make_bitmap_family).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/picture.h"

// The most a family may take: one resource.
constexpr size_t BITMAP_FAMILY_MAX_SIZE = 65536;

// Which members a family holds and how they are stored.
struct FamilyForm {
  bool direct_colour = true;  // with the 16-bit members
  // Each member that some scheme its version allows makes smaller is stored
  // with the smallest such scheme: scanline for version 1; scanline or RLE
  // for 8 bits in version 2 (16 bits there never); scanline, RLE or PackBits
  // for 8 bits in version 3 and PackBits by words for 16 bits. Of equally
  // small ones the first named.
  bool compressed = false;
};

// The family of standard and, when not null, dense, which is exactly twice
// the size of standard, as it fits in one resource: the first of the whole
// family, the whole family compressed, the family without its 16-bit
// members, and that compressed, that is no larger than
// BITMAP_FAMILY_MAX_SIZE. Empty when none fits, or when a side or a link is
// beyond what the format holds.
// Colours: an 8-bit member's opaque pixels take the palette entry nearest to
// their colour, its transparent ones an index no opaque pixel uses; a 16-bit
// member's opaque pixels their colour rounded to nearest in 5, 6 and 5 bits
// ((v * 31 + 127) / 255, (v * 63 + 127) / 255), its transparent ones the
// transparent colour: 0xFFFF (white), or when an opaque pixel has that, the
// highest value below it that none has. The grey members take the nearest
// grey to a pixel's luminance, the 1-bit member black below the middle of the
// picture's own luminance range, and transparent pixels are white in them.
struct FittedFamily {
  std::vector<uint8_t> bytes;  // empty when none fits
  FamilyForm form;
};
FittedFamily make_bitmap_family(const Picture& standard, const Picture* dense);

// The Palm OS standard 8-bit system palette, entry by entry.
using PaletteTable = std::array<std::array<uint8_t, 3>, 256>;
extern const PaletteTable PALM_SYSTEM_PALETTE;
// The entry nearest in RGB (Euclidean); of equally near ones, the lowest.
unsigned nearest_palette_index(const uint8_t rgb[3]);
