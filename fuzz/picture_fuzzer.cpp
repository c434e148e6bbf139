// libFuzzer entry for the PNG reader and the bitmap family encoder: any fault
// the shared checks report, and any crash or sanitizer report, ends the run
// with the input saved.
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = fuzz::check_picture_input(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fault: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
