// The reader of any bitmap family: members made by other tools (each field as
// read), our own families and icons, compressed rows against their
// uncompressed counterparts, 16-bit colours, and damaged inputs refused with
// a message that names the member and its offset.
#include "package/bitmap_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "package/bitmap_family.h"
#include "package/default_icons.h"
#include "prc/byte_order.h"
#include "tests/support/bitmap_encoding.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that can't be opened is reported but doesn't stop the caller, which goes on with an empty
// vector. The paths hang on the BITMAP_EXAMPLES macro, which the build must define as a string.
Bytes example(const std::string& name) {
  // Binary mode keeps the bytes as stored; a text-mode stream could translate line endings on some
  // platforms and shift the offsets that the tests rely on.
  std::ifstream in(std::string(BITMAP_EXAMPLES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  // The empty braces make a default iterator, which stands for the end of the stream, so the whole
  // file is copied.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The reader reports success with an empty string and an error with its message, so comparing with
// "" prints the message when a good family is refused. EXPECT is needed here because the ASSERT
// macros can't be used in a function that returns a value. After a failure the caller still gets
// whatever the reader left in the vector.
std::vector<FamilyMember> accepted(const Bytes& family, const std::string& what) {
  std::vector<FamilyMember> members;
  EXPECT_EQ(read_family_members(family.data(), family.size(), &members), "") << what;
  return members;
}

// There is no default case, so a compiler that warns about unhandled enumerators can point here
// when a compression kind is added. Until it gets a case, such a kind would print as "none".
const char* compression_name(const FamilyMember& m) {
  switch (m.compression) {
    case BitmapCompression::scanline:
      return "scanline";
    case BitmapCompression::rle:
      return "rle";
    case BitmapCompression::packbits:
      return "packbits";
    case BitmapCompression::none:
      break;
  }
  return "none";
}

// Every field in one line, so that a wrong one shows among the others.
std::string describe(const FamilyMember& m) {
  // snprintf cuts off what doesn't fit, so a longer format may need a larger buffer; the lines
  // expected below stay well under 255 characters.
  char line[256];
  // A separator shows its offset alone, so the other fields of such a member aren't compared by
  // tests that go through this text.
  if (m.separator) {
    std::snprintf(line, sizeof line, "@%zu separator", m.offset);
    return line;
  }
  // The flags are padded to four hex digits but the transparent value is not: 0x001f prints as
  // "1f", and 0 stands there when a member has no transparent colour. The data part is
  // offset+size, and for compressed rows it starts at the size field, not after it.
  std::snprintf(line, sizeof line,
                "@%zu v%u %dx%d rowBytes %u flags %04x %u-bit format %u %u dpi transparent "
                "%s %x %s%s size %zu colours %u data %zu+%zu",
                m.offset, m.version, m.width, m.height, m.row_bytes, m.flags, m.pixel_size,
                m.pixel_format, m.density, m.transparent ? "yes" : "no", m.transparent_value,
                m.compressed ? "compressed " : "", compression_name(m), m.compressed_size,
                m.colour_entries, m.data_offset, m.data_size);
  // The return type makes a std::string copy of the buffer before the local array goes away.
  return line;
}

// The data offsets follow from the headers: 16 bytes for versions 0 to 2 and 24 for version 3. A
// colour table adds 2 bytes of count and 4 an entry, so d8-colormap.bin has its rows at 16 + 2 + 3
// * 4 = 30. Direct colour before version 3 adds an 8-byte block, so d16-v1.bin has its rows at 16
// + 8 = 24.
TEST(BitmapReader, ExamplesReadAsTheirMakersWroteThem) {
  const struct {
    const char* file;
    // One line for each member in chain order, separators included. Where a family goes on, the
    // next offset is the end of the data rounded up to a multiple of 4: the first member of the 8
    // and 16-bit family ends at 16 + 30 = 46, and the second starts at 48.
    std::vector<std::string> members;
  } cases[] = {
      {"g1-v0.bin",
       {"@0 v0 10x3 rowBytes 2 flags 0000 1-bit format 0 72 dpi transparent no 0 none size 0 "
        "colours 0 data 16+6"}},
      {"g2-v1.bin",
       {"@0 v1 10x3 rowBytes 4 flags 0000 2-bit format 0 72 dpi transparent no 0 none size 0 "
        "colours 0 data 16+12"}},
      {"g4-v1.bin",
       {"@0 v1 10x3 rowBytes 6 flags 0000 4-bit format 0 72 dpi transparent no 0 none size 0 "
        "colours 0 data 16+18"}},
      {"g4-scanline.bin",
       {"@0 v2 10x3 rowBytes 6 flags 8000 4-bit format 0 72 dpi transparent no 0 compressed "
        "scanline size 14 colours 0 data 16+14"}},
      {"g4-rle.bin",
       {"@0 v2 10x3 rowBytes 6 flags 8000 4-bit format 0 72 dpi transparent no 0 compressed "
        "rle size 24 colours 0 data 16+24"}},
      {"g4-packbits.bin",
       {"@0 v2 10x3 rowBytes 6 flags 8000 4-bit format 0 72 dpi transparent no 0 compressed "
        "packbits size 18 colours 0 data 16+18"}},
      {"d8-v2-scanline.bin",
       {"@0 v2 10x3 rowBytes 10 flags 8000 8-bit format 0 72 dpi transparent no 0 compressed "
        "scanline size 23 colours 0 data 16+23"}},
      {"d8-v2-rle.bin",
       {"@0 v2 10x3 rowBytes 10 flags 8000 8-bit format 0 72 dpi transparent no 0 compressed "
        "rle size 20 colours 0 data 16+20"}},
      {"d8-v3-packbits.bin",
       {"@0 v3 10x3 rowBytes 10 flags 8000 8-bit format 0 144 dpi transparent no 0 compressed "
        "packbits size 22 colours 0 data 24+22"}},
      {"d8-colormap.bin",
       {"@0 v1 10x3 rowBytes 10 flags 4000 8-bit format 0 72 dpi transparent no 0 none size 0 "
        "colours 3 data 30+30"}},
      {"d8-colormap-rle.bin",
       {"@0 v2 10x3 rowBytes 10 flags c000 8-bit format 0 72 dpi transparent no 0 compressed "
        "rle size 20 colours 3 data 30+20"}},
      {"d16-v1.bin",
       {"@0 v1 3x2 rowBytes 6 flags 0400 16-bit format 0 72 dpi transparent no 0 none size 0 "
        "colours 0 data 24+12"}},
      {"d16-v2-transparent.bin",
       {"@0 v2 3x2 rowBytes 6 flags 2400 16-bit format 0 72 dpi transparent yes 3333 none size "
        "0 colours 0 data 24+12"}},
      {"d16-v2-packbits16.bin",
       {"@0 v2 4x2 rowBytes 8 flags 8400 16-bit format 0 72 dpi transparent no 0 compressed "
        "packbits size 14 colours 0 data 24+14"}},
      {"d16-v3-packbits16.bin",
       {"@0 v3 4x2 rowBytes 8 flags 8400 16-bit format 1 144 dpi transparent no 0 compressed "
        "packbits size 16 colours 0 data 24+16"}},
      {"d16-v3-noflag.bin",
       {"@0 v3 4x2 rowBytes 8 flags 0000 16-bit format 1 144 dpi transparent no 0 none size 0 "
        "colours 0 data 24+16"}},
      {"d16-v3-565le.bin",
       {"@0 v3 4x2 rowBytes 8 flags 0400 16-bit format 2 144 dpi transparent no 0 none size 0 "
        "colours 0 data 24+16"}},
      {"d16-v3-transparent-pnmtopalm.bin",  // 00 33 66 99: its low half read as 565
       {"@0 v3 3x2 rowBytes 6 flags 2400 16-bit format 1 144 dpi transparent yes 6699 none size "
        "0 colours 0 data 24+12"}},
      {"d16-v3-transparent-rgb565.bin",
       {"@0 v3 4x2 rowBytes 8 flags 2400 16-bit format 1 144 dpi transparent yes 1f none size 0 "
        "colours 0 data 24+16"}},
      {"family-8-16-72-144.bin",
       {"@0 v1 10x3 rowBytes 10 flags 0000 8-bit format 0 72 dpi transparent no 0 none size 0 "
        "colours 0 data 16+30",
        "@48 v2 10x3 rowBytes 20 flags 0400 16-bit format 0 72 dpi transparent no 0 none size 0 "
        "colours 0 data 72+60",
        "@132 separator",
        "@148 v3 20x6 rowBytes 20 flags 0000 8-bit format 0 144 dpi transparent no 0 none size 0 "
        "colours 0 data 172+120",
        "@292 v3 20x6 rowBytes 40 flags 0400 16-bit format 1 144 dpi transparent no 0 none size "
        "0 colours 0 data 316+240"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> read;
    // Whole lists are compared afterwards, so a member too many or too few fails as surely as a
    // wrong field does.
    for (const FamilyMember& m : accepted(example(c.file), c.file)) read.push_back(describe(m));
    EXPECT_EQ(read, c.members) << c.file;
  }
}

// The index counts separators too, since it runs over the list as the reader returns it.
Bytes rows_of(const Bytes& family, size_t index) {
  const std::vector<FamilyMember> members = accepted(family, "family");
  // A refused family or a short list gives no rows instead of an access past the vector's end.
  // Empty is therefore also the mark of failure, and a caller that compares two results must make
  // sure that they aren't both empty.
  if (index >= members.size()) return {};
  return family_member_rows(family.data(), members[index]);
}

using Rgb = std::array<int, 3>;

// The pixels of a plain PPM picture.
std::vector<Rgb> ppm_colours(const std::string& name) {
  const Bytes file = example(name);
  std::istringstream ppm(std::string(file.begin(), file.end()));
  std::string magic;
  // The zeros matter when the file is missing: reading from an empty stream leaves them as they
  // are, and the function returns an empty list instead of using unset sizes.
  int width = 0, height = 0, maxval = 0;
  // The stream operators skip white space but not PPM comments, so the picture must not contain
  // any. The largest value is read just to step over it: the samples are kept unscaled, and so
  // must already be on the same scale as the palette entries they are compared with.
  ppm >> magic >> width >> height >> maxval;
  EXPECT_EQ(magic, "P3") << name;
  // Widening one factor first makes the product a size_t instead of an int.
  std::vector<Rgb> colours(size_t(width) * height);
  for (Rgb& c : colours) ppm >> c[0] >> c[1] >> c[2];
  return colours;
}

// 8-bit rows in the system palette.
std::vector<Rgb> palette_colours(const Bytes& rows) {
  // This turns each byte into a pixel, padding included. It suits the examples used here because
  // they have 10 bytes a row for 10 pixels; rows with padding would give extra colours.
  std::vector<Rgb> colours;
  for (uint8_t index : rows) {
    const auto& entry = PALM_SYSTEM_PALETTE[index];
    colours.push_back({entry[0], entry[1], entry[2]});
  }
  return colours;
}

// The test works in two steps. The 8-bit rows are first checked against a picture in another
// format, which shows that the decoded values are right and not just consistent. After that,
// packed and plain rows are compared byte by byte, which also covers depths that have no picture
// here.
TEST(BitmapReader, CompressedRowsEqualTheirUncompressedCounterparts) {
  // The 8-bit examples and the family's first member show p10x3.ppm.
  const std::vector<Rgb> p10x3 = ppm_colours("p10x3.ppm");
  for (const char* file :
       {"family-8-16-72-144.bin", "d8-v2-scanline.bin", "d8-v2-rle.bin", "d8-v3-packbits.bin"})
    EXPECT_EQ(palette_colours(rows_of(example(file), 0)), p10x3) << file;
  // Read once, as several cases below share it as their plain counterpart.
  const Bytes plain8 = rows_of(example("family-8-16-72-144.bin"), 0);
  const struct {
    const char* compressed;
    const char* plain;  // empty: the family's first member
  } cases[] = {
      {"d8-v2-scanline.bin", ""},
      {"d8-v2-rle.bin", ""},
      {"d8-v3-packbits.bin", ""},
      {"d8-colormap-rle.bin", "d8-colormap.bin"},
      {"g4-scanline.bin", "g4-v1.bin"},
      {"g4-rle.bin", "g4-v1.bin"},
      {"g4-packbits.bin", "g4-v1.bin"},
      {"d16-v3-packbits16.bin", "d16-v3-noflag.bin"},
      {"d16-v2-packbits16.bin", "d16-v3-noflag.bin"},
  };
  for (const auto& c : cases) {
    // Dereferencing the name tests its first character, which is the terminating zero for an empty
    // string.
    const Bytes expected = *c.plain ? rows_of(example(c.plain), 0) : plain8;
    // Without this check, a case in which both reads fail would compare two empty vectors and pass
    // the next line.
    EXPECT_FALSE(expected.empty()) << c.plain;
    // The version 2 example is compared with version 3 rows: both store the same pixels with the
    // high byte first, so the decoded bytes agree although the headers differ.
    EXPECT_EQ(rows_of(example(c.compressed), 0), expected) << c.compressed;
  }
}

// As palmtopnm expands a 565 value.
Rgb expand565(uint32_t v) {
  // Five bits of red, six of green and five of blue are scaled to 0..255 with integer division,
  // which rounds down. For 0x3333 the parts are 6, 25 and 19, giving 49, 101 and 156. The expected
  // colours in the tests depend on this rounding.
  return {int(v >> 11 & 31) * 255 / 31, int(v >> 5 & 63) * 255 / 63, int(v & 31) * 255 / 31};
}

// Takes 16-bit members alone, as it reads two bytes a pixel without looking at the depth.
std::vector<Rgb> colours_of(const Bytes& family, size_t index) {
  // at() throws for a missing member, so a short list ends the test with an error instead of
  // reading outside the vector.
  const FamilyMember m = accepted(family, "family").at(index);
  const Bytes rows = family_member_rows(family.data(), m);
  std::vector<Rgb> colours;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      // Each row starts at a multiple of row_bytes and not of twice the width, so padding at the
      // end of a row is stepped over.
      const uint8_t* p = &rows[size_t(y) * m.row_bytes + size_t(x) * 2];
      // Pixel format 2 stores the low byte first; the other 16-bit members, formats 0 and 1, store
      // the high byte first.
      colours.push_back(expand565(m.pixel_format == 2 ? p[1] << 8 | p[0] : p[0] << 8 | p[1]));
    }
  return colours;
}

TEST(BitmapReader, SixteenBitMembersDecodeToTheirColours) {
  // These are values after the way through 565, not the colours first drawn: the blue-grey loses
  // its low bits and comes back as 49, 101, 156.
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255}, black{0, 0, 0},
      blue_grey{49, 101, 156};  // #336699 after 565
  const std::vector<Rgb> c3x2 = {red, green, blue, white, black, blue_grey};
  const std::vector<Rgb> bars = {red, red, red, blue, red, red, red, blue};
  const std::vector<Rgb> bar_row = {white, white, red, red, red, red, white, white, white, black};
  // The picture has one white row followed by two equal rows of bars, 30 pixels in all.
  std::vector<Rgb> p10x3(10, white);
  p10x3.insert(p10x3.end(), bar_row.begin(), bar_row.end());
  p10x3.insert(p10x3.end(), bar_row.begin(), bar_row.end());
  const struct {
    const char* file;
    size_t member;
    std::vector<Rgb> colours;
    // The transparent value after expansion. Members without transparency hold 0, which expands to
    // black. For the value 0x6699 the parts are 12, 52 and 25, which give 98, 210 and 205, or 62,
    // d2 and cd in hex.
    Rgb transparent;
  } cases[] = {
      {"d16-v1.bin", 0, c3x2, black},
      {"d16-v2-transparent.bin", 0, c3x2, blue_grey},
      {"d16-v3-transparent-pnmtopalm.bin", 0, c3x2, {0x62, 0xd2, 0xcd}},
      {"d16-v3-transparent-rgb565.bin", 0, bars, blue},
      {"d16-v3-noflag.bin", 0, bars, black},
      {"d16-v3-565le.bin", 0, bars, black},
      {"d16-v3-packbits16.bin", 0, bars, black},
      {"d16-v2-packbits16.bin", 0, bars, black},
      {"family-8-16-72-144.bin", 1, p10x3, black},
  };
  for (const auto& c : cases) {
    const Bytes family = example(c.file);
    EXPECT_EQ(colours_of(family, c.member), c.colours) << c.file;
    // The value is compared as a colour, so this also shows that the reader gives it in 565 form,
    // whichever version the header has.
    EXPECT_EQ(expand565(accepted(family, c.file).at(c.member).transparent_value), c.transparent)
        << c.file;
  }
  // The double-density member is the standard one with each pixel doubled.
  const std::vector<Rgb> dense = colours_of(example("family-8-16-72-144.bin"), 4);
  // The loops below index up to 6 * 20 pixels, so a wrong size has to stop the test here.
  ASSERT_EQ(dense.size(), 4 * p10x3.size());
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(dense[size_t(y) * 20 + x], p10x3[size_t(y / 2) * 10 + x / 2]) << x << "," << y;
}

// A compressed size that also counts the colour table, as PilRC writes it,
// still leaves the rows inside the resource; one byte more does not.
TEST(BitmapReader, CompressedSizeMayCountTheColourTable) {
  Bytes family = example("d8-colormap-rle.bin");
  // The size field sits at offset 30, after the 16-byte header and the 14 bytes of the table. Its
  // own count is 20, and adding the table's 14 bytes gives 34.
  put_u16_be(&family[30], 20 + 14);
  // The stated size stays 34 in compressed_size, while data_size comes out as 20, the bytes really
  // there: 30 + 34 would end at 64, past the 50 bytes of the resource.
  EXPECT_EQ(describe(accepted(family, "size with the colour table").at(0)),
            "@0 v2 10x3 rowBytes 10 flags c000 8-bit format 0 72 dpi transparent no 0 compressed "
            "rle size 34 colours 3 data 30+20");
  EXPECT_EQ(rows_of(family, 0), rows_of(example("d8-colormap.bin"), 0));
  // With 35, taking off the table's 14 bytes leaves 21, and 30 + 21 = 51 is one byte past the end.
  put_u16_be(&family[30], 20 + 14 + 1);
  std::vector<FamilyMember> members;
  EXPECT_EQ(read_family_members(family.data(), family.size(), &members),
            "member 0 at offset 0: its compressed data (35 bytes at offset 30) runs past the end "
            "of the resource (50 bytes)");
}

// The colours change with x and y, so that swapped or shifted rows don't look alike, and the same
// size gives the same picture each time.
Picture test_picture(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Transparent pixels lie on every fifth diagonal starting at the top left corner, so each
      // picture has at least one, and the single pixel of a 1x1 picture is transparent.
      const uint8_t alpha = (x + y) % 5 == 0 ? 0 : 255;
      // The casts keep the low 8 bits, so larger coordinates wrap: x = 7 gives 280, stored as 24.
      p.rgba.insert(p.rgba.end(), {uint8_t(x * 40), uint8_t(y * 30), uint8_t(200 - x * y), alpha});
    }
  return p;
}

// Our families read alike plain and compressed: the same members, the same
// fields but the compressed flag, the same rows; the plain ones' rows lie
// uncompressed right after their headers.
void expect_plain_and_compressed_alike(const Picture& standard, const Picture* dense,
                                       const std::string& what) {
  // A null dense picture asks for a family of standard density alone.
  const Bytes plain = encode_bitmap_family(standard, dense);
  const Bytes packed = encode_bitmap_family(standard, dense, {true, true});
  const std::vector<FamilyMember> members = accepted(plain, what);
  const std::vector<FamilyMember> compressed = accepted(packed, what + " compressed");
  // Both lists are walked with one index below, so differing lengths must end the check here.
  ASSERT_EQ(members.size(), compressed.size()) << what;
  for (size_t i = 0; i < members.size(); ++i) {
    const FamilyMember& m = members[i];
    const FamilyMember& c = compressed[i];
    EXPECT_EQ(m.separator, c.separator) << what << " member " << i;
    // A separator carries no picture, so there are no fields or rows to compare.
    if (m.separator) continue;
    EXPECT_FALSE(m.compressed) << what << " member " << i;
    // Bit 0x8000 marks compression and is masked out of the packed member's flags before
    // comparing. The last pair demands that the plain member has no colour table.
    EXPECT_EQ(std::make_tuple(m.version, m.width, m.height, m.row_bytes, m.flags, m.pixel_size,
                              m.pixel_format, m.density, m.transparent_value, m.colour_entries),
              std::make_tuple(c.version, c.width, c.height, c.row_bytes, c.flags & ~0x8000u,
                              c.pixel_size, c.pixel_format, c.density, c.transparent_value, 0u))
        << what << " member " << i;
    const Bytes rows = family_member_rows(plain.data(), m);
    // The size must be right before the next line, which compares just as many bytes as the rows
    // hold and would pass on an empty result.
    ASSERT_EQ(rows.size(), size_t(m.row_bytes) * m.height) << what;
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), plain.begin() + m.data_offset)) << what;
    EXPECT_EQ(family_member_rows(packed.data(), c), rows) << what << " member " << i;
  }
}

// The default icons' chain: standard member, separator, double-density
// member, each at its place, the rows where the layout puts them.
void expect_icon_chain(const uint8_t* family, size_t size, const std::vector<size_t>& offsets,
                       const std::string& what) {
  std::vector<FamilyMember> members;
  ASSERT_EQ(read_family_members(family, size, &members), "") << what;
  ASSERT_EQ(members.size(), offsets.size()) << what;
  for (size_t i = 0; i < members.size(); ++i) {
    const FamilyMember& m = members[i];
    EXPECT_EQ(m.offset, offsets[i]) << what << " member " << i;
    // The separator must be the second member and no other.
    EXPECT_EQ(m.separator, i == 1) << what << " member " << i;
    if (m.separator) continue;
    // Rows right after a header of 24 bytes for version 3, or of 16 otherwise, mean that there is
    // neither a colour table nor a direct-colour block in between.
    EXPECT_EQ(std::make_tuple(m.pixel_size, m.compressed, m.transparent_value, m.data_offset),
              std::make_tuple(8u, false, 0u, m.offset + (m.version == 3 ? 24 : 16)))
        << what << " member " << i;
    const Bytes rows = family_member_rows(family, m);
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), family + m.data_offset)) << what;
  }
}

TEST(BitmapReader, ReadsOurOwnFamiliesAndDefaultIcons) {
  // The sizes include a single pixel, odd widths, whose 8-bit rows end on an odd byte, and shapes
  // that aren't square, where mixing up width and height would show.
  for (const auto& [width, height] : {std::pair{1, 1}, {15, 9}, {22, 22}, {33, 7}}) {
    const Picture standard = test_picture(width, height);
    // The dense picture is drawn twice as large in both directions, so it isn't an enlarged copy
    // of the standard one and its rows have to be read for themselves.
    const Picture dense = test_picture(2 * width, 2 * height);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    expect_plain_and_compressed_alike(standard, nullptr, size);
    expect_plain_and_compressed_alike(standard, &dense, size + " with double density");
  }
  // The separator is 16 bytes long, which places the double-density member at 1040 + 16 = 1056
  // here and at 160 + 16 = 176 in the small icon.
  expect_icon_chain(default_large_icon, DEFAULT_LARGE_ICON_SIZE, {0, 1040, 1056}, "large icon");
  expect_icon_chain(default_small_icon, DEFAULT_SMALL_ICON_SIZE, {0, 160, 176}, "small icon");
}

// The 16-byte header of an uncompressed version 1 member.
Bytes header_only(int width, int height, unsigned row_bytes, unsigned bits) {
  // The vector starts out as zeros, so the flags and the link to a next member stay 0: nothing
  // compressed, no colour table and no further member.
  Bytes header(16);
  put_u16_be(&header[0], uint32_t(width));
  put_u16_be(&header[2], uint32_t(height));
  put_u16_be(&header[4], row_bytes);
  header[8] = uint8_t(bits);
  header[9] = 1;
  return header;
}

using Mutation = std::function<void(Bytes&)>;
// The lambdas capture by value because they run after these functions have returned. at() throws
// if an example is shorter than the offset, so a wrong case can't write outside the file's bytes.
Mutation set_byte(size_t at, uint8_t value) {
  return [=](Bytes& b) { b.at(at) = value; };
}
Mutation set_u16(size_t at, uint32_t value) {
  // at() checks the first byte alone; the offset must leave room for the second one too.
  return [=](Bytes& b) { put_u16_be(&b.at(at), value); };
}
Mutation set_u32(size_t at, uint32_t value) {
  return [=](Bytes& b) { put_u32_be(&b.at(at), value); };
}
// A size below the file's length cuts its tail off; a larger one would add zeros instead.
Mutation cut_to(size_t size) {
  return [=](Bytes& b) { b.resize(size); };
}

TEST(BitmapReader, DamagedMembersAreRefusedWithTheirOffset) {
  // The offsets help to read the sums in the cases: 148 + 8 is the depth byte of the member at
  // 148. Links at byte 10 of versions 1 and 2 count units of 4 bytes from the member's start, so
  // 0xFF at 48 leads to 48 + 1020 = 1068. Version 3 links, at byte 20, count single bytes.
  const char* const family = "family-8-16-72-144.bin";  // members at 0, 48, 132, 148, 292
  const struct {
    const char* what;
    const char* file;
    // Some changes act through what the reader then takes the bytes for. Flags 0xC000 on
    // d8-v2-rle.bin claim a colour table at offset 16, so the compressed size 20 found there is
    // read as 20 entries, which need 82 bytes. A PackBits control byte of 0xFB repeats a word 6
    // times, 12 bytes in a row of 8.
    Mutation damage;
    const char* message;
  } cases[] = {
      {"nothing to read", "d8-v2-rle.bin", cut_to(0),
       "member 0 at offset 0: too short for a header: 0 bytes left, 16 needed"},
      {"a short header", "d8-v2-rle.bin", cut_to(10),
       "member 0 at offset 0: too short for a header: 10 bytes left, 16 needed"},
      {"a short version 3 header", "d8-v3-packbits.bin", cut_to(20),
       "member 0 at offset 0: too short for a version 3 header: 20 bytes left, 24 needed"},
      {"nothing after the separator", family, cut_to(148),
       "member 3 at offset 148: too short for a header: 0 bytes left, 16 needed"},
      {"unknown version", "d8-v2-rle.bin", set_byte(9, 4),
       "member 0 at offset 0: unknown version 4"},
      {"3 bits", "d8-v2-rle.bin", set_byte(8, 3),
       "member 0 at offset 0: version 2 does not allow 3 bits a pixel"},
      {"8 bits in version 0", "g1-v0.bin", set_byte(8, 8),
       "member 0 at offset 0: version 0 does not allow 8 bits a pixel"},
      {"32 bits in version 3", family, set_byte(148 + 8, 32),
       "member 3 at offset 148: version 3 does not allow 32 bits a pixel"},
      {"zero width", "d8-v2-rle.bin", set_u16(0, 0),
       "member 0 at offset 0: its width and height (0 x 3) must both be above 0"},
      {"negative height", family, set_u16(48 + 2, 0xFFFE),
       "member 1 at offset 48: its width and height (10 x -2) must both be above 0"},
      {"rowBytes short of 8 bits", "d8-v2-rle.bin", set_u16(4, 9),
       "member 0 at offset 0: rowBytes 9 is too small for 10 pixels of 8 bits"},
      {"rowBytes short of 16 bits", family, set_u16(292 + 4, 39),
       "member 4 at offset 292: rowBytes 39 is too small for 20 pixels of 16 bits"},
      {"rowBytes short of 1 bit", "g1-v0.bin", set_u16(4, 1),
       "member 0 at offset 0: rowBytes 1 is too small for 10 pixels of 1 bits"},
      {"rows past the end", family, set_u16(292 + 4, 42),
       "member 4 at offset 292: its rows (252 bytes at offset 316) run past the end of the "
       "resource (556 bytes)"},
      {"rows into the next member", family, set_u16(4, 20),
       "member 0 at offset 0: its link to offset 48 points back into the member, which ends at "
       "offset 76"},
      {"a link back into the member", family, set_u16(10, 5),
       "member 0 at offset 0: its link to offset 20 points back into the member, which ends at "
       "offset 46"},
      {"a link outside", family, set_u16(48 + 10, 0xFF),
       "member 1 at offset 48: its link to offset 1068 points outside the resource (556 bytes)"},
      {"a version 3 link outside", family, set_u32(148 + 20, 0x1000),
       "member 3 at offset 148: its link to offset 4244 points outside the resource (556 bytes)"},
      {"a version 3 link back", family, set_u32(148 + 20, 0x10),
       "member 3 at offset 148: its link to offset 164 points back into the member, which ends "
       "at offset 292"},
      {"a compressed size one short", "d8-v2-rle.bin", set_u16(16, 19),
       "member 0 at offset 0: its compressed data (19 bytes) does not give 3 rows of 10 bytes: "
       "the data ends in row 3 of 3"},
      {"a version 3 compressed size one short", "d8-v3-packbits.bin", set_u32(24, 21),
       "member 0 at offset 0: its compressed data (21 bytes) does not give 3 rows of 10 bytes: "
       "the data ends in row 3 of 3"},
      {"a compressed size without its field", "d8-v2-rle.bin", set_u16(16, 1),
       "member 0 at offset 0: its compressed size 1 does not count its own 2 bytes"},
      {"a compressed size past the end", "d8-v2-rle.bin", set_u16(16, 256),
       "member 0 at offset 0: its compressed data (256 bytes at offset 16) runs past the end of "
       "the resource (36 bytes)"},
      {"no room for the size field", "d8-v2-rle.bin", cut_to(17),
       "member 0 at offset 0: its compressed size field at offset 16 runs past the end of the "
       "resource (17 bytes)"},
      {"an RLE run past the row's end", "d8-v2-rle.bin", set_byte(18, 11),
       "member 0 at offset 0: its compressed data (20 bytes) does not give 3 rows of 10 bytes: "
       "row 1: a run of 11 bytes past the row's end at offset 18"},
      {"an RLE run of 0", "d8-v2-rle.bin", set_byte(20, 0),
       "member 0 at offset 0: its compressed data (20 bytes) does not give 3 rows of 10 bytes: "
       "row 2: a run of 0 bytes at offset 20"},
      {"PackBits 0x80", "d8-v3-packbits.bin", set_byte(28, 0x80),
       "member 0 at offset 0: its compressed data (22 bytes) does not give 3 rows of 10 bytes: "
       "row 1: the control byte 0x80 at offset 28"},
      {"PackBits literals past the row's end", "d8-v3-packbits.bin", set_byte(28, 10),
       "member 0 at offset 0: its compressed data (22 bytes) does not give 3 rows of 10 bytes: "
       "row 1: literal bytes (11) past the row's end at offset 28"},
      {"a PackBits word run past the row's end", "d16-v3-packbits16.bin", set_byte(28, 0xFB),
       "member 0 at offset 0: its compressed data (16 bytes) does not give 2 rows of 8 bytes: "
       "row 1: repeated bytes (12) past the row's end at offset 28"},
      {"PackBits words in an odd row", "d16-v2-packbits16.bin", set_u16(4, 9),
       "member 0 at offset 0: its compressed data (14 bytes) does not give 2 rows of 9 bytes: "
       "row 1: repeated bytes (6) past the row's end at offset 32"},
      {"a scan line with a byte of the first row unset", "d8-v2-scanline.bin", set_byte(18, 0xFE),
       "member 0 at offset 0: its compressed data (23 bytes) does not give 3 rows of 10 bytes: "
       "row 1: the mask leaves a byte of the first row unset at offset 18"},
      {"unknown compression", "d8-v2-rle.bin", set_byte(13, 3),
       "member 0 at offset 0: unknown compression type 3"},
      {"16 bits without the direct-colour flag", "d16-v2-transparent.bin", set_u16(6, 0x2000),
       "member 0 at offset 0: 16 bits a pixel without the direct-colour flag"},
      {"the direct-colour flag at 8 bits", "d8-v2-rle.bin", set_u16(6, 0x8400),
       "member 0 at offset 0: the direct-colour flag on a member of 8 bits a pixel"},
      {"direct colour 5, 5, 5", "d16-v2-transparent.bin", set_byte(17, 5),
       "member 0 at offset 0: its direct colour has 5, 5, 5 bits, not 5, 6, 5"},
      {"no room for the direct-colour block", "d16-v2-transparent.bin", cut_to(20),
       "member 0 at offset 0: its direct-colour block at offset 16 runs past the end of the "
       "resource (20 bytes)"},
      {"a version 3 header size of 22", "d8-v3-packbits.bin", set_byte(10, 22),
       "member 0 at offset 0: its header size is 22, not 24"},
      {"pixel format 1 at 8 bits", "d8-v3-packbits.bin", set_byte(11, 1),
       "member 0 at offset 0: pixel format 1 does not fit 8 bits a pixel"},
      {"pixel format 0 at 16 bits", "d16-v3-noflag.bin", set_byte(11, 0),
       "member 0 at offset 0: pixel format 0 does not fit 16 bits a pixel"},
      {"unknown pixel format", "d8-v3-packbits.bin", set_byte(11, 4),
       "member 0 at offset 0: unknown pixel format 4"},
      {"unknown density", "d8-v3-packbits.bin", set_u16(14, 100),
       "member 0 at offset 0: unknown density 100"},
      {"a colour table past the end", "d8-v2-rle.bin", set_u16(6, 0xC000),
       "member 0 at offset 0: its colour table of 20 entries at offset 16 runs past the end of "
       "the resource (36 bytes)"},
      {"a colour table one byte short of its last entry", "d8-colormap.bin", cut_to(29),
       "member 0 at offset 0: its colour table of 3 entries at offset 16 runs past the end of "
       "the resource (29 bytes)"},
      {"a link exactly at the resource's end", family, set_u16(48 + 10, (556 - 48) / 4),
       "member 1 at offset 48: its link to offset 556 points outside the resource (556 bytes)"},
      {"a version 3 separator", family, set_byte(132 + 9, 3),
       "member 2 at offset 132: version 3 does not allow 255 bits a pixel"},
      {"a version 0 separator", family, set_byte(132 + 9, 0),
       "member 2 at offset 132: version 0 does not allow 255 bits a pixel"},
      {"no room for the colour table's count", "d8-colormap.bin", cut_to(17),
       "member 0 at offset 0: its colour table at offset 16 runs past the end of the resource "
       "(17 bytes)"},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so the changes don't add up from one case to the next.
    Bytes bytes = example(c.file);
    c.damage(bytes);
    std::vector<FamilyMember> members;
    // The full text is compared, so rewording a message, or changing which check comes first when
    // a header breaks more than one rule, has to be matched in the table.
    EXPECT_EQ(read_family_members(bytes.data(), bytes.size(), &members), c.message) << c.what;
  }
}

// What the format allows beside what the examples show: version 0 writes
// 1 bit a pixel as 0 or 1, and versions 1 and 2 both mark a separator.
TEST(BitmapReader, VariantsTheFormatAllowsAreRead) {
  const struct {
    const char* what;
    const char* file;
    Mutation change;
    // The index of the changed member, the one whose description is compared; the rest of the
    // chain is checked by its length alone.
    size_t member;
    const char* reads_as;
  } cases[] = {
      {"version 0 with 0 bits a pixel", "g1-v0.bin", set_byte(8, 0), 0,
       "@0 v0 10x3 rowBytes 2 flags 0000 1-bit format 0 72 dpi transparent no 0 none size 0 "
       "colours 0 data 16+6"},
      {"a version 2 separator", "family-8-16-72-144.bin", set_byte(132 + 9, 2), 2,
       "@132 separator"},
  };
  for (const auto& c : cases) {
    Bytes bytes = example(c.file);
    c.change(bytes);
    const std::vector<FamilyMember> members = accepted(bytes, c.what);
    // The next line indexes the vector, so a list that is too short must stop the test first.
    ASSERT_GT(members.size(), c.member) << c.what;
    EXPECT_EQ(describe(members[c.member]), c.reads_as) << c.what;
    // The chain must keep its length: a changed separator may not end the reading or hide the
    // members after it.
    EXPECT_EQ(members.size(), accepted(example(c.file), c.file).size()) << c.what;
  }
}

// A header that claims a huge picture is refused on the bytes present.
TEST(BitmapReader, HugeClaimsAreCheckedAgainstTheBytes) {
  // 32767 is the largest size a signed 16-bit field can hold. The product 32767 * 32768 =
  // 1073709056 still fits in 32 bits and must appear unshortened in the message.
  const Bytes huge = header_only(32767, 32767, 32768, 8);
  std::vector<FamilyMember> members;
  EXPECT_EQ(read_family_members(huge.data(), huge.size(), &members),
            "member 0 at offset 0: its rows (1073709056 bytes at offset 16) run past the end of "
            "the resource (16 bytes)");
  // Here the claim can't be refused from the header alone, as the compressed size of 20 is still
  // true. The 18 bytes after the size field make 9 runs of at most 255 bytes, far short of a row
  // of 32768, so decoding ends in the first row.
  Bytes compressed = example("d8-v2-rle.bin");
  put_u16_be(&compressed[0], 32767);
  put_u16_be(&compressed[2], 32767);
  put_u16_be(&compressed[4], 32768);
  EXPECT_EQ(read_family_members(compressed.data(), compressed.size(), &members),
            "member 0 at offset 0: its compressed data (20 bytes) does not give 32767 rows of "
            "32768 bytes: the data ends in row 1 of 32767");
}

// Every part cut short is refused, at every length, naming its member.
TEST(BitmapReader, EveryTruncationOfAnExampleIsRefused) {
  for (const char* file :
       {"family-8-16-72-144.bin", "d8-colormap-rle.bin", "d8-v2-scanline.bin", "d8-v3-packbits.bin",
        "d16-v2-packbits16.bin", "g4-rle.bin", "g1-v0.bin"}) {
    const Bytes whole = example(file);
    // The full length is left out because it reads without error. Losing just the last byte must
    // already be refused, so an example added here has to end exactly with its last member's data.
    for (size_t size = 0; size < whole.size(); ++size) {
      // A vector of exactly the cut size puts a read past the end outside its elements, where a
      // memory checker can notice it. At size 0 its data pointer may be null, so the reader has to
      // look at the size first.
      const Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size));
      std::vector<FamilyMember> members;
      const std::string message = read_family_members(cut.data(), cut.size(), &members);
      // rfind with position 0 matches at the start alone, so the message has to begin with "member
      // ". An empty message, which means acceptance, fails here too.
      EXPECT_EQ(message.rfind("member ", 0), 0u) << file << " cut to " << size << ": " << message;
      EXPECT_NE(message.find(" at offset "), std::string::npos) << file << " cut to " << size;
    }
  }
}

}  // namespace
