// A name is checked rule by rule (no folder part, twelve characters, four
// letters, four hexadecimal digits in the C locale's classes, ".bin", no
// reserved type), so that a refusal names the rule it breaks. The file is
// read into the caller's buffer to its end, in as many pieces as a pipe
// hands over, with one byte past the limit to tell a file too long.
#include "package/resource_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "prc/four_char_code.h"
#include "report/report.h"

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

bool parse_type_and_id(const char* text, ResourceName* parsed) {
  for (int i = 0; i < 4; ++i)
    if (!is_letter(text[i])) return false;
  unsigned id = 0;
  for (int i = 4; i < 8; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return false;
    id = id * 16 + static_cast<unsigned>(digit);
  }
  std::memcpy(parsed->type, text, 4);
  parsed->id = static_cast<uint16_t>(id);
  return true;
}

bool is_reserved_type(const char type[4]) {
  for (const char* reserved : RESERVED_TYPES)
    if (same_code(type, reserved)) return true;
  return false;
}

bool parse_resource_name(const char* name, ResourceName* parsed) {
  if (resource_name_rule(name)) return false;
  parse_type_and_id(name, parsed);
  return true;
}

const char* resource_name_rule(const char* name) {
  if (std::strchr(name, '/'))
    return "a resource file lies in the current folder, so its name has no folder part: it has "
           "the form TTTTHHHH.bin";
  if (std::strlen(name) != NAME_LENGTH)
    return "a resource file's name has the form TTTTHHHH.bin, exactly 12 characters";
  if (std::strcmp(name + 8, ".bin") != 0)
    return "a resource file's name has the form TTTTHHHH.bin: \".bin\" comes after the eight "
           "characters of type and id";
  for (int i = 0; i < 4; ++i)
    if (!is_letter(name[i]))
      return "the type, the first four characters of a resource file's name, is four letters "
             "(A to Z, a to z)";
  for (int i = 4; i < 8; ++i)
    if (hex_value(name[i]) < 0)
      return "the id, characters 5 to 8 of a resource file's name, is four hexadecimal digits "
             "(0 to 9, A to F, a to f)";
  if (is_reserved_type(name))
    return "the types code, LuaP, rloc, pref and data are reserved for the launcher and the "
           "runtime";
  return nullptr;
}

size_t read_resource_file(const char* name, unsigned char* buffer, InputKinds kinds) {
  const OpenedInput input = open_input(name, kinds);
  if (!input.opened) report_fatal("Can not open resource \"%s\": %s", name, input.fault.c_str());
  if (input.fd < 0) report_fatal("Can not read resource \"%s\": %s", name, input.fault.c_str());
  const int fd = input.fd;
  // A pipe or a slow file hands its bytes over in pieces: read to the end.
  // One byte past the limit tells a file that is too long from one that
  // fills a resource exactly.
  size_t size = 0;
  unsigned char beyond;
  for (;;) {
    const bool full = size == RESOURCE_FILE_MAX_SIZE;
    const ssize_t got =
        full ? ::read(fd, &beyond, 1) : ::read(fd, buffer + size, RESOURCE_FILE_MAX_SIZE - size);
    if (got < 0 && errno == EINTR) continue;
    // Closed before a failure is reported: a harness outlives the run.
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      report_fatal("Can not read resource \"%s\": %s", name, std::strerror(error));
    }
    if (got == 0) break;
    if (full) {
      ::close(fd);
      report_fatal("Resource file \"%s\" is longer than %zu bytes, the most a resource holds", name,
                   RESOURCE_FILE_MAX_SIZE);
    }
    size += static_cast<size_t>(got);
  }
  ::close(fd);
  return size;
}
