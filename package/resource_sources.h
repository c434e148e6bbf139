// Resources made by other tools (-res PATH): every TTTTHHHH.bin file of a
// folder, or every resource of a Palm resource database (a .ro or .prc file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package/resource_file.h"
#include "package/resource_warnings.h"

// Receives one resource: its type and id, its bytes (maybe none: an empty
// file or entry) and its origin: the folder entry's path as the user would
// type it, or the database's path.
using ImportedResourceVisitor =
    std::function<void(const ResourceName& resource, const unsigned char* data, size_t size,
                       const ResourceOrigin& origin)>;

// Hands every resource of the -res source at path to visit, in order: a
// folder's entries in byte order of their names (or in the order its list
// of resources gives, package/resource_order.h, where a listed name may
// spell any type as -extract does), a database's resources in its own
// order. Other folder entries and sub-folders are skipped with a
// warning, given through tally. Ends the run when the source cannot be read, when a folder entry
// has a name with ".bin" that breaks the rules on resource-file names, when
// a database is damaged or a record database, and when a resource is of a
// reserved type, is tver 1 (the version is the tool's own) or is longer
// than a resource holds.
void visit_resource_source(const char* path, WarningTally& tally,
                           const ImportedResourceVisitor& visit);

// The paths (as visit_resource_source names them) of the entries that the
// -res folder at path gives as resource files, and of its order list, in
// byte order; none when
// path is no folder or cannot be read (visit_resource_source then says why).
std::vector<std::string> resource_folder_files(const char* path);
