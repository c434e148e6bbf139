#include "package/resource_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "driver/report.h"

namespace {

constexpr size_t NAME_LENGTH = 12;
// Types the launcher and the runtime own; a user file must not add to them.
const char* const RESERVED_TYPES[] = {"code", "LuaP", "rloc", "pref", "data"};

// The classes of the "C" locale, whatever locale the process is in.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool names_resource_file(const char* name) { return std::strstr(name, ".bin") != nullptr; }

bool parse_resource_name(const char* name, ResourceName* parsed) {
  if (std::strlen(name) != NAME_LENGTH || std::strcmp(name + 8, ".bin") != 0) return false;
  for (int i = 0; i < 4; ++i)
    if (!is_letter(name[i])) return false;
  unsigned id = 0;
  for (int i = 4; i < 8; ++i) {
    const int digit = hex_value(name[i]);
    if (digit < 0) return false;
    id = id * 16 + static_cast<unsigned>(digit);
  }
  for (const char* reserved : RESERVED_TYPES)
    if (std::memcmp(name, reserved, 4) == 0) return false;
  std::memcpy(parsed->type, name, 4);
  parsed->id = static_cast<uint16_t>(id);
  return true;
}

size_t read_resource_file(const char* name, unsigned char* buffer) {
  const int fd = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) report_fatal("Can not open resource \"%s\"", name);
  const ssize_t size = ::read(fd, buffer, RESOURCE_FILE_MAX_SIZE);
  if (size < 0) report_fatal("Can not read resource \"%s\"", name);
  ::close(fd);
  return static_cast<size_t>(size);
}
