// Writes the committed template_code1 bytes to a file, so that the launcher
// tests check exactly what the packager embeds.
#include <cstdio>

#include "package/launcher_template.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump_code1 OUTPUT\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  bool written = std::fwrite(template_code1, 1, TEMPLATE_CODE1_SIZE, out) == TEMPLATE_CODE1_SIZE;
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "dump_code1: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
