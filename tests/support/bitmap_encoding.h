// The bitmap family encoder in any form the tests and fuzzers ask for, not
// only the one that fits, and a pixel read from a member's rows.
#pragma once

#include <cstdint>
#include <vector>

#include "package/bitmap_family.h"
#include "package/bitmap_reader.h"
#include "package/picture.h"

// The family of standard and, when not null, dense (exactly twice the size of
// standard) in form, whatever its size; empty when a side or a link is beyond
// what the format holds. make_bitmap_family gives one of these.
std::vector<uint8_t> encode_bitmap_family(const Picture& standard, const Picture* dense,
                                          FamilyForm form = {});

// The pixel value at (x, y) of a member, in its rows as family_member_rows
// gives them.
unsigned member_row_pixel(const std::vector<uint8_t>& rows, const FamilyMember& member, int x,
                          int y);
