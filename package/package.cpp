// Placeholder until the packaging step lands: refuses to write anything.
#include "package.h"

#include "../driver/report.h"

void build_package(const RunOptions&, const NameList&, unsigned char*, size_t) {
  report_fatal("Can not create PRC");
}
