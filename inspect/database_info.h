// -info: what a Palm database holds, on standard output. One line for each
// header field, then one for each resource (with the members of a bitmap
// family, the text of a version and the header of a chunk on lines of their
// own below it) or for each record. Any database, not only ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Describes the database whose file bytes are given, naming it by path; with
// list_code, the listing of LuaP 1 follows, as -l prints it. Returns "", or
// what is wrong with the bytes and where (nothing is printed then). Memory
// that runs out raises std::bad_alloc.
std::string describe_database(const char* path, const uint8_t* bytes, size_t size, bool list_code);

// The end of a run on a database file that cannot be read, and on one that
// is no database: the messages of -info, also for -extract.
[[noreturn]] void report_unreadable_database(const char* path, const std::string& reason);
[[noreturn]] void report_not_a_database(const char* path, const std::string& fault);

// Describes each named database in turn, a blank line between two. Ends the
// run when one cannot be read or is no database.
void describe_database_files(char* const* paths, int count, bool list_code);
