// The resources made from PNG pictures (-icon, -smallicon, -bitmap): which
// pictures make which resource, their sizes, and their bitmap families.
#pragma once

#include <cstdint>
#include <vector>

#include "settings/run_options.h"

// One resource made from pictures: one at standard density, one at double
// density (a file name ending in "@2x.png"), or both.
struct PictureResource {
  PictureKind kind;
  char type[4];
  uint16_t id;
  const char* standard_path = nullptr;
  const char* dense_path = nullptr;

  // The file to name when the resource as a whole is meant.
  const char* path() const { return standard_path ? standard_path : dense_path; }
};

// Whether a picture file is the double-density one: its name ends in "@2x.png".
bool is_double_density_path(const char* path);

// The options grouped by resource, in the order each resource is first
// named. Ends the run when one resource is given twice at one density, or
// by two different options.
std::vector<PictureResource> group_picture_options(const std::vector<PictureOption>& options);

// Reads the resource's pictures and returns its bitmap family. Ends the run
// when a file cannot be read or is no whole PNG, when a picture has a size
// its option does not take, or when the family does not fit in a resource.
std::vector<uint8_t> make_picture_family(const PictureResource& resource);
