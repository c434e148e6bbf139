// Reading a PNG file into a Picture, through libpng: every colour type and
// bit depth, interlaced or not, with tRNS transparency. Sixteen-bit samples
// are rounded to eight bits; colours are taken as stored (no gamma).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "package/picture.h"

enum class PngStatus {
  ok,
  read_failed,  // the file itself could not be read (errno in detail)
  not_png,      // it does not begin with the PNG signature
  truncated,    // it ends before the picture does
  damaged,      // libpng refused it (its message in detail)
  too_large,    // more than max_pixels pixels (the size is in picture)
  out_of_memory,
};

// Sees the picture's size (its width and height, no pixels yet) before any
// row is decoded; it may end the run.
using SizeCheck = std::function<void(const Picture& sized)>;

// Reads file from its current position, no further than the last row
// needs. On ok, picture holds the pixels; on too_large, only its width and
// height, and no pixel data is decoded.
PngStatus read_png_picture(std::FILE* file, size_t max_pixels, Picture* picture,
                           std::string* detail, const SizeCheck& check_size = {});
