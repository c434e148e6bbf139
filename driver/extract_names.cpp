/*
 * Turns a type and id, or a record's index, into a file name. Type "a/b%" with id 0x03E8 gives
 * "a%2fb%2503e8.bin", and the slash alone sets escaped.
 */
#include "driver/extract_names.h"

#include <cstdio>

namespace {

bool needs_escape(unsigned char c) { return c == '/' || c == '%' || c < 0x20 || c == 0x7F; }

}  // namespace

std::string resource_file_name(const char type[4], uint16_t id, bool* escaped) {
  std::string name;
  *escaped = false;
  for (int i = 0; i < 4; ++i) {
    // As a signed char, a byte from 0x80 up would compare below 0x20 and be escaped.
    const unsigned char c = static_cast<unsigned char>(type[i]);
    if (!needs_escape(c)) {
      name += static_cast<char>(c);
      continue;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02x", unsigned(c));
    name += hex;
    // "%" alone is escaped only to keep names apart; it is no fault of the type.
    if (c != '%') *escaped = true;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04x.bin", unsigned(id));
  return name + digits;
}

std::string record_file_name(size_t index) {
  char name[40];
  std::snprintf(name, sizeof name, "record-%04zu.bin", index);
  return name;
}
