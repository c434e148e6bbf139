// The user's resource files, named TTTTHHHH.bin: type, hexadecimal id, ".bin".
#pragma once

#include <cstddef>
#include <cstdint>

// The most a resource file contributes; the rest of a longer file is ignored.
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
// Reads the file with one read of at most RESOURCE_FILE_MAX_SIZE bytes into
// buffer and returns the count; ends the run when it cannot be opened or read.
size_t read_resource_file(const char* name, unsigned char* buffer);
