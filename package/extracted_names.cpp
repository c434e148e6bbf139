/*
 * Turns a resource's type and id, or a record's index, into a file name, and reads resource names
 * back. Reading decodes a name loosely, then writes it afresh and compares, so the writer alone
 * defines which spellings are accepted.
 */
#include "package/extracted_names.h"

#include <cstdio>
#include <cstring>

namespace {

bool needs_escape(unsigned char c) { return c == '/' || c == '%' || c < 0x20 || c == 0x7F; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two lower-case hexadecimal digits at text, or -1.
int hex_byte(const char* text) {
  const int high = hex_digit(text[0]);
  const int low = high < 0 ? -1 : hex_digit(text[1]);
  return low < 0 ? -1 : high * 16 + low;
}

}  // namespace

std::string resource_file_name(const char type[4], uint16_t id, bool* escaped) {
  std::string name;
  *escaped = false;
  for (int i = 0; i < 4; ++i) {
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
  // Four digits are a minimum: index 12 gives record-0012.bin, 10000 gives record-10000.bin.
  std::snprintf(name, sizeof name, "record-%04zu.bin", index);
  return name;
}

bool parse_extracted_name(const std::string& name, ResourceName* parsed) {
  ResourceName read{};
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= name.size()) return false;
    int byte = static_cast<unsigned char>(name[at]);
    // A "%" with fewer than two characters after it is taken as a plain byte; such a name then
    // runs out of id digits.
    if (byte == '%' && at + 2 < name.size()) {
      byte = hex_byte(name.c_str() + at + 1);
      if (byte < 0) return false;
      at += 3;
    } else {
      at += 1;
    }
    read.type[i] = static_cast<char>(byte);
  }
  unsigned id = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = at + i < name.size() ? hex_digit(name[at + i]) : -1;
    if (digit < 0) return false;
    id = id * 16 + static_cast<unsigned>(digit);
  }
  read.id = static_cast<uint16_t>(id);
  // Only the one spelling: each byte escaped exactly when it must be.
  bool escaped;
  // This also checks the ".bin" ending and the length, which nothing above does. "%41BCD0001.bin"
  // reads as type ABCD, id 1, is rewritten as "ABCD0001.bin" and so is refused.
  if (resource_file_name(read.type, read.id, &escaped) != name) return false;
  *parsed = read;
  return true;
}
