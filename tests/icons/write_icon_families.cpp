// Writes the two default icon families as files, so that outside readers of the
// Palm bitmap format can decode them: DIR/default_large_icon.bin and
// DIR/default_small_icon.bin.
#include "package/default_icons.h"

#include <cstdio>
#include <string>

namespace {

bool write_file(const std::string& path, const unsigned char* bytes, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_icon_families DIR\n");
    return 1;
  }
  std::string dir = argv[1];
  if (!write_file(dir + "/default_large_icon.bin", default_large_icon, sizeof default_large_icon) ||
      !write_file(dir + "/default_small_icon.bin", default_small_icon, sizeof default_small_icon)) {
    std::fprintf(stderr, "write_icon_families: can not write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
