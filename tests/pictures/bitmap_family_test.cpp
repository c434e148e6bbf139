// The bitmap family encoder and its reader: the chain and headers of what it
// writes, the palette against netpbm's map of it, nearest colours and their
// ties, the transparent index, the black-and-white rule, halving, and broken
// chains refused by the reader. palmtopnm checks the pixels end to end
// (run_picture_tests.py).
#include "package/bitmap_family.h"

#include <gtest/gtest.h>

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
  std::copy(rgba.begin(), rgba.end(), p.rgba.begin() + (size_t(y) * p.width + x) * 4);
}

std::vector<BitmapMember> members_of(const std::vector<uint8_t>& family) {
  std::vector<BitmapMember> members;
  EXPECT_TRUE(read_bitmap_family(family.data(), family.size(), &members));
  return members;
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
      {{0, 0, 0}, 230},
      {{0, 17, 34}, 209},    // as near to 0x000033 (209) as to 0x111111 (215)
      {{17, 51, 34}, 208},   // as near to 0x003333 (208) as to 0x222222 (216)
      {{250, 250, 250}, 0},  // white
      {{130, 2, 3}, 226},    // nearest the dark red
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_palette_index(c.rgb.data()), c.index);
}

TEST(BitmapFamily, ChainOfMembersWithBothDensities) {
  const Picture standard = filled(15, 9, {10, 20, 200, 255});
  const Picture dense = filled(30, 18, {10, 20, 200, 255});
  const std::vector<uint8_t> family = encode_bitmap_family(standard, &dense);
  EXPECT_EQ(family.size(), bitmap_family_size(15, 9, true));
  const std::vector<BitmapMember> members = members_of(family);
  ASSERT_EQ(members.size(), 6u);
  const struct {
    unsigned version, pixel_size, row_bytes, flags, density;
    int width, height;
  } expected[] = {
      {1, 1, 2, 0, 72, 15, 9},         {1, 2, 4, 0, 72, 15, 9},
      {1, 4, 8, 0, 72, 15, 9},         {2, 8, 16, 0x2000, 72, 15, 9},
      {1, 255, 0, 0, 72, 0, 0},        {3, 8, 30, 0x2000, 144, 30, 18},
  };
  size_t end = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(i);
    const BitmapMember& m = members[i];
    EXPECT_EQ(m.offset, end);
    EXPECT_EQ(m.offset % 4, 0u);
    EXPECT_EQ(m.version, expected[i].version);
    EXPECT_EQ(m.pixel_size, expected[i].pixel_size);
    EXPECT_EQ(m.row_bytes, expected[i].row_bytes);
    EXPECT_EQ(m.flags, expected[i].flags);
    EXPECT_EQ(m.density, expected[i].density);
    EXPECT_EQ(m.width, expected[i].width);
    EXPECT_EQ(m.height, expected[i].height);
    const size_t header = m.version == 3 ? 24 : 16;
    end = (m.offset + header + size_t(m.row_bytes) * m.height + 3) / 4 * 4;
  }
  EXPECT_EQ(end, family.size());
  // The separator is all zero but its pixel size and version; the member
  // before it links to it.
  const std::vector<uint8_t> separator(family.begin() + members[4].offset,
                                       family.begin() + members[4].offset + 16);
  EXPECT_EQ(separator, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 255, 1, 0, 0, 0, 0, 0, 0}));
  const size_t v2 = members[3].offset;
  EXPECT_EQ((family[v2 + 10] << 8 | family[v2 + 11]) * 4u, members[4].offset - v2);
}

TEST(BitmapFamily, StandardDensityAloneEndsAfterThe8BitMember) {
  const std::vector<uint8_t> family = encode_bitmap_family(filled(37, 5, {1, 2, 3, 255}), nullptr);
  const std::vector<BitmapMember> members = members_of(family);
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[3].version, 2u);
  EXPECT_EQ(family.size(), bitmap_family_size(37, 5, false));
  EXPECT_EQ(family.size() % 4, 0u);
}

TEST(BitmapFamily, SizesBeyondTheFormatHaveNoFamily) {
  EXPECT_EQ(bitmap_family_size(32768, 1, false), 0u);
  EXPECT_EQ(bitmap_family_size(1, 32768, false), 0u);
  EXPECT_EQ(bitmap_family_size(16384, 1, true), 0u);
  EXPECT_GT(bitmap_family_size(32767, 1, false), 0u);
}

TEST(BitmapFamily, TransparentIndexIsNoColourAnOpaquePixelShows) {
  Picture white_and_hole = filled(4, 4, {255, 255, 255, 255});
  set_pixel(white_and_hole, 1, 1, {0, 0, 0, 0});
  set_pixel(white_and_hole, 2, 2, {0, 0, 0, 255});
  const Picture all_clear = filled(3, 3, {255, 255, 255, 127});
  const struct {
    const char* what;
    Picture picture;
    unsigned transparent_index;
  } cases[] = {{"opaque white", white_and_hole, 1}, {"nothing opaque", all_clear, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> family = encode_bitmap_family(c.picture, nullptr);
    const BitmapMember colour = members_of(family)[3];
    EXPECT_EQ(colour.transparent_index, c.transparent_index);
    for (int y = 0; y < c.picture.height; ++y)
      for (int x = 0; x < c.picture.width; ++x) {
        const unsigned value = bitmap_member_pixel(family.data(), colour, x, y);
        if (c.picture.opaque(x, y))
          EXPECT_NE(PALM_SYSTEM_PALETTE[value], PALM_SYSTEM_PALETTE[colour.transparent_index]);
        else
          EXPECT_EQ(value, colour.transparent_index);
      }
  }
}

TEST(BitmapFamily, BlackAndWhiteSplitsThePicturesOwnRange) {
  // Light grey lines on white still show; a figure of one light colour is a
  // black silhouette; transparent pixels are white.
  Picture lines = filled(4, 1, {255, 255, 255, 255});
  set_pixel(lines, 1, 0, {200, 200, 200, 255});
  set_pixel(lines, 3, 0, {0, 0, 0, 0});
  Picture yellow = filled(2, 1, {255, 255, 0, 255});
  set_pixel(yellow, 1, 0, {255, 255, 0, 100});
  const struct {
    Picture picture;
    std::vector<unsigned> bits;
  } cases[] = {{lines, {0, 1, 0, 0}}, {yellow, {1, 0}}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> family = encode_bitmap_family(c.picture, nullptr);
    const BitmapMember one_bit = members_of(family)[0];
    for (int x = 0; x < c.picture.width; ++x)
      EXPECT_EQ(bitmap_member_pixel(family.data(), one_bit, x, 0), c.bits[x]) << x;
  }
}

TEST(Halving, AveragesColourByAlpha) {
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

TEST(ReadBitmapFamily, RefusesBrokenChains) {
  const std::vector<uint8_t> good = encode_bitmap_family(filled(8, 8, {9, 9, 9, 255}),
                                                         nullptr);
  std::vector<BitmapMember> members;
  auto refused = [&](std::vector<uint8_t> bytes) {
    return !read_bitmap_family(bytes.data(), bytes.size(), &members);
  };
  EXPECT_TRUE(refused(std::vector<uint8_t>(good.begin(), good.end() - 4)));  // cut short
  EXPECT_TRUE(refused({}));
  std::vector<uint8_t> loop = good;
  loop[10] = 0;
  loop[11] = 1;  // links into its own pixels
  EXPECT_TRUE(refused(loop));
  std::vector<uint8_t> compressed = good;
  compressed[6] |= 0x80;
  EXPECT_TRUE(refused(compressed));
  EXPECT_FALSE(refused(good));
}

}  // namespace
