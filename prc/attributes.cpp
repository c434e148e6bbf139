/*
 * Spells an attribute's table name with hyphens for blanks.
 */
#include "prc/attributes.h"

std::string attribute_option_name(const DatabaseAttribute& attribute) {
  // Edits a copy, since the table's text is constant.
  std::string name = attribute.name;
  for (char& c : name)
    if (c == ' ') c = '-';
  return name;
}
