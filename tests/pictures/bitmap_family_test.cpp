// The bitmap family encoder: the chain and headers of what it writes, the
// palette against netpbm's map of it, nearest colours and their ties, the
// transparent index and colour, 565 rounding, the black-and-white rule,
// halving, the three compressions against known rows, and which form of a
// family is chosen to fit. palmtopnm checks the pixels end to end
// (run_picture_tests.py).
#include "package/bitmap_family.h"

#include "package/bitmap_compression.h"
#include "package/bitmap_reader.h"
#include "tests/support/bitmap_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

namespace {

Picture filled(int width, int height, std::array<uint8_t, 4> rgba) {
  Picture p;
  p.width = width;
  p.height = height;
  for (int i = 0; i < width * height; ++i) p.rgba.insert(p.rgba.end(), rgba.begin(), rgba.end());
  return p;
}

void set_pixel(Picture& p, int x, int y, std::array<uint8_t, 4> rgba) {
  // size_t keeps the index from overflowing int. Pixel (1, 1) of a picture 4 wide starts at (4 +
  // 1) * 4 = byte 20. Coordinates are not checked, so they must lie inside the picture.
  std::copy(rgba.begin(), rgba.end(), p.rgba.begin() + (size_t(y) * p.width + x) * 4);
}

std::vector<FamilyMember> members_of(const std::vector<uint8_t>& family) {
  std::vector<FamilyMember> members;
  EXPECT_EQ(read_family_members(family.data(), family.size(), &members), "");
  return members;
}

unsigned pixel_of(const std::vector<uint8_t>& family, const FamilyMember& m, int x, int y) {
  return member_row_pixel(family_member_rows(family.data(), m), m, x, y);
}

// Pixels of no pattern, from a fixed seed: nothing in them compresses.
Picture noise(int width, int height) {
  Picture p = filled(width, height, {0, 0, 0, 255});
  // The fixed start gives the same picture in each run, so the forms expected of it hold. Unsigned
  // arithmetic wraps modulo 2^32, and bits 16 to 23 become the byte. Alpha bytes, at i % 4 == 3,
  // stay 255.
  uint32_t state = 12345;
  for (size_t i = 0; i < p.rgba.size(); ++i)
    if (i % 4 != 3) p.rgba[i] = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  return p;
}

TEST(Palette, MatchesNetpbmsMapOfTheSystemPalette) {
  std::ifstream map(PALETTE_MAP);
  ASSERT_TRUE(map) << PALETTE_MAP;
  std::string magic;
  int width, height, maxval;
  map >> magic >> width >> height >> maxval;
  ASSERT_EQ(magic, "P3");
  ASSERT_EQ(width * height, 256);
  for (int i = 0; i < 256; ++i) {
    int r, g, b;
    map >> r >> g >> b;
    EXPECT_EQ(PALM_SYSTEM_PALETTE[i], (std::array<uint8_t, 3>{uint8_t(r), uint8_t(g), uint8_t(b)}))
        << "entry " << i;
  }
}

TEST(Palette, NearestEntryTiesGoToTheLowerIndex) {
  // Every distinct colour finds itself; the duplicate blacks at the end never win.
  for (unsigned i = 0; i <= 230; ++i)
    EXPECT_EQ(nearest_palette_index(PALM_SYSTEM_PALETTE[i].data()), i);
  const struct {
    std::array<uint8_t, 3> rgb;
    unsigned index;
  } cases[] = {
      {{0, 0, 0}, 230},     {{0, 17, 34}, 209},  // as near to 0x000033 (209) as to 0x111111 (215)
      {{17, 51, 34}, 208},                       // as near to 0x003333 (208) as to 0x222222 (216)
      {{250, 250, 250}, 0},                      // white
      {{130, 2, 3}, 226},                        // nearest the dark red
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_palette_index(c.rgb.data()), c.index);
}

TEST(BitmapFamily, ChainOfMembersWithBothDensities) {
  const Picture standard = filled(15, 9, {10, 20, 200, 255});
  const Picture dense = filled(30, 18, {10, 20, 200, 255});
  const std::vector<uint8_t> family = encode_bitmap_family(standard, &dense);
  const std::vector<FamilyMember> members = members_of(family);
  ASSERT_EQ(members.size(), 8u);
  const struct {
    unsigned version, pixel_size, row_bytes, flags, density, pixel_format;
    int width, height;
    size_t header;
  } expected[] = {
      {1, 1, 2, 0, 72, 0, 15, 9, 16},         {1, 2, 4, 0, 72, 0, 15, 9, 16},
      {1, 4, 8, 0, 72, 0, 15, 9, 16},         {2, 8, 16, 0x2000, 72, 0, 15, 9, 16},
      {2, 16, 30, 0x2400, 72, 0, 15, 9, 24},  {1, 0, 0, 0, 72, 0, 0, 0, 16},
      {3, 8, 30, 0x2000, 144, 0, 30, 18, 24}, {3, 16, 60, 0x2400, 144, 1, 30, 18, 24},
  };
  size_t end = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(i);
    const FamilyMember& m = members[i];
    EXPECT_EQ(m.offset, end);
    EXPECT_EQ(m.separator, i == 5);
    EXPECT_EQ(m.version, expected[i].version);
    EXPECT_EQ(m.compressed, false);
    end = m.offset + expected[i].header;
    if (m.separator) continue;
    EXPECT_EQ(m.pixel_size, expected[i].pixel_size);
    EXPECT_EQ(m.row_bytes, expected[i].row_bytes);
    EXPECT_EQ(m.flags, expected[i].flags);
    EXPECT_EQ(m.density, expected[i].density);
    EXPECT_EQ(m.pixel_format, expected[i].pixel_format);
    EXPECT_EQ(m.width, expected[i].width);
    EXPECT_EQ(m.height, expected[i].height);
    EXPECT_EQ(m.data_offset, end);
    end = (end + size_t(m.row_bytes) * m.height + 3) / 4 * 4;
  }
  EXPECT_EQ(end, family.size());
  // The separator is all zero but its pixel size and version; the last
  // standard member links to it.
  const std::vector<uint8_t> separator(family.begin() + members[5].offset,
                                       family.begin() + members[5].offset + 16);
  EXPECT_EQ(separator, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 255, 1, 0, 0, 0, 0, 0, 0}));
  const size_t v2 = members[4].offset;
  EXPECT_EQ((family[v2 + 10] << 8 | family[v2 + 11]) * 4u, members[5].offset - v2);
  // The direct-colour block: 5, 6 and 5 bits and the transparent colour,
  // white, in 8 bits a channel.
  EXPECT_EQ(std::vector<uint8_t>(family.begin() + v2 + 16, family.begin() + v2 + 24),
            (std::vector<uint8_t>{5, 6, 5, 0, 0, 255, 255, 255}));
  EXPECT_EQ(members[7].transparent_value, 0xFFFFu);
  // A 16-bit member keeps its transparent colour in that block: its
  // transparent index, byte 12, stays 0.
  EXPECT_EQ(family[v2 + 12], 0);
}

TEST(BitmapFamily, StandardDensityAloneEndsAfterThe16BitMember) {
  const std::vector<uint8_t> family = encode_bitmap_family(filled(37, 5, {1, 2, 3, 255}), nullptr);
  const std::vector<FamilyMember> members = members_of(family);
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[4].pixel_size, 16u);
  EXPECT_EQ(members[4].version, 2u);
  EXPECT_EQ(family.size() % 4, 0u);
  // The form's two flags are direct_colour and compressed. With both off the chain stops at the
  // 8-bit member, which is then the last of four.
  const std::vector<FamilyMember> without =
      members_of(encode_bitmap_family(filled(37, 5, {1, 2, 3, 255}), nullptr, {false, false}));
  ASSERT_EQ(without.size(), 4u);
  EXPECT_EQ(without[3].pixel_size, 8u);
}

TEST(BitmapFamily, SizesBeyondTheFormatHaveNoFamily) {
  const Picture dense_wide = filled(16384, 1, {0, 0, 0, 255});
  // A size out of range gives an empty vector, not a message, and width and height are held to the
  // same limit of 32767, the largest signed 16-bit number.
  EXPECT_TRUE(encode_bitmap_family(filled(32768, 1, {0, 0, 0, 255}), nullptr).empty());
  EXPECT_TRUE(encode_bitmap_family(filled(1, 32768, {0, 0, 0, 255}), nullptr).empty());
  EXPECT_TRUE(encode_bitmap_family(filled(16384, 1, {0, 0, 0, 255}), &dense_wide).empty());
  EXPECT_TRUE(make_bitmap_family(filled(32768, 1, {0, 0, 0, 255}), nullptr).bytes.empty());
  EXPECT_FALSE(encode_bitmap_family(filled(32767, 1, {0, 0, 0, 255}), nullptr).empty());
}

TEST(DirectColour, RoundsEachChannelToNearest) {
  const struct {
    std::array<uint8_t, 3> rgb;
    uint16_t value;
  } cases[] = {
      {{255, 255, 255}, 0xFFFF},    {{0, 0, 0}, 0x0000},
      {{0x33, 0x66, 0x99}, 0x3333},  // as pnmtopalm stores it
      {{4, 2, 4}, 0x0000},           // below half a step of 255/31 and 255/63
      {{5, 3, 5}, 0x0821},           // above it
      {{252, 0, 0}, 0xF800},         // 30.6 rounds up to 31
  };
  for (const auto& c : cases) EXPECT_EQ(rgb565_nearest(c.rgb.data()), c.value) << int(c.rgb[0]);
}

// The direct-colour block's channels read back to the colour written, and
// channels with the bits at the top and zeros below read as those bits.
TEST(DirectColour, ChannelsReadBackToTheirColour) {
  for (uint32_t colour = 0; colour <= 0xFFFF; ++colour) {
    uint8_t rgb[3];
    rgb565_channels(static_cast<uint16_t>(colour), rgb);
    ASSERT_EQ(rgb565_of_channels(rgb), colour);
    ASSERT_EQ(rgb565_nearest(rgb), colour);
    const uint8_t shifted[3] = {static_cast<uint8_t>((colour >> 11) << 3),
                                static_cast<uint8_t>((colour >> 5 & 0x3F) << 2),
                                static_cast<uint8_t>((colour & 0x1F) << 3)};
    ASSERT_EQ(rgb565_of_channels(shifted), colour);
  }
}

TEST(DirectColour, TransparentColourIsWhiteOrTheHighestNoOpaquePixelHas) {
  Picture white = filled(3, 1, {255, 255, 255, 255});
  set_pixel(white, 2, 0, {0, 0, 0, 0});
  Picture whites = white;
  set_pixel(whites, 1, 0, {255, 255, 250, 255});  // 0xFFFE
  const struct {
    const char* what;
    Picture picture;
    uint32_t transparent;
  } cases[] = {{"no white", filled(2, 2, {1, 2, 3, 255}), 0xFFFF},
               {"white", white, 0xFFFE},
               {"white and the next below", whites, 0xFFFD},
               {"nothing opaque", filled(2, 2, {255, 255, 255, 0}), 0xFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> family = encode_bitmap_family(c.picture, nullptr);
    const FamilyMember m = members_of(family)[4];
    EXPECT_EQ(m.transparent_value, c.transparent);
    for (int x = 0; x < c.picture.width; ++x)
      EXPECT_EQ(pixel_of(family, m, x, 0),
                c.picture.opaque(x, 0) ? rgb565_nearest(c.picture.pixel(x, 0)) : c.transparent);
  }
}

TEST(BitmapFamily, TransparentIndexIsNoColourAnOpaquePixelShows) {
  Picture white_and_hole = filled(4, 4, {255, 255, 255, 255});
  set_pixel(white_and_hole, 1, 1, {0, 0, 0, 0});
  set_pixel(white_and_hole, 2, 2, {0, 0, 0, 255});
  // Alpha 127 counts as transparent, so these white pixels don't keep index 0, which is white,
  // from being the transparent one.
  const Picture all_clear = filled(3, 3, {255, 255, 255, 127});
  const struct {
    const char* what;
    Picture picture;
    unsigned transparent_index;
  } cases[] = {{"opaque white", white_and_hole, 1}, {"nothing opaque", all_clear, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> family = encode_bitmap_family(c.picture, nullptr);
    const FamilyMember colour = members_of(family)[3];
    EXPECT_EQ(colour.transparent_value, c.transparent_index);
    for (int y = 0; y < c.picture.height; ++y)
      for (int x = 0; x < c.picture.width; ++x) {
        const unsigned value = pixel_of(family, colour, x, y);
        // Colours are compared, not indexes, because the palette repeats black: an opaque pixel
        // under a different index could still show the transparent colour.
        if (c.picture.opaque(x, y))
          EXPECT_NE(PALM_SYSTEM_PALETTE[value], PALM_SYSTEM_PALETTE[colour.transparent_value]);
        else
          EXPECT_EQ(value, colour.transparent_value);
      }
  }
}

TEST(BitmapFamily, BlackAndWhiteSplitsThePicturesOwnRange) {
  // Light grey lines on white still show; a figure of one light colour is a
  // black silhouette; transparent pixels are white.
  Picture lines = filled(4, 1, {255, 255, 255, 255});
  // Grey 200 is lighter than a fixed middle of 128 would be, so it turns black because this
  // picture's own range is 200 to 255. The black pixel at x = 3 is transparent and must not count,
  // or the range would reach down to 0.
  set_pixel(lines, 1, 0, {200, 200, 200, 255});
  set_pixel(lines, 3, 0, {0, 0, 0, 0});
  // One opaque colour leaves no range to split, and it comes out black. The second pixel has the
  // same yellow but alpha 100, so it is white.
  Picture yellow = filled(2, 1, {255, 255, 0, 255});
  set_pixel(yellow, 1, 0, {255, 255, 0, 100});
  const struct {
    Picture picture;
    std::vector<unsigned> bits;
  } cases[] = {{lines, {0, 1, 0, 0}}, {yellow, {1, 0}}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> family = encode_bitmap_family(c.picture, nullptr);
    const FamilyMember one_bit = members_of(family)[0];
    for (int x = 0; x < c.picture.width; ++x)
      EXPECT_EQ(pixel_of(family, one_bit, x, 0), c.bits[x]) << x;
  }
}

TEST(Halving, AveragesColourByAlpha) {
  // Each 2x2 block becomes one pixel. Colours are weighted by alpha, so the green of alpha 0 adds
  // nothing, while alpha itself is a plain mean: (255 + 255) / 4 = 127.5 rounds to 128 on the
  // left, and 612 / 4 = 153 on the right.
  Picture dense = filled(4, 2, {0, 255, 0, 0});  // transparent green
  set_pixel(dense, 0, 0, {255, 0, 0, 255});
  set_pixel(dense, 1, 1, {255, 0, 0, 255});
  set_pixel(dense, 2, 0, {0, 0, 255, 255});
  set_pixel(dense, 3, 0, {255, 255, 255, 255});
  set_pixel(dense, 2, 1, {0, 0, 255, 51});
  set_pixel(dense, 3, 1, {0, 0, 255, 51});
  const Picture half = halve_picture(dense);
  ASSERT_EQ(half.width, 2);
  ASSERT_EQ(half.height, 1);
  // Two red of four: red, half opaque; no green bleeds in.
  EXPECT_EQ(std::vector<uint8_t>(half.pixel(0, 0), half.pixel(0, 0) + 4),
            (std::vector<uint8_t>{255, 0, 0, 128}));
  // Blue, white and two faint blues: (255*255 + 0 + 0 + 0) / 612 rounds to 106.
  EXPECT_EQ(std::vector<uint8_t>(half.pixel(1, 0), half.pixel(1, 0) + 4),
            (std::vector<uint8_t>{106, 106, 255, 153}));
}

// Rows of 10 x 3 bytes (0x00 white, 0x7D red, 0xFF black) and of 4 x 2
// 16-bit pixels (red red red blue), as pnmtopalm compresses them.
TEST(Compression, RowsAsTheKnownEncodings) {
  const std::vector<uint8_t> bytes = {0, 0, 0,    0,    0,    0,    0, 0, 0, 0,     //
                                      0, 0, 0x7d, 0x7d, 0x7d, 0x7d, 0, 0, 0, 0xff,  //
                                      0, 0, 0x7d, 0x7d, 0x7d, 0x7d, 0, 0, 0, 0xff};
  const std::vector<uint8_t> words = {0xf8, 0, 0xf8, 0, 0xf8, 0, 0, 0x1f,
                                      0xf8, 0, 0xf8, 0, 0xf8, 0, 0, 0x1f};
  const std::vector<uint8_t> pairs = {5, 5, 1, 2, 2, 3, 6, 6, 6};
  using C = BitmapCompression;
  const struct {
    C scheme;
    const std::vector<uint8_t>& rows;
    size_t row_bytes;
    unsigned pixel_size;
    std::vector<uint8_t> packed;
  } cases[] = {
      {C::scanline,
       bytes,
       10,
       8,
       {0xff, 0,    0,    0,    0,    0,    0,    0,    0,   0xc0, 0, 0,  // all of row 0
        0x3c, 0x7d, 0x7d, 0x7d, 0x7d, 0x40, 0xff, 0x00, 0x00}},           // what changed; nothing
      {C::rle,
       bytes,
       10,
       8,
       {0x0a, 0, 0x02, 0, 0x04, 0x7d, 0x03, 0, 0x01, 0xff, 0x02, 0, 0x04, 0x7d, 0x03, 0, 0x01,
        0xff}},
      {C::packbits,
       bytes,
       10,
       8,
       {0xf7, 0, 0xff, 0, 0xfd, 0x7d, 0xfe, 0, 0x00, 0xff, 0xff, 0, 0xfd, 0x7d, 0xfe, 0, 0x00,
        0xff}},
      {C::packbits, words, 8, 16, {0xfe, 0xf8, 0, 0x00, 0, 0x1f, 0xfe, 0xf8, 0, 0x00, 0, 0x1f}},
      // Runs of exactly two: a run where no literal is open, inside a
      // literal otherwise, where the repeat would only split it.
      {C::packbits, pairs, 9, 8, {0xff, 5, 0x03, 1, 2, 2, 3, 0xfe, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.scheme));
    EXPECT_EQ(compress_bitmap_rows(c.scheme, c.rows.data(), c.row_bytes,
                                   int(c.rows.size() / c.row_bytes), c.pixel_size),
              c.packed);
  }
}

TEST(Compression, LongRunsAndLiteralsSplit) {
  // 300 equal bytes, then 130 that all differ: RLE runs end at 255, PackBits
  // runs and literals at 128.
  std::vector<uint8_t> row(300, 7);
  for (int i = 0; i < 130; ++i) row.push_back(static_cast<uint8_t>(i));
  const std::vector<uint8_t> rle =
      compress_bitmap_rows(BitmapCompression::rle, row.data(), row.size(), 1, 8);
  ASSERT_GE(rle.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(rle.begin(), rle.begin() + 4),
            (std::vector<uint8_t>{255, 7, 45, 7}));
  const std::vector<uint8_t> packbits =
      compress_bitmap_rows(BitmapCompression::packbits, row.data(), row.size(), 1, 8);
  // 128 + 128 + 44 sevens, then a literal of 128 and one of 2.
  const std::vector<uint8_t> start = {0x81, 7, 0x81, 7, 257 - 44, 7, 127, 0};
  EXPECT_EQ(std::vector<uint8_t>(packbits.begin(), packbits.begin() + 8), start);
  EXPECT_EQ(packbits.size(), 6u + 1 + 128 + 1 + 2);
  EXPECT_EQ(packbits[6 + 1 + 128], 1);
}

// Each compressed member decodes to the rows the uncompressed family holds,
// with the smallest scheme its version and depth allow.
TEST(Compression, EachMemberTakesTheSmallestSchemeItsReadersKnow) {
  Picture dense = filled(40, 20, {200, 10, 10, 255});
  for (int x = 0; x < 40; ++x) set_pixel(dense, x, 3, {uint8_t(x * 6), 0, 255, 255});
  const Picture standard = halve_picture(dense);
  const std::vector<uint8_t> plain = encode_bitmap_family(standard, &dense);
  const std::vector<uint8_t> packed = encode_bitmap_family(standard, &dense, {true, true});
  const std::vector<FamilyMember> before = members_of(plain), after = members_of(packed);
  ASSERT_EQ(after.size(), before.size());
  using C = BitmapCompression;
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    const FamilyMember& m = after[i];
    if (m.separator) continue;
    const std::vector<uint8_t> rows = family_member_rows(plain.data(), before[i]);
    EXPECT_EQ(family_member_rows(packed.data(), m), rows);
    std::vector<C> allowed;
    if (m.version == 1) allowed = {C::scanline};
    if (m.version == 2 && m.pixel_size == 8) allowed = {C::scanline, C::rle};
    if (m.version == 3)
      allowed = m.pixel_size == 16 ? std::vector<C>{C::packbits}
                                   : std::vector<C>{C::scanline, C::rle, C::packbits};
    size_t smallest = rows.size();
    for (C scheme : allowed)
      smallest = std::min(smallest, (m.version == 3 ? 4 : 2) +
                                        compress_bitmap_rows(scheme, rows.data(), m.row_bytes,
                                                             m.height, m.pixel_size)
                                            .size());
    EXPECT_EQ(m.compressed, smallest < rows.size());
    if (!m.compressed) continue;
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), m.compression), allowed.end());
    EXPECT_EQ(m.compressed_size, smallest);
  }
  EXPECT_LT(packed.size(), plain.size());
}

// The first form that fits: as it is, compressed, without the 16-bit
// members, and that compressed.
TEST(Fitting, TheFirstFormThatFitsIsTaken) {
  // At 130 x 130 the 16-bit rows take 33800 bytes and the rows of the five depths 66040, so flat
  // colour fits once compressed. At 200 x 200 the 16-bit rows take 80000 bytes and their version 2
  // member can't be compressed, so the form has to drop them.
  const struct {
    const char* what;
    Picture picture;
    bool fits;
    FamilyForm form;
  } cases[] = {
      {"small", filled(32, 32, {1, 2, 3, 255}), true, {true, false}},
      {"plain, too large as it is", filled(130, 130, {9, 99, 199, 255}), true, {true, true}},
      {"noise, too large with 16 bits", noise(150, 150), true, {false, false}},
      {"plain, 16 bits alone too large", filled(200, 200, {9, 99, 199, 255}), true, {false, true}},
      {"noise, too large even so", noise(200, 200), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FittedFamily fitted = make_bitmap_family(c.picture, nullptr);
    EXPECT_EQ(!fitted.bytes.empty(), c.fits);
    if (!c.fits) continue;
    EXPECT_EQ(fitted.form.direct_colour, c.form.direct_colour);
    EXPECT_EQ(fitted.form.compressed, c.form.compressed);
    EXPECT_LE(fitted.bytes.size(), BITMAP_FAMILY_MAX_SIZE);
    // Encoding again with the reported form must give the same bytes, so form and bytes can't
    // disagree.
    EXPECT_EQ(fitted.bytes, encode_bitmap_family(c.picture, nullptr, fitted.form));
  }
}

}  // namespace
