// Reading -attr, -dbver and -modnum. The attribute names come from the one
// table that -info prints them from, so the two spell them alike.
#include "driver/header_options.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "prc/attributes.h"
#include "report/report.h"

namespace {

// The hexadecimal form -info gives a bit without a name, as a user may copy
// it: one of the bits Palm OS reserves.
bool names_reserved_bit(const std::string& name) {
  // The unsigned counter goes past 16 bits, so the shift after 0x8000 gives 0x10000 and ends the
  // loop. Only the four-digit lower-case spelling matches: "0x10" is left to the unknown-name
  // error.
  for (unsigned bit = 1; bit <= 0x8000; bit <<= 1) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", bit);
    if (!(NAMED_ATTRIBUTE_BITS & bit) && name == hex) return true;
  }
  return false;
}

[[noreturn]] void report_unknown_attribute(const std::string& name) {
  std::vector<std::string> known;
  for (size_t i = 0; i < DATABASE_ATTRIBUTE_COUNT; ++i)
    if (!DATABASE_ATTRIBUTES[i].not_settable)
      known.push_back(attribute_option_name(DATABASE_ATTRIBUTES[i]));
  std::string listed;
  // Three names a, b and c are joined as "a, b and c".
  for (size_t i = 0; i < known.size(); ++i)
    listed += (i == 0 ? "" : i + 1 == known.size() ? " and " : ", ") + known[i];
  // The text is a format whose %s takes name, so a "%" typed by the user is printed as it stands.
  const std::string message = "unknown attribute `%s' in -attr: the attributes are " + listed +
                              " (a - before a name clears it)";
  report_usage(message.c_str(), name.c_str());
}

void apply_attribute(const std::string& item, RunOptions* options) {
  const bool clear = !item.empty() && item[0] == '-';
  const std::string name = clear ? item.substr(1) : item;
  if (names_reserved_bit(name))
    report_fatal("Attribute \"%s\" of -attr cannot be set or cleared: Palm OS reserves it",
                 name.c_str());
  for (size_t i = 0; i < DATABASE_ATTRIBUTE_COUNT; ++i) {
    const DatabaseAttribute& attribute = DATABASE_ATTRIBUTES[i];
    if (attribute_option_name(attribute) != name) continue;
    if (attribute.not_settable)
      report_fatal("Attribute \"%s\" of -attr cannot be set or cleared: %s", name.c_str(),
                   attribute.not_settable);
    // Clearing swaps the two masks. A bit entering one leaves the other, so the last mention wins:
    // 0x0008 set and then cleared ends only in attributes_cleared.
    uint16_t& on = clear ? options->attributes_cleared : options->attributes_set;
    uint16_t& off = clear ? options->attributes_set : options->attributes_cleared;
    on = static_cast<uint16_t>(on | attribute.bit);
    off = static_cast<uint16_t>(off & ~attribute.bit);
    return;
  }
  report_unknown_attribute(name);
}

// A decimal number of digits only, at most limit; false for anything else.
bool parse_decimal(const char* text, uint32_t limit, uint32_t* value) {
  if (!*text) return false;
  uint64_t number = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    number = number * 10 + static_cast<unsigned>(*p - '0');
    // Checking after each digit keeps number within limit before the next multiplication, so 64
    // bits cannot overflow however long the text. With limit 65535, "65536" reaches 6553 * 10 + 6
    // and fails; leading zeros pass.
    if (number > limit) return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

void apply_attribute_list(const char* list, RunOptions* options) {
  const std::string text = list;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For the last item comma is npos, and substr cuts the oversized count at the end of the text.
    // After a trailing comma start equals the text's size, which substr accepts, giving an empty
    // item.
    apply_attribute(text.substr(start, comma - start), options);
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

uint16_t parse_database_version(const char* value) {
  // Left unset because parse_decimal stores a value only on success, and a failure ends the run
  // before the return.
  uint32_t number;
  if (!parse_decimal(value, UINT16_MAX, &number))
    report_fatal("Invalid -dbver value \"%s\": the version is a whole number from 0 to 65535",
                 value);
  return static_cast<uint16_t>(number);
}

uint32_t parse_modification_number(const char* value) {
  uint32_t number;
  if (!parse_decimal(value, UINT32_MAX, &number))
    report_fatal("Invalid -modnum value \"%s\": the modification number is a whole number from 0 "
                 "to 4294967295",
                 value);
  return number;
}
