// The file names -extract gives a database's entries: TTTTHHHH.bin for a
// resource (lower-case hexadecimal id, as resource compilers write them, so
// that -res takes the folder back) and record-NNNN.bin for a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A type byte that no file name may hold (a "/", a control character, a NUL)
// and "%" itself are written as %HH, so that every type has a name of its
// own; escaped tells whether any byte was.
std::string resource_file_name(const char type[4], uint16_t id, bool* escaped);
// The record at index in the list, from 0, in four decimal digits or more.
std::string record_file_name(size_t index);
