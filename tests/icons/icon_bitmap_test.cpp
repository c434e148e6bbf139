// The default icon families against their documented layout: sizes, headers,
// the chain of members, row padding, the two palette indices, where each figure
// lies, and the figure's parts (disc, hole, outer disc, lettering).
#include "package/default_icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr unsigned TRANSPARENT = 0;
constexpr unsigned FIGURE = 107;
constexpr unsigned HAS_TRANSPARENCY = 0x2000;

struct Member {
  const char* name;
  unsigned version;
  size_t start;
  int width, height, row_bytes;
  size_t pixels_at;
  // Where the figure lies, and how many pixels it has.
  int first_row, last_row, first_col, last_col, figure_pixels;
  // Rows of the lettering cut into the disc; none when first > last.
  int lettering_first_row, lettering_last_row;
};

struct Family {
  const char* name;
  const unsigned char* bytes;
  size_t size;
  unsigned next_depth_offset;  // in 4-byte words
  size_t separator_at;
  Member standard, dense;
  size_t pixels_end;  // past the last member's pixels; zero padding up to size
};

const Family FAMILIES[] = {
    {"large",
     default_large_icon,
     sizeof default_large_icon,
     260,
     1040,
     {"large 32x32", 2, 0, 32, 32, 32, 16, 1, 21, 2, 30, 364, 10, 14},
     {"large 64x64", 3, 1056, 64, 64, 64, 1080, 2, 43, 6, 61, 1507, 20, 26},
     5176},
    {"small",
     default_small_icon,
     sizeof default_small_icon,
     40,
     160,
     {"small 15x9", 2, 0, 15, 9, 16, 16, 0, 8, 2, 13, 78, 1, 0},
     {"small 30x21", 3, 176, 30, 21, 30, 200, 0, 20, 1, 28, 409, 1, 0},
     830},
};

// Bounds-checked big-endian reads: a broken layout fails the test, never reads
// past the array.
struct Reader {
  const Family& family;
  unsigned u8(size_t at) const {
    if (at >= family.size) {
      ADD_FAILURE() << family.name << ": read at " << at << " past the end";
      return 0;
    }
    return family.bytes[at];
  }
  unsigned u16(size_t at) const { return u8(at) << 8 | u8(at + 1); }
  uint32_t u32(size_t at) const { return uint32_t(u16(at)) << 16 | u16(at + 2); }
};

// Test names and failure messages show the family by name.
void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

class IconFamily : public ::testing::TestWithParam<Family> {};

void expect_common_fields(const Reader& r, size_t at, const Member& m) {
  SCOPED_TRACE(m.name);
  EXPECT_EQ(r.u16(at + 0), unsigned(m.width));
  EXPECT_EQ(r.u16(at + 2), unsigned(m.height));
  EXPECT_EQ(r.u16(at + 4), unsigned(m.row_bytes));
  EXPECT_EQ(r.u16(at + 6), HAS_TRANSPARENCY) << "flags";
  EXPECT_EQ(r.u8(at + 8), 8u) << "pixel size";
  EXPECT_EQ(r.u8(at + 9), m.version);
}

TEST_P(IconFamily, ChainRunsStandardSeparatorDense) {
  const Family& f = GetParam();
  Reader r{f};

  // Standard-density member, version 2.
  size_t at = 0;
  expect_common_fields(r, at, f.standard);
  EXPECT_EQ(r.u16(at + 10), f.next_depth_offset);
  EXPECT_EQ(r.u8(at + 12), TRANSPARENT) << "transparent index";
  EXPECT_EQ(r.u8(at + 13), 0u) << "compression type";
  EXPECT_EQ(r.u16(at + 14), 0u) << "reserved";
  EXPECT_EQ(f.standard.pixels_at, at + 16);
  EXPECT_EQ(at + 16 + size_t(f.standard.row_bytes) * f.standard.height,
            size_t(f.next_depth_offset) * 4)
      << "the pixels end where the next member begins";

  // Separator, version 1: all zero but pixel size and version.
  at += size_t(r.u16(at + 10)) * 4;
  ASSERT_EQ(at, f.separator_at);
  for (size_t i = 0; i < 16; ++i) {
    unsigned expected = i == 8 ? 255 : i == 9 ? 1 : 0;
    EXPECT_EQ(r.u8(at + i), expected) << "separator byte " << i;
  }

  // Double-density member, version 3, directly after the separator.
  at += 16;
  ASSERT_EQ(at, f.dense.start);
  expect_common_fields(r, at, f.dense);
  EXPECT_EQ(r.u8(at + 10), 24u) << "header size";
  EXPECT_EQ(r.u8(at + 11), 0u) << "pixel format";
  EXPECT_EQ(r.u8(at + 12), 0u) << "unused";
  EXPECT_EQ(r.u8(at + 13), 0u) << "compression type";
  EXPECT_EQ(r.u16(at + 14), 144u) << "density";
  EXPECT_EQ(r.u32(at + 16), 0u) << "transparent value";
  EXPECT_EQ(r.u32(at + 20), 0u) << "next bitmap offset ends the chain";
  EXPECT_EQ(f.dense.pixels_at, at + 24);

  size_t end = at + 24 + size_t(f.dense.row_bytes) * f.dense.height;
  EXPECT_EQ(end, f.pixels_end);
  ASSERT_LE(end, f.size);
  for (size_t i = end; i < f.size; ++i) EXPECT_EQ(r.u8(i), 0u) << "trailing byte " << i;
}

// The pixel bytes of a member, row padding included, as the documented layout
// places them.
struct Picture {
  const Member& member;
  const unsigned char* pixels;
  unsigned byte(int x, int y) const { return pixels[size_t(y) * member.row_bytes + x]; }
  bool figure(int x, int y) const {
    return x >= 0 && y >= 0 && x < member.width && y < member.height && byte(x, y) == FIGURE;
  }
};

std::vector<Picture> pictures(const Family& f) {
  if (f.size < f.pixels_end) {
    ADD_FAILURE() << f.name << ": " << f.size << " bytes can not hold the pixels";
    return {};
  }
  return {{f.standard, f.bytes + f.standard.pixels_at}, {f.dense, f.bytes + f.dense.pixels_at}};
}

TEST_P(IconFamily, PixelsAreTransparentOrFigureAndPaddingIsTransparent) {
  for (const Picture& p : pictures(GetParam())) {
    SCOPED_TRACE(p.member.name);
    for (int y = 0; y < p.member.height; ++y) {
      for (int x = 0; x < p.member.row_bytes; ++x) {
        unsigned value = p.byte(x, y);
        if (x >= p.member.width) {
          EXPECT_EQ(value, TRANSPARENT) << "padding at (" << x << ", " << y << ")";
        } else {
          EXPECT_TRUE(value == TRANSPARENT || value == FIGURE)
              << value << " at (" << x << ", " << y << ")";
        }
      }
    }
  }
}

TEST_P(IconFamily, FigureLiesWhereDocumented) {
  for (const Picture& p : pictures(GetParam())) {
    const Member& m = p.member;
    SCOPED_TRACE(m.name);
    int count = 0, top = m.height, bottom = -1, left = m.width, right = -1;
    for (int y = 0; y < m.height; ++y) {
      for (int x = 0; x < m.width; ++x) {
        if (!p.figure(x, y)) continue;
        ++count;
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, x), right = std::max(right, x);
      }
    }
    EXPECT_EQ(count, m.figure_pixels);
    EXPECT_EQ(top, m.first_row);
    EXPECT_EQ(bottom, m.last_row);
    EXPECT_EQ(left, m.first_col);
    EXPECT_EQ(right, m.last_col);
  }
}

TEST(LargeIconFamily, RowsBelowTheFigureAreTransparent) {
  for (const Picture& p : pictures(FAMILIES[0])) {
    SCOPED_TRACE(p.member.name);
    for (int y = p.member.last_row + 1; y < p.member.height; ++y)
      for (int x = 0; x < p.member.row_bytes; ++x)
        EXPECT_EQ(p.byte(x, y), TRANSPARENT) << "(" << x << ", " << y << ")";
  }
}

// A connected set of pixels of one kind.
struct Region {
  int pixels = 0, top = 1 << 20, bottom = -1, left = 1 << 20, right = -1;
  double sum_x = 0, sum_y = 0;
  bool touches_border = false;
  double centre_x() const { return sum_x / pixels; }
  double centre_y() const { return sum_y / pixels; }
  bool within_rows(int first, int last) const { return top >= first && bottom <= last; }
};

// Figure pixels connect through all eight neighbours, transparent ones through
// the four edge neighbours, so that a diagonal gap never counts as a
// separation on one side and a link on the other.
std::vector<Region> regions(const Picture& p, bool of_figure) {
  const Member& m = p.member;
  std::vector<int> seen(size_t(m.width) * m.height, 0);
  std::vector<Region> found;
  for (int y0 = 0; y0 < m.height; ++y0) {
    for (int x0 = 0; x0 < m.width; ++x0) {
      if (p.figure(x0, y0) != of_figure || seen[size_t(y0) * m.width + x0]) continue;
      Region region;
      std::vector<std::pair<int, int>> stack{{x0, y0}};
      seen[size_t(y0) * m.width + x0] = 1;
      while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        ++region.pixels;
        region.sum_x += x, region.sum_y += y;
        region.top = std::min(region.top, y), region.bottom = std::max(region.bottom, y);
        region.left = std::min(region.left, x), region.right = std::max(region.right, x);
        if (x == 0 || y == 0 || x == m.width - 1 || y == m.height - 1) region.touches_border = true;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            if ((dx == 0 && dy == 0) || (!of_figure && dx != 0 && dy != 0)) continue;
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= m.width || ny >= m.height) continue;
            if (p.figure(nx, ny) != of_figure || seen[size_t(ny) * m.width + nx]) continue;
            seen[size_t(ny) * m.width + nx] = 1;
            stack.push_back({nx, ny});
          }
        }
      }
      found.push_back(region);
    }
  }
  return found;
}

// A large disc with a small hole near its upper right edge, a small disc
// outside it at the upper right parted by transparent pixels, and, in the large
// family, lettering cut out across the middle of the disc.
TEST_P(IconFamily, FigureIsDiscWithHoleOuterDiscAndLettering) {
  for (const Picture& p : pictures(GetParam())) {
    const Member& m = p.member;
    SCOPED_TRACE(m.name);
    bool lettered = m.lettering_first_row <= m.lettering_last_row;
    auto in_lettering = [&](const Region& r) {
      return lettered && r.within_rows(m.lettering_first_row, m.lettering_last_row);
    };

    // Figure parts: the disc, the outer disc, and at most islands left
    // inside letters.
    std::vector<Region> parts;
    for (const Region& r : regions(p, true))
      if (!in_lettering(r)) parts.push_back(r);
    ASSERT_EQ(parts.size(), 2u) << "the disc and the outer disc, apart";
    std::sort(parts.begin(), parts.end(),
              [](const Region& a, const Region& b) { return a.pixels > b.pixels; });
    const Region& disc = parts[0];
    const Region& outer = parts[1];
    double disc_radius = (disc.bottom - disc.top + 1) / 2.0;
    double dx = outer.centre_x() - disc.centre_x(), dy = outer.centre_y() - disc.centre_y();
    EXPECT_GT(dx, 0) << "outer disc right of the disc";
    EXPECT_LT(dy, 0) << "outer disc above the disc's centre";
    EXPECT_GT(dx * dx + dy * dy, disc_radius * disc_radius) << "outer disc outside the disc";
    EXPECT_LT(outer.pixels, disc.pixels / 3);

    // Enclosed transparent regions: the hole, and the cut-out letters.
    std::vector<Region> holes, letters;
    for (const Region& r : regions(p, false)) {
      if (r.touches_border) continue;
      (in_lettering(r) ? letters : holes).push_back(r);
    }
    ASSERT_EQ(holes.size(), 1u) << "one hole outside the lettering";
    const Region& hole = holes[0];
    EXPECT_GT(hole.centre_x(), disc.centre_x()) << "hole on the right";
    EXPECT_LT(hole.centre_y(), disc.centre_y()) << "hole in the upper half";
    EXPECT_TRUE(hole.left > disc.left && hole.right < disc.right && hole.top > disc.top)
        << "hole inside the disc";
    EXPECT_LT(hole.pixels, disc.pixels / 10) << "a small hole";

    if (!lettered) {
      EXPECT_TRUE(letters.empty());
      continue;
    }
    ASSERT_FALSE(letters.empty()) << "lettering cut out of the disc";
    int top = m.height, bottom = -1;
    for (const Region& r : letters) {
      top = std::min(top, r.top), bottom = std::max(bottom, r.bottom);
      EXPECT_TRUE(r.left > disc.left && r.right < disc.right) << "letters inside the disc";
    }
    EXPECT_EQ(top, m.lettering_first_row);
    EXPECT_EQ(bottom, m.lettering_last_row);
    double middle = (disc.top + disc.bottom) / 2.0;
    EXPECT_TRUE(middle >= top && middle <= bottom) << "lettering across the disc's middle";
  }
}

INSTANTIATE_TEST_SUITE_P(DefaultIcons, IconFamily, ::testing::ValuesIn(FAMILIES),
                         [](const ::testing::TestParamInfo<Family>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
