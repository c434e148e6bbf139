// The order of a folder's resources, as -extract keeps it: a file in the
// folder that lists its resource files' names, one a line, in the order of
// the database they came from. -res takes a folder's files in that order.
#pragma once

#include <string>
#include <vector>

// The list's name inside the folder.
constexpr const char* RESOURCE_ORDER_FILE = "resource-order.txt";

struct FolderEntry {
  std::string name;
  // Named by the list: a file -extract wrote, whose name may spell any type
  // (package/extracted_names.h).
  bool listed;
};

// names (a folder's entries, in byte order) reordered by the folder's list,
// when it has one: the names it lists, in its order, then the others in
// byte order. A listed name the folder no longer holds is passed over (its
// file may have been removed on purpose). The list itself is left out.
// folder ends with "/". Ends the run when the list cannot be read.
std::vector<FolderEntry> order_folder_entries(const std::string& folder,
                                              const std::vector<std::string>& names);
