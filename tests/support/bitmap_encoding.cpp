// Lays out the encoder's own plan of a family in the form asked for, and
// reads a pixel's bits from its row, leftmost pixel in the highest bits.
#include "tests/support/bitmap_encoding.h"

#include "package/bitmap_family_plan.h"
#include "prc/byte_order.h"

std::vector<uint8_t> encode_bitmap_family(const Picture& standard, const Picture* dense,
                                          FamilyForm form) {
  BitmapFamilyPlan plan(standard, dense);
  return plan.lay_out(form);
}

unsigned member_row_pixel(const std::vector<uint8_t>& rows, const FamilyMember& member, int x,
                          int y) {
  const uint8_t* row = rows.data() + size_t(y) * member.row_bytes;
  if (member.pixel_size == 16) return get_u16_be(row + 2 * size_t(x));
  const size_t bit = size_t(x) * member.pixel_size;
  const unsigned shift = 8 - member.pixel_size - bit % 8;
  return (row[bit / 8] >> shift) & ((1u << member.pixel_size) - 1);
}
