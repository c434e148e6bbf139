// Resources made by other tools (-res PATH): every TTTTHHHH.bin file of a
// folder, or every resource of a Palm resource database (a .ro or .prc file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "package/resource_file.h"

// Receives one resource: its type and id, its bytes (maybe none: an empty
// file or entry) and its source as messages name it (the folder entry's path
// as the user would type it, or the database's path).
using ImportedResourceVisitor = std::function<void(
    const ResourceName& resource, const unsigned char* data, size_t size, const char* source)>;

// Hands every resource of the -res source at path to visit, in order: a
// folder's entries in byte order of their names (or in the order its list
// of resources gives, package/resource_order.h, where a listed name may
// spell any type as -extract does), a database's resources in its own order. Other folder entries and sub-folders are skipped with a
// warning. Ends the run when the source cannot be read, when a folder entry
// has a name with ".bin" that breaks the rules on resource-file names, when
// a database is damaged or a record database, and when a resource is of a
// reserved type, is tver 1 (the version is the tool's own) or is longer
// than a resource holds.
void visit_resource_source(const char* path, const ImportedResourceVisitor& visit);
