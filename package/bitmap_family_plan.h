// A bitmap family worked out member by member before it is laid out, so that
// one plan can be sized and written in any form (FamilyForm) without making
// its members again: make_bitmap_family sizes the forms in turn and lays out
// the first that fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "package/bitmap_family.h"
#include "package/picture.h"

class BitmapFamilyPlan {
 public:
  // The members of standard and, when not null, dense (exactly twice the
  // size of standard), as bitmap_family.h describes them; none when a side
  // is beyond what the format holds.
  BitmapFamilyPlan(const Picture& standard, const Picture* dense);
  BitmapFamilyPlan(const BitmapFamilyPlan&) = delete;
  BitmapFamilyPlan& operator=(const BitmapFamilyPlan&) = delete;
  ~BitmapFamilyPlan();  // where Member is complete

  // True when the pictures gave no members.
  bool empty() const { return members_.empty(); }
  // The family's size in form. A compressed form works out each member's
  // smallest compression the first time and keeps it for later forms.
  size_t size(const FamilyForm& form);
  // The family's bytes in form; empty when the plan is, or when a link is
  // beyond what the format holds.
  std::vector<uint8_t> lay_out(const FamilyForm& form);

  // One member as it will be written; only the encoder knows its fields.
  struct Member;

 private:
  std::vector<Member> members_;
};
