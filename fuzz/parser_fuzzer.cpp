// libFuzzer entry for the parser: any fault the shared checks report, and any
// crash or sanitizer report, ends the run with the input saved.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_listing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::stop_on_fault(fuzz::check_parser_input(data, size));
  return 0;
}
