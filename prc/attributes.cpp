#include "prc/attributes.h"

#include <iterator>

namespace {

const char* const TOOL_OWNED = "the tool sets it itself: every database it writes is a resource database";
const char* const SYSTEM_OWNED = "Palm OS sets it while the database is open";
const char* const NOT_FOR_RESOURCES = "a resource database cannot be a file stream";

}  // namespace

const DatabaseAttribute DATABASE_ATTRIBUTES[] = {
    {0x0001, "resource", TOOL_OWNED},
    {0x0002, "read-only", nullptr},
    {0x0004, "app info dirty", nullptr},
    {0x0008, "backup", nullptr},
    {0x0010, "ok to install newer", nullptr},
    {0x0020, "reset after install", nullptr},
    {0x0040, "copy prevention", nullptr},
    {0x0080, "stream", NOT_FOR_RESOURCES},
    {0x0100, "hidden", nullptr},
    {0x0200, "launchable data", nullptr},
    {0x0400, "recyclable", nullptr},
    {0x0800, "bundle", nullptr},
    {0x8000, "open", SYSTEM_OWNED},
};
const size_t DATABASE_ATTRIBUTE_COUNT = std::size(DATABASE_ATTRIBUTES);

std::string attribute_option_name(const DatabaseAttribute& attribute) {
  std::string name = attribute.name;
  for (char& c : name)
    if (c == ' ') c = '-';
  return name;
}

