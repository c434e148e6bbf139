#include "package/bitmap_family.h"

#include "prc/byte_order.h"

namespace {

constexpr unsigned HAS_TRANSPARENCY = 0x2000;
constexpr unsigned COMPRESSED = 0x8000;
constexpr unsigned HAS_COLOR_TABLE = 0x4000;
constexpr unsigned SEPARATOR_PIXEL_SIZE = 0xFF;
constexpr unsigned DOUBLE_DENSITY = 144;
constexpr size_t SHORT_HEADER_SIZE = 16;  // versions 1 and 2, and the separator
constexpr size_t LONG_HEADER_SIZE = 24;   // version 3
constexpr int MAX_SIDE = 32767;           // width and height are signed 16-bit
constexpr unsigned GREY_DEPTHS[] = {1, 2, 4};
// Luminance in thousandths: 299 R + 587 G + 114 B, so white is 255000.
constexpr uint32_t WHITE = 255000;

// Rows hold whole 16-bit words.
unsigned row_bytes_for(int width, unsigned bits) {
  return static_cast<unsigned>((static_cast<size_t>(width) * bits + 15) / 16 * 2);
}

// Every member starts on a 4-byte boundary: the chain counts in words.
size_t padded(size_t size) { return (size + 3) & ~size_t(3); }

size_t member_size(int width, int height, unsigned bits, size_t header) {
  return padded(header + size_t(row_bytes_for(width, bits)) * height);
}

uint32_t luminance(const uint8_t* p) { return 299u * p[0] + 587u * p[1] + 114u * p[2]; }

// The grey index of a luminance: 0 is white, the highest index black; of two
// equally near greys the lower index.
unsigned grey_index(uint32_t y, unsigned bits) {
  const uint32_t step = WHITE / ((1u << bits) - 1);
  return (WHITE - y + step / 2 - 1) / step;
}

struct Pixels {
  std::vector<uint8_t> values;  // one per pixel, row by row
  unsigned transparent_index = 0;
};

// 1-bit: black where the luminance lies in the lower half of the range the
// opaque pixels span, so a picture of light colours still shows its shapes,
// and a picture of one colour is a black silhouette.
Pixels black_and_white(const Picture& picture) {
  uint32_t darkest = WHITE, lightest = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (picture.opaque(x, y)) {
        const uint32_t l = luminance(picture.pixel(x, y));
        if (l < darkest) darkest = l;
        if (l > lightest) lightest = l;
      }
  Pixels out;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      out.values.push_back(picture.opaque(x, y) &&
                           2 * luminance(picture.pixel(x, y)) <= darkest + lightest);
  return out;
}

Pixels greys(const Picture& picture, unsigned bits) {
  Pixels out;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      out.values.push_back(picture.opaque(x, y) ? static_cast<uint8_t>(grey_index(
                                                      luminance(picture.pixel(x, y)), bits))
                                                : 0);
  return out;
}

bool same_colour(unsigned a, unsigned b) {
  return PALM_SYSTEM_PALETTE[a] == PALM_SYSTEM_PALETTE[b];
}

// The transparent index: the lowest one whose colour no opaque pixel shows
// (so that a reader which draws it in its own colour still tells it apart),
// else the lowest that no opaque pixel uses; the nearest colour never
// falls on the duplicate blacks at the palette's end, so one is always left.
unsigned choose_transparent_index(const bool used[256]) {
  for (unsigned i = 0; i < 256; ++i) {
    bool shown = false;
    for (unsigned j = 0; j < 256 && !shown; ++j) shown = used[j] && same_colour(i, j);
    if (!shown) return i;
  }
  for (unsigned i = 0; i < 256; ++i)
    if (!used[i]) return i;
  return 255;
}

Pixels indexed(const Picture& picture) {
  Pixels out;
  bool used[256] = {};
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const unsigned index =
          picture.opaque(x, y) ? nearest_palette_index(picture.pixel(x, y)) : 256;
      if (index < 256) used[index] = true;
      out.values.push_back(static_cast<uint8_t>(index & 0xFF));
    }
  out.transparent_index = choose_transparent_index(used);
  size_t i = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x, ++i)
      if (!picture.opaque(x, y)) out.values[i] = static_cast<uint8_t>(out.transparent_index);
  return out;
}

// The pixel rows, leftmost pixel in the most significant bits, each row
// padded with zero bits to row_bytes.
void put_rows(uint8_t* at, const Pixels& pixels, int width, int height, unsigned bits) {
  const unsigned row_bytes = row_bytes_for(width, bits);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = at + size_t(y) * row_bytes;
    for (int x = 0; x < width; ++x) {
      const size_t bit = size_t(x) * bits;
      const unsigned shift = 8 - bits - bit % 8;
      row[bit / 8] |= static_cast<uint8_t>(pixels.values[size_t(y) * width + x] << shift);
    }
  }
}

void put_common(uint8_t* at, int width, int height, unsigned bits, unsigned flags,
                unsigned version) {
  put_u16_be(at + 0, static_cast<uint32_t>(width));
  put_u16_be(at + 2, static_cast<uint32_t>(height));
  put_u16_be(at + 4, row_bytes_for(width, bits));
  put_u16_be(at + 6, flags);
  at[8] = static_cast<uint8_t>(bits);
  at[9] = static_cast<uint8_t>(version);
}

}  // namespace

// 0 to 214 the colour cube in the system's order (white first, no black),
// then ten greys, silver, four dark colours, and black for the rest.
constexpr PaletteTable make_palette() {
  PaletteTable table{};
  for (unsigned i = 0; i < 215; ++i) {
    const unsigned h = i / 108, r = i % 108 / 18, b = i % 18 / 6, g = i % 6;
    table[i] = {static_cast<uint8_t>(0xFF - 0x33 * r), static_cast<uint8_t>(0xFF - 0x33 * g),
                static_cast<uint8_t>(0xFF - 0x33 * (b + 3 * h))};
  }
  const uint8_t greys[] = {0x11, 0x22, 0x44, 0x55, 0x77, 0x88, 0xAA, 0xBB, 0xDD, 0xEE};
  for (unsigned i = 0; i < 10; ++i) table[215 + i] = {greys[i], greys[i], greys[i]};
  table[225] = {0xC0, 0xC0, 0xC0};
  table[226] = {0x80, 0x00, 0x00};
  table[227] = {0x80, 0x00, 0x80};
  table[228] = {0x00, 0x80, 0x00};
  table[229] = {0x00, 0x80, 0x80};
  return table;  // 230 to 255 stay black
}

constinit const PaletteTable PALM_SYSTEM_PALETTE = make_palette();

unsigned nearest_palette_index(const uint8_t rgb[3]) {
  unsigned best = 0;
  uint32_t best_distance = UINT32_MAX;
  for (unsigned i = 0; i < 256; ++i) {
    uint32_t distance = 0;
    for (int c = 0; c < 3; ++c) {
      const int d = int(rgb[c]) - int(PALM_SYSTEM_PALETTE[i][c]);
      distance += static_cast<uint32_t>(d * d);
    }
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

size_t bitmap_family_size(int width, int height, bool with_double_density) {
  if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE) return 0;
  if (with_double_density && (width > MAX_SIDE / 2 || height > MAX_SIDE / 2)) return 0;
  size_t size = 0;
  for (unsigned bits : GREY_DEPTHS) size += member_size(width, height, bits, SHORT_HEADER_SIZE);
  size += member_size(width, height, 8, SHORT_HEADER_SIZE);
  if (with_double_density)
    size += SHORT_HEADER_SIZE + member_size(2 * width, 2 * height, 8, LONG_HEADER_SIZE);
  return size;
}

std::vector<uint8_t> encode_bitmap_family(const Picture& standard, const Picture* dense) {
  const int w = standard.width, h = standard.height;
  std::vector<uint8_t> family(bitmap_family_size(w, h, dense != nullptr));
  size_t at = 0;
  for (unsigned bits : GREY_DEPTHS) {
    const size_t size = member_size(w, h, bits, SHORT_HEADER_SIZE);
    put_common(&family[at], w, h, bits, 0, 1);
    put_u16_be(&family[at + 10], static_cast<uint32_t>(size / 4));
    put_rows(&family[at + SHORT_HEADER_SIZE],
             bits == 1 ? black_and_white(standard) : greys(standard, bits), w, h, bits);
    at += size;
  }
  const size_t size = member_size(w, h, 8, SHORT_HEADER_SIZE);
  const Pixels colours = indexed(standard);
  put_common(&family[at], w, h, 8, HAS_TRANSPARENCY, 2);
  if (dense) put_u16_be(&family[at + 10], static_cast<uint32_t>(size / 4));
  family[at + 12] = static_cast<uint8_t>(colours.transparent_index);
  put_rows(&family[at + SHORT_HEADER_SIZE], colours, w, h, 8);
  at += size;
  if (!dense) return family;

  // The separator: older systems stop here; the double-density member
  // follows it directly.
  family[at + 8] = SEPARATOR_PIXEL_SIZE;
  family[at + 9] = 1;
  at += SHORT_HEADER_SIZE;
  const Pixels dense_colours = indexed(*dense);
  put_common(&family[at], dense->width, dense->height, 8, HAS_TRANSPARENCY, 3);
  family[at + 10] = LONG_HEADER_SIZE;
  put_u16_be(&family[at + 14], DOUBLE_DENSITY);
  put_u32_be(&family[at + 16], dense_colours.transparent_index);
  put_rows(&family[at + LONG_HEADER_SIZE], dense_colours, dense->width, dense->height, 8);
  return family;
}

bool read_bitmap_family(const uint8_t* bytes, size_t size, std::vector<BitmapMember>* members) {
  members->clear();
  size_t at = 0;
  for (;;) {
    if (size < SHORT_HEADER_SIZE || at > size - SHORT_HEADER_SIZE) return false;
    const uint8_t* header = bytes + at;
    BitmapMember m;
    m.offset = at;
    m.width = static_cast<int16_t>(get_u16_be(header));
    m.height = static_cast<int16_t>(get_u16_be(header + 2));
    m.row_bytes = get_u16_be(header + 4);
    m.flags = get_u16_be(header + 6);
    m.pixel_size = header[8];
    m.version = header[9];
    if (m.pixel_size == SEPARATOR_PIXEL_SIZE && m.version == 1) {
      members->push_back(m);
      at += SHORT_HEADER_SIZE;
      continue;
    }
    if (m.version > 3 || m.width < 0 || m.height < 0 || (m.flags & (COMPRESSED | HAS_COLOR_TABLE)))
      return false;
    if (m.pixel_size != 1 && m.pixel_size != 2 && m.pixel_size != 4 && m.pixel_size != 8)
      return false;
    if (m.row_bytes < row_bytes_for(m.width, m.pixel_size)) return false;
    size_t next = 0;
    if (m.version == 3) {
      if (size - at < LONG_HEADER_SIZE || header[10] != LONG_HEADER_SIZE || header[11] != 0)
        return false;
      m.density = get_u16_be(header + 14);
      m.transparent_index = get_u32_be(header + 16);
      m.pixels_offset = at + LONG_HEADER_SIZE;
      next = get_u32_be(header + 20);
    } else {
      if (m.version == 2) m.transparent_index = header[12];
      m.pixels_offset = at + SHORT_HEADER_SIZE;
      next = size_t(get_u16_be(header + 10)) * 4;
    }
    const size_t pixel_bytes = size_t(m.row_bytes) * m.height;
    if (pixel_bytes > size - m.pixels_offset) return false;
    members->push_back(m);
    if (next == 0) return true;
    // A link must move forward past this member's pixels.
    if (next < m.pixels_offset - at + pixel_bytes) return false;
    at += next;
  }
}

unsigned bitmap_member_pixel(const uint8_t* bytes, const BitmapMember& member, int x, int y) {
  const size_t bit = size_t(x) * member.pixel_size;
  const uint8_t byte = bytes[member.pixels_offset + size_t(y) * member.row_bytes + bit / 8];
  const unsigned shift = 8 - member.pixel_size - bit % 8;
  return (byte >> shift) & ((1u << member.pixel_size) - 1);
}
