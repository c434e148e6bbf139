// The user's resource files, named TTTTHHHH.bin: type, hexadecimal id, ".bin".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "prc/input_file.h"

// The most one resource holds; a longer resource file is refused.
constexpr size_t RESOURCE_FILE_MAX_SIZE = 65536;

struct ResourceName {
  char type[4];
  uint16_t id;
};

// A name that contains ".bin" anywhere is meant as a resource file.
bool names_resource_file(const char* name);
// The type and id of a valid resource-file name: exactly 12 characters, four
// letters, four hexadecimal digits, ".bin", and no reserved type. False for
// any other name.
bool parse_resource_name(const char* name, ResourceName* parsed);
// The first rule a name breaks, said in full for the line after "Invalid
// resource" (the current folder first: a folder part makes a name longer
// than 12); null for a valid name. A -res folder's entries are named without
// their folder, and held to the same rules.
const char* resource_name_rule(const char* name);
// The type and id spelt by the first eight characters of text: four letters,
// then four hexadecimal digits. False when they are not of that form (the
// type may still be a reserved one).
bool parse_type_and_id(const char* text, ResourceName* parsed);
// The types the launcher and the runtime own: "code", "LuaP", "rloc", "pref"
// and "data", compared exactly.
bool is_reserved_type(const char type[4]);
// Reads the whole file into buffer (RESOURCE_FILE_MAX_SIZE bytes) and returns
// the count; ends the run when it cannot be opened or read, is longer, or is
// not of the kinds given (prc/input_file.h).
size_t read_resource_file(const char* name, unsigned char* buffer, InputKinds kinds);
