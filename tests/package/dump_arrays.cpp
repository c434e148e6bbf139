// Prints the launcher template and default icon arrays as the packaging step
// sees them, one "type id hex" line each, so the end-to-end tests can compare
// them with the bytes in a written database.
#include <cstdio>

#include "package/default_icons.h"
#include "package/launcher_template.h"

namespace {

void print(const char* type, int id, const unsigned char* bytes, size_t size) {
  std::printf("%s %d ", type, id);
  for (size_t i = 0; i < size; ++i) std::printf("%02x", bytes[i]);
  std::printf("\n");
}

}  // namespace

int main() {
  print("code", 0, template_code0, TEMPLATE_CODE0_SIZE);
  print("code", 1, template_code1, TEMPLATE_CODE1_SIZE);
  print("data", 0, template_data0, TEMPLATE_DATA0_SIZE);
  print("pref", 0, template_pref0, TEMPLATE_PREF0_SIZE);
  print("tAIB", 1000, default_large_icon, DEFAULT_LARGE_ICON_SIZE);
  print("tAIB", 1001, default_small_icon, DEFAULT_SMALL_ICON_SIZE);
  return 0;
}
