// The Palm OS database attributes by name: the one table that -info prints
// from and -attr reads, with the reason a bit is not the user's to set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct DatabaseAttribute {
  uint16_t bit;
  // As -info prints it; -attr spells each blank as a hyphen.
  const char* name;
  // Why -attr refuses it, or null for a bit the user may set or clear.
  const char* not_settable;
};

extern const DatabaseAttribute DATABASE_ATTRIBUTES[];
extern const size_t DATABASE_ATTRIBUTE_COUNT;
// The bits of the table; the others Palm OS reserves.
constexpr uint16_t NAMED_ATTRIBUTE_BITS = 0x8FFF;

// The name as -attr takes it: "copy prevention" is "copy-prevention".
std::string attribute_option_name(const DatabaseAttribute& attribute);
