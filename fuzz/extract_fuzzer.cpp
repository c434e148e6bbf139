// libFuzzer entry for -extract: any fault the shared check reports, and any
// crash or sanitizer report, ends the run with the input saved.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::stop_on_fault(fuzz::check_extract_input(data, size));
  return 0;
}
