#include "package/resource_warnings.h"

#include <cstring>
#include <string>
#include <vector>

#include "driver/report.h"
#include "package/bitmap_reader.h"
#include "package/default_icons.h"

namespace {

bool is_type(const char type[4], const char* wanted) { return std::memcmp(type, wanted, 4) == 0; }

// The icon id that a "tAIB" id spelt in hexadecimal digits was meant as,
// when those digits read as decimal make an icon's id; else 0.
uint16_t icon_meant(uint16_t id) {
  if (id == 0x1000) return LARGE_ICON_ID;
  if (id == 0x1001) return SMALL_ICON_ID;
  return 0;
}

}  // namespace

void warn_about_bitmap_id(const char type[4], uint16_t id, const char* value) {
  if (!is_type(type, "tAIB")) return;
  if (const uint16_t meant = icon_meant(id))
    report_warning("\"-bitmap %s\" gives resource \"tAIB\" %u, not the %s icon (%u): the id is "
                   "hexadecimal, so that icon is \"-bitmap tAIB%04x=%s\", or %s",
                   value, unsigned(id), meant == LARGE_ICON_ID ? "large" : "small",
                   unsigned(meant), unsigned(meant), value + 9,
                   meant == LARGE_ICON_ID ? "-icon" : "-smallicon");
}

void warn_about_resource(const char type[4], uint16_t id, const unsigned char* bytes, size_t size,
                         const char* source) {
  if (size == 0) {
    report_warning("\"%s\" is empty, so it adds no resource", source);
    return;
  }
  if (is_type(type, "tAIB")) {
    if (const uint16_t meant = icon_meant(id))
      report_warning("\"%s\" gives resource \"tAIB\" %u, not the %s icon (%u): the id is "
                     "hexadecimal, so that icon's file is \"tAIB%04x.bin\"",
                     source, unsigned(id), meant == LARGE_ICON_ID ? "large" : "small",
                     unsigned(meant), unsigned(meant));
  }
  if (is_type(type, "tAIB") || is_type(type, "Tbmp")) {
    std::vector<FamilyMember> members;
    const std::string fault = read_family_members(bytes, size, &members);
    if (!fault.empty())
      report_warning("\"%s\" is not a bitmap family (%s): it is added as it is, but the device "
                     "may fail to draw it",
                     source, fault.c_str());
  }
}
