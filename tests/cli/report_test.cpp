// The lines of the error routines as they reach standard error: control
// characters shown as \ooo (warnings too, which no end-to-end case makes
// yet), and a message longer than the routines' own buffer printed whole.
#include <gtest/gtest.h>

#include <string>

#include "driver/report.h"

namespace {

std::string warning_line(const char* name) {
  testing::internal::CaptureStderr();
  report_warning("resource \"%s\" is odd", name);
  return testing::internal::GetCapturedStderr();
}

TEST(Report, WarningShowsControlCharactersAsOctal) {
  struct Row {
    const char* name;
    const char* shown;
  };
  const Row rows[] = {
      {"plain.bin", "plain.bin"},
      {"two\nlines", "two\\012lines"},
      {"\x1b[2J\x7f", "\\033[2J\\177"},
      {"\x01\x1f tab\t", "\\001\\037 tab\\011"},
      {"caf\xc3\xa9 back\\slash %s", "caf\xc3\xa9 back\\slash %s"},  // every other byte as typed
  };
  for (const Row& row : rows)
    EXPECT_EQ(warning_line(row.name),
              std::string("drel2c: warning: resource \"") + row.shown + "\" is odd\n")
        << row.name;
}

TEST(Report, LongMessageIsWhole) {
  std::string name(5000, 'n');
  name[4000] = '\n';
  std::string shown = name.substr(0, 4000) + "\\012" + name.substr(4001);
  EXPECT_EQ(warning_line(name.c_str()),
            "drel2c: warning: resource \"" + shown + "\" is odd\n");
}

TEST(Report, FatalLineEndsTheRun) {
  EXPECT_EXIT(report_fatal("Invalid resource \"%s\"", "x\ny"), testing::ExitedWithCode(1),
              "^drel2c: Invalid resource \"x.012y\"\n$");
}

}  // namespace
