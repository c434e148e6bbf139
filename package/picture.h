// A picture in memory, as read from a PNG file: 8-bit red, green, blue and
// alpha per pixel, rows top-down. Also the halving that makes the
// standard-density picture from a double-density one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A pixel whose alpha is below this is transparent.
constexpr unsigned PICTURE_OPAQUE_ALPHA = 128;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes

  const uint8_t* pixel(int x, int y) const {
    return rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
  }
  bool opaque(int x, int y) const { return pixel(x, y)[3] >= PICTURE_OPAQUE_ALPHA; }
};

// Each 2x2 block of dense (even width and height) becomes one pixel: alpha
// is the blocks' mean, colour the alpha-weighted mean (so that a transparent
// pixel's colour does not bleed into its neighbours), both rounded to nearest.
Picture halve_picture(const Picture& dense);
