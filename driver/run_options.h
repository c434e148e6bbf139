// The run's settings and the name list: filled once by option parsing, read
// by every later step.
#pragma once

struct RunOptions {
  bool list_code = false;
  bool write_package = true;
  bool drop_debug = false;
  bool build_library = false;
  bool hide_title = false;
  const char* out_path = "DrelApp.prc";
  const char* db_name = "DrelApp";
  const char* creator_code = "DrAp";
  const char* version_text = "1.0";
};

// The command-line words behind the options, in order.
struct NameList {
  char** names = nullptr;
  int count = 0;
};

extern RunOptions run_options;
