// libFuzzer entry for the reader of any bitmap family: any fault
// the shared checks report, and any crash or sanitizer report, ends the run
// with the input saved.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::stop_on_fault(fuzz::check_bitmap_input(data, size));
  return 0;
}
