// Advice on a resource the user supplies, from a resource file or any other
// source of whole resources: one warning line for what is probably a slip.
// The resource is added (or, empty, left out) as before; nothing here
// changes the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The kinds of warning a run may give again and again, one per resource or
// folder entry.
enum class RepeatedWarning { empty_resource, not_a_family, ignored_entry, folder_entry };

// The warnings of one packaging run, at most a few lines of each kind: a
// database of thousands of empty resources gives those few lines and, at
// the end, one that counts the rest.
class WarningTally {
 public:
  // Prints the warning, or, after a few of its kind, only counts it.
  void warn(RepeatedWarning kind, const std::string& message);
  // For each kind with warnings held back, one line with their count (or
  // the one held back itself).
  void finish();

 private:
  static constexpr size_t KINDS = 4;
  static constexpr size_t SHOWN = 3;
  size_t given_[KINDS] = {};
  std::string first_held_back_[KINDS];
};

// Where a resource came from: a file (a resource file, or a -res folder's
// file), whose name gives the type and id, or a resource of a -res database.
struct ResourceOrigin {
  const char* path;  // as the user gave it
  bool in_database;
};

// Warns when the resource is empty (it adds nothing), when it is a "tAIB"
// file whose id was probably typed in decimal (1000 or 1001 read as
// hexadecimal; never for a resource of a database, whose id is a number),
// and when a "tAIB" or "Tbmp" is not a bitmap family. A resource of a
// database is named by its type and id as well.
void warn_about_resource(WarningTally& tally, const char type[4], uint16_t id,
                         const unsigned char* bytes, size_t size, const ResourceOrigin& origin);
// Warns when -bitmap's value (TTTTHHHH=FILE) gives a "tAIB" whose id was
// probably typed in decimal.
void warn_about_bitmap_id(const char type[4], uint16_t id, const char* value);
