// Each check looks at the resource's type, id and bytes alone (a hexadecimal
// icon id that was meant as decimal, a bitmap that does not read as a
// family). A warning that may repeat goes through a tally, which shows the
// first few and then one line counting the rest.
#include "package/resource_warnings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "package/bitmap_reader.h"
#include "package/default_icons.h"
#include "prc/four_char_code.h"
#include "report/report.h"

namespace {

bool is_type(const char type[4], const char* wanted) { return same_code(type, wanted); }

// The icon id that a "tAIB" id spelt in hexadecimal digits was meant as,
// when those digits read as decimal make an icon's id; else 0.
uint16_t icon_meant(uint16_t id) {
  // A file named "tAIB1000.bin" has id 0x1000, which is 4096; decimal 1000 would be spelt
  // "tAIB03e8.bin".
  if (id == 0x1000) return LARGE_ICON_ID;
  if (id == 0x1001) return SMALL_ICON_ID;
  return 0;
}

// The line that counts the warnings of a kind held back (more than one).
std::string held_back_count(RepeatedWarning kind, size_t count) {
  const std::string n = std::to_string(count);
  switch (kind) {
    case RepeatedWarning::empty_resource:
      return n + " more resources are empty, so they add nothing";
    case RepeatedWarning::not_a_family:
      return n + " more resources of type \"tAIB\" or \"Tbmp\" are not bitmap families";
    case RepeatedWarning::ignored_entry:
      return n + " more entries of -res folders are ignored: a -res folder's resources are "
                 "files named TTTTHHHH.bin";
    case RepeatedWarning::folder_entry:
      return n + " more folders inside -res folders are not entered";
  }
  return n + " more warnings";
}

// How the messages name the resource: its file, or its type and id in the
// database.
std::string subject(const char type[4], uint16_t id, const ResourceOrigin& origin) {
  if (!origin.in_database) return std::string("\"") + origin.path + "\"";
  char named[40];
  std::snprintf(named, sizeof named, "Resource \"%.4s\" %u of ", type, unsigned(id));
  return named + std::string("\"") + origin.path + "\"";
}

}  // namespace

void warn_about_bitmap_id(const char type[4], uint16_t id, const char* value) {
  if (!is_type(type, "tAIB")) return;
  if (const uint16_t meant = icon_meant(id))
    report_warning("\"-bitmap %s\" gives resource \"tAIB\" %u, not the %s icon (%u): the id is "
                   "hexadecimal, so that icon is \"-bitmap tAIB%04x=%s\", or %s",
                   value, unsigned(id), meant == LARGE_ICON_ID ? "large" : "small", unsigned(meant),
                   unsigned(meant), value + 9, meant == LARGE_ICON_ID ? "-icon" : "-smallicon");
}

void WarningTally::warn(RepeatedWarning kind, const std::string& message) {
  const size_t k = static_cast<size_t>(kind);
  if (given_[k] == SHOWN) first_held_back_[k] = message;
  if (given_[k]++ < SHOWN) report_warning("%s", message.c_str());
}

void WarningTally::finish() {
  for (size_t k = 0; k < KINDS; ++k) {
    if (given_[k] == SHOWN + 1) report_warning("%s", first_held_back_[k].c_str());
    else if (given_[k] > SHOWN + 1)
      report_warning("%s", held_back_count(RepeatedWarning(k), given_[k] - SHOWN).c_str());
    given_[k] = 0;
  }
}

void warn_about_resource(WarningTally& tally, const char type[4], uint16_t id,
                         const unsigned char* bytes, size_t size, const ResourceOrigin& origin) {
  if (size == 0) {
    tally.warn(RepeatedWarning::empty_resource,
               subject(type, id, origin) + " is empty, so it adds no resource");
    return;
  }
  // Only a file name spells the id in hexadecimal digits that could have been
  // meant as decimal; a database holds the id as a number, whatever it is.
  if (!origin.in_database && is_type(type, "tAIB")) {
    if (const uint16_t meant = icon_meant(id))
      report_warning("\"%s\" gives resource \"tAIB\" %u, not the %s icon (%u): the id is "
                     "hexadecimal, so that icon's file is \"tAIB%04x.bin\"",
                     origin.path, unsigned(id), meant == LARGE_ICON_ID ? "large" : "small",
                     unsigned(meant), unsigned(meant));
  }
  if (is_type(type, "tAIB") || is_type(type, "Tbmp")) {
    std::vector<FamilyMember> members;
    const std::string fault = read_family_members(bytes, size, &members);
    if (!fault.empty())
      tally.warn(RepeatedWarning::not_a_family,
                 subject(type, id, origin) + " is not a bitmap family (" + fault +
                     "): it is added as it is, but the device may fail to draw it");
  }
}
