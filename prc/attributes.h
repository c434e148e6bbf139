// The Palm OS database attributes by name: the one table that -info prints
// from and -attr reads, with the reason a bit is not the user's to set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

struct DatabaseAttribute {
  uint16_t bit;
  // As -info prints it; -attr spells each blank as a hyphen.
  const char* name;
  // Why -attr refuses it, or null for a bit the user may set or clear.
  const char* not_settable;
};

inline constexpr const char* ATTRIBUTE_OF_THE_TOOL =
    "the tool sets it itself: every database it writes is a resource database";
inline constexpr const char* ATTRIBUTE_OF_PALM_OS = "Palm OS sets it while the database is open";
inline constexpr const char* ATTRIBUTE_NOT_FOR_RESOURCES =
    "a resource database cannot be a file stream";

inline constexpr DatabaseAttribute DATABASE_ATTRIBUTES[] = {
    {0x0001, "resource", ATTRIBUTE_OF_THE_TOOL},
    {0x0002, "read-only", nullptr},
    {0x0004, "app info dirty", nullptr},
    {0x0008, "backup", nullptr},
    {0x0010, "ok to install newer", nullptr},
    {0x0020, "reset after install", nullptr},
    {0x0040, "copy prevention", nullptr},
    {0x0080, "stream", ATTRIBUTE_NOT_FOR_RESOURCES},
    {0x0100, "hidden", nullptr},
    {0x0200, "launchable data", nullptr},
    {0x0400, "recyclable", nullptr},
    {0x0800, "bundle", nullptr},
    {0x8000, "open", ATTRIBUTE_OF_PALM_OS},
};
inline constexpr size_t DATABASE_ATTRIBUTE_COUNT = std::size(DATABASE_ATTRIBUTES);

// The bits of the table; the others Palm OS reserves.
constexpr uint16_t named_attribute_bits() {
  unsigned bits = 0;
  for (const DatabaseAttribute& attribute : DATABASE_ATTRIBUTES) bits |= attribute.bit;
  return static_cast<uint16_t>(bits);
}
inline constexpr uint16_t NAMED_ATTRIBUTE_BITS = named_attribute_bits();

// The name as -attr takes it: "copy prevention" is "copy-prevention".
std::string attribute_option_name(const DatabaseAttribute& attribute);
