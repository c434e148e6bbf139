// Halving averages each 2x2 block weighted by alpha, so that a transparent
// pixel lends no colour to its opaque neighbours; the alpha itself is the
// block's plain average, rounded.
#include "package/picture.h"

Picture halve_picture(const Picture& dense) {
  Picture half;
  half.width = dense.width / 2;
  half.height = dense.height / 2;
  half.rgba.resize(static_cast<size_t>(half.width) * half.height * 4);
  for (int y = 0; y < half.height; ++y) {
    for (int x = 0; x < half.width; ++x) {
      unsigned alpha = 0;
      unsigned weighted[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* p = dense.pixel(2 * x + dx, 2 * y + dy);
          alpha += p[3];
          for (int c = 0; c < 3; ++c) weighted[c] += p[c] * unsigned(p[3]);
        }
      }
      uint8_t* out = half.rgba.data() + (static_cast<size_t>(y) * half.width + x) * 4;
      // Red 200 at alpha 255 beside three clear pixels: 51000 / 255 keeps red at 200, and alpha
      // becomes 257 / 4 = 64. A wholly clear block would divide by zero, so it gets black.
      for (int c = 0; c < 3; ++c)
        out[c] = alpha ? static_cast<uint8_t>((weighted[c] + alpha / 2) / alpha) : 0;
      out[3] = static_cast<uint8_t>((alpha + 2) / 4);
    }
  }
  return half;
}
