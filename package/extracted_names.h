// The file names -extract gives a database's entries, and their reading
// back: TTTTHHHH.bin for a resource (lower-case hexadecimal id, as resource
// compilers write them) and record-NNNN.bin for a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "package/resource_file.h"

// A type byte that no file name may hold (a "/", a control character, a NUL)
// and "%" itself are written as %HH, so that every type has a name of its
// own; escaped tells whether any byte was.
std::string resource_file_name(const char type[4], uint16_t id, bool* escaped);
// The record at index in the list, from 0, in four decimal digits or more.
std::string record_file_name(size_t index);
// The type and id of a name exactly as resource_file_name writes it, any
// type at all; false for any other name.
bool parse_extracted_name(const std::string& name, ResourceName* parsed);
