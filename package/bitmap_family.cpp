// A picture becomes each member's pixel values (greys by luminance, the
// nearest colour of the system palette, 5-6-5 colour), those become rows of
// whole words, and each member takes the smallest compression its version
// allows. The family is then sized before it is laid out, so that one too
// large is fitted by compressing or by leaving out its 16-bit members.
#include "package/bitmap_family_plan.h"

#include "package/bitmap_compression.h"
#include "prc/byte_order.h"

namespace {

constexpr unsigned HAS_TRANSPARENCY = BITMAP_HAS_TRANSPARENCY;
constexpr unsigned COMPRESSED = BITMAP_COMPRESSED;
constexpr unsigned DIRECT_COLOUR = BITMAP_DIRECT_COLOUR;
constexpr unsigned SEPARATOR_PIXEL_SIZE = BITMAP_SEPARATOR_PIXEL_SIZE;
constexpr unsigned DOUBLE_DENSITY = BITMAP_DOUBLE_DENSITY;
constexpr unsigned PIXEL_FORMAT_565 = BITMAP_RGB565_BE;  // version 3, big-endian words
constexpr size_t SHORT_HEADER_SIZE = BITMAP_SHORT_HEADER_SIZE;
constexpr size_t LONG_HEADER_SIZE = BITMAP_LONG_HEADER_SIZE;
constexpr size_t DIRECT_INFO_SIZE = BITMAP_DIRECT_INFO_SIZE;
constexpr int MAX_SIDE = 32767;  // width and height are signed 16-bit
constexpr unsigned GREY_DEPTHS[] = {1, 2, 4};
// Luminance in thousandths: 299 R + 587 G + 114 B, so white is 255000.
constexpr uint32_t WHITE = 255000;
constexpr uint32_t WHITE_565 = 0xFFFF;

// Rows hold whole 16-bit words.
unsigned row_bytes_for(int width, unsigned bits) {
  return static_cast<unsigned>((static_cast<size_t>(width) * bits + 15) / 16 * 2);
}

// Every member starts on a 4-byte boundary: the chain counts in words.
size_t padded(size_t size) { return (size + 3) & ~size_t(3); }

uint32_t luminance(const uint8_t* p) { return 299u * p[0] + 587u * p[1] + 114u * p[2]; }

// The grey index of a luminance: 0 is white, the highest index black; of two
// equally near greys the lower index.
unsigned grey_index(uint32_t y, unsigned bits) {
  const uint32_t step = WHITE / ((1u << bits) - 1);
  return (WHITE - y + step / 2 - 1) / step;
}

struct Pixels {
  std::vector<uint16_t> values;  // one per pixel, row by row
  uint32_t transparent = 0;      // index, or RGB565 value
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
      out.values.push_back(picture.opaque(x, y) ? static_cast<uint16_t>(grey_index(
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

// Gives every transparent pixel the member's transparent value.
void fill_transparent(const Picture& picture, Pixels& pixels, uint16_t value) {
  pixels.transparent = value;
  size_t i = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x, ++i)
      if (!picture.opaque(x, y)) pixels.values[i] = value;
}

Pixels indexed(const Picture& picture) {
  Pixels out;
  bool used[256] = {};
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const unsigned index = picture.opaque(x, y) ? nearest_palette_index(picture.pixel(x, y)) : 0;
      if (picture.opaque(x, y)) used[index] = true;
      out.values.push_back(static_cast<uint16_t>(index));
    }
  fill_transparent(picture, out, static_cast<uint16_t>(choose_transparent_index(used)));
  return out;
}

// The transparent colour: white, or counting down from it the first value
// no opaque pixel has; a 16-bit member has fewer pixels than values, so one
// is always free.
Pixels direct_colour(const Picture& picture) {
  Pixels out;
  std::vector<bool> used(WHITE_565 + 1);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const uint16_t value = rgb565_nearest(picture.pixel(x, y));
      if (picture.opaque(x, y)) used[value] = true;
      out.values.push_back(value);
    }
  uint32_t transparent = WHITE_565;
  while (transparent > 0 && used[transparent]) --transparent;
  fill_transparent(picture, out, static_cast<uint16_t>(transparent));
  return out;
}

// The pixel rows, leftmost pixel in the most significant bits, each row
// padded with zero bits to row_bytes.
std::vector<uint8_t> pixel_rows(const Pixels& pixels, int width, int height, unsigned bits) {
  const unsigned row_bytes = row_bytes_for(width, bits);
  std::vector<uint8_t> rows(size_t(row_bytes) * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rows.data() + size_t(y) * row_bytes;
    for (int x = 0; x < width; ++x) {
      const unsigned value = pixels.values[size_t(y) * width + x];
      if (bits == 16) {
        put_u16_be(row + 2 * size_t(x), value);
        continue;
      }
      const size_t bit = size_t(x) * bits;
      const unsigned shift = 8 - bits - bit % 8;
      row[bit / 8] |= static_cast<uint8_t>(value << shift);
    }
  }
  return rows;
}

}  // namespace

// One member as it will be written, with its rows both ways.
struct BitmapFamilyPlan::Member {
  int width = 0, height = 0;
  unsigned bits = 0, version = 0;
  unsigned flags = 0;        // transparency and direct colour
  uint32_t transparent = 0;  // index or RGB565 value
  std::vector<uint8_t> rows;
  // The smallest compression this version allows, when one is smaller than
  // the rows themselves; worked out the first time it is asked for.
  bool compression_known = false;
  BitmapCompression compression = BitmapCompression::none;
  std::vector<uint8_t> packed;

  bool dense() const { return version == 3; }
  size_t header_size() const {
    if (dense()) return LONG_HEADER_SIZE;
    return SHORT_HEADER_SIZE + (bits == 16 ? DIRECT_INFO_SIZE : 0);
  }
  // The compressed size field: 16 bits below version 3, 32 in it.
  size_t size_field() const { return dense() ? 4 : 2; }
  bool stored_compressed(const FamilyForm& form) const {
    return form.compressed && compression != BitmapCompression::none;
  }
  size_t data_size(const FamilyForm& form) const {
    return stored_compressed(form) ? size_field() + packed.size() : rows.size();
  }
  size_t stored_size(const FamilyForm& form) const {
    return padded(header_size() + data_size(form));
  }
};

namespace {

using Member = BitmapFamilyPlan::Member;

std::vector<BitmapCompression> allowed_compressions(const Member& m) {
  using C = BitmapCompression;
  if (m.version == 1) return {C::scanline};
  if (m.version == 2) return m.bits == 16 ? std::vector<C>{} : std::vector<C>{C::scanline, C::rle};
  return m.bits == 16 ? std::vector<C>{C::packbits}
                      : std::vector<C>{C::scanline, C::rle, C::packbits};
}

void choose_compression(Member& m) {
  if (m.compression_known) return;
  m.compression_known = true;
  const size_t size_limit = m.dense() ? UINT32_MAX : UINT16_MAX;
  size_t best = m.rows.size();
  for (BitmapCompression scheme : allowed_compressions(m)) {
    std::vector<uint8_t> packed = compress_bitmap_rows(
        scheme, m.rows.data(), row_bytes_for(m.width, m.bits), m.height, m.bits);
    const size_t size = m.size_field() + packed.size();
    if (size < best && size <= size_limit) {
      best = size;
      m.compression = scheme;
      m.packed = std::move(packed);
    }
  }
}

Member make_member(const Picture& picture, const Pixels& pixels, unsigned bits, unsigned version,
                   unsigned flags) {
  Member m;
  m.width = picture.width;
  m.height = picture.height;
  m.bits = bits;
  m.version = version;
  m.flags = flags;
  m.transparent = pixels.transparent;
  m.rows = pixel_rows(pixels, picture.width, picture.height, bits);
  return m;
}

void put_standard_members(const Picture& picture, std::vector<Member>& members) {
  for (unsigned bits : GREY_DEPTHS)
    members.push_back(make_member(
        picture, bits == 1 ? black_and_white(picture) : greys(picture, bits), bits, 1, 0));
  members.push_back(make_member(picture, indexed(picture), 8, 2, HAS_TRANSPARENCY));
  members.push_back(
      make_member(picture, direct_colour(picture), 16, 2, HAS_TRANSPARENCY | DIRECT_COLOUR));
}

void put_dense_members(const Picture& picture, std::vector<Member>& members) {
  members.push_back(make_member(picture, indexed(picture), 8, 3, HAS_TRANSPARENCY));
  members.push_back(
      make_member(picture, direct_colour(picture), 16, 3, HAS_TRANSPARENCY | DIRECT_COLOUR));
}

bool sides_fit(const Picture& standard, const Picture* dense) {
  const int limit = dense ? MAX_SIDE / 2 : MAX_SIDE;
  return standard.width >= 1 && standard.height >= 1 && standard.width <= limit &&
         standard.height <= limit;
}

std::vector<Member> plan_members(const Picture& standard, const Picture* dense) {
  std::vector<Member> members;
  put_standard_members(standard, members);
  if (dense) put_dense_members(*dense, members);
  return members;
}

bool in_form(const Member& m, const FamilyForm& form) { return form.direct_colour || m.bits != 16; }

size_t family_size(std::vector<Member>& members, const FamilyForm& form) {
  size_t size = 0;
  bool separated = false;
  for (Member& m : members) {
    if (!in_form(m, form)) continue;
    if (m.dense() && !separated) {
      size += SHORT_HEADER_SIZE;
      separated = true;
    }
    if (form.compressed) choose_compression(m);
    size += m.stored_size(form);
  }
  return size;
}

void put_header(uint8_t* at, const Member& m, const FamilyForm& form, size_t next) {
  const bool compressed = m.stored_compressed(form);
  put_u16_be(at + 0, static_cast<uint32_t>(m.width));
  put_u16_be(at + 2, static_cast<uint32_t>(m.height));
  put_u16_be(at + 4, row_bytes_for(m.width, m.bits));
  put_u16_be(at + 6, m.flags | (compressed ? COMPRESSED : 0));
  at[8] = static_cast<uint8_t>(m.bits);
  at[9] = static_cast<uint8_t>(m.version);
  if (m.version != 1 && compressed) at[13] = static_cast<uint8_t>(m.compression);
  if (!m.dense()) {
    put_u16_be(at + 10, static_cast<uint32_t>(next / 4));
    if (m.bits == 8) at[12] = static_cast<uint8_t>(m.transparent);
    if (m.bits == 16) {
      // The direct-colour block: 5, 6 and 5 bits, then the transparent
      // colour in 8 bits a channel, each the colour its 5 or 6 bits stand for.
      uint8_t* info = at + SHORT_HEADER_SIZE;
      info[0] = 5;
      info[1] = 6;
      info[2] = 5;
      rgb565_channels(static_cast<uint16_t>(m.transparent), info + 5);
    }
    return;
  }
  at[10] = LONG_HEADER_SIZE;
  if (m.bits == 16) at[11] = PIXEL_FORMAT_565;
  put_u16_be(at + 14, DOUBLE_DENSITY);
  put_u32_be(at + 16, m.transparent);
  put_u32_be(at + 20, static_cast<uint32_t>(next));
}

void put_data(uint8_t* at, const Member& m, const FamilyForm& form) {
  if (!m.stored_compressed(form)) {
    std::copy(m.rows.begin(), m.rows.end(), at);
    return;
  }
  // The size counts its own field and the compressed rows.
  const size_t size = m.size_field() + m.packed.size();
  if (m.dense()) put_u32_be(at, static_cast<uint32_t>(size));
  else
    put_u16_be(at, static_cast<uint32_t>(size));
  std::copy(m.packed.begin(), m.packed.end(), at + m.size_field());
}

std::vector<uint8_t> lay_out_members(std::vector<Member>& members, const FamilyForm& form) {
  std::vector<uint8_t> family(family_size(members, form));
  std::vector<const Member*> chain;
  for (const Member& m : members)
    if (in_form(m, form)) chain.push_back(&m);
  size_t at = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    const Member& m = *chain[i];
    const size_t size = m.stored_size(form);
    const Member* next = i + 1 < chain.size() ? chain[i + 1] : nullptr;
    // A link below version 3 counts words in 16 bits.
    if (next && !m.dense() && size / 4 > UINT16_MAX) return {};
    // The last standard member links to the separator; older systems stop
    // there, and the double-density members follow it directly.
    put_header(&family[at], m, form, next ? size : 0);
    put_data(&family[at + m.header_size()], m, form);
    at += size;
    if (next && next->dense() && !m.dense()) {
      family[at + 8] = SEPARATOR_PIXEL_SIZE;
      family[at + 9] = 1;
      at += SHORT_HEADER_SIZE;
    }
  }
  return family;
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

BitmapFamilyPlan::BitmapFamilyPlan(const Picture& standard, const Picture* dense) {
  if (sides_fit(standard, dense)) members_ = plan_members(standard, dense);
}
BitmapFamilyPlan::~BitmapFamilyPlan() = default;

size_t BitmapFamilyPlan::size(const FamilyForm& form) { return family_size(members_, form); }

std::vector<uint8_t> BitmapFamilyPlan::lay_out(const FamilyForm& form) {
  if (members_.empty()) return {};
  return lay_out_members(members_, form);
}

FittedFamily make_bitmap_family(const Picture& standard, const Picture* dense) {
  BitmapFamilyPlan plan(standard, dense);
  if (plan.empty()) return {};
  for (bool direct_colour : {true, false})
    for (bool compressed : {false, true}) {
      const FamilyForm form{direct_colour, compressed};
      if (plan.size(form) <= BITMAP_FAMILY_MAX_SIZE) return {plan.lay_out(form), form};
    }
  return {};
}
