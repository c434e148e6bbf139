// -extract: every entry of a Palm database written out as a file of its own,
// so that -res takes the resources back. All or nothing: no file there is
// replaced, and a run that fails leaves the folder as it was.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes each entry of the database whose file bytes are given (read from
// path, which messages name) into folder, created with its missing parents
// when it does not exist: a resource as TTTTHHHH.bin (see
// package/extracted_names.h), with a list of their order (package/
// resource_order.h), a record as record-NNNN.bin. Ends the run, after
// removing whatever it made, on a damaged database, a file that exists
// already, two entries that would share a name, or a failed write.
void extract_database(const char* path, const uint8_t* bytes, size_t size, const char* folder);

// Reads the database file at path and extracts it into folder, with -info's
// messages for a file that cannot be read or is no database.
void extract_database_file(const char* path, const char* folder);
