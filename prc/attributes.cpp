// An attribute's option name is its display name with blanks turned into
// hyphens, so that the table holds each name once.
#include "prc/attributes.h"

std::string attribute_option_name(const DatabaseAttribute& attribute) {
  std::string name = attribute.name;
  for (char& c : name)
    if (c == ' ') c = '-';
  return name;
}
