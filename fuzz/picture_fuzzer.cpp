// libFuzzer entry for the PNG reader and the bitmap family encoder: any fault
// the shared checks report, and any crash or sanitizer report, ends the run
// with the input saved.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::stop_on_fault(fuzz::check_picture_input(data, size));
  return 0;
}
