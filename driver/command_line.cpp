#include "driver/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lua/lua.h"
#include "driver/report.h"

namespace {

void print_version() {
  std::printf("drel2c %s  Copyright (C) 2026 the drel2c developers\n", DREL2C_VERSION);
  std::printf("%s  %s\n", LUA_VERSION, LUA_COPYRIGHT);
}

// The value of a valued option at argv[i], or the usage error for it.
const char* option_value(int argc, char** argv, int i, const char* message) {
  if (i + 1 >= argc || argv[i + 1][0] == '\0') report_usage(message);
  return argv[i + 1];
}

}  // namespace

void set_tool_name(int argc, char** argv) {
  if (argc > 0 && argv[0] && argv[0][0] != '\0') tool_name = argv[0];
}

int parse_options(int argc, char** argv) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* word = argv[i];
    auto is = [word](const char* option) { return std::strcmp(word, option) == 0; };
    if (is("--")) {
      ++i;
      break;
    } else if (is("-l")) {
      run_options.list_code = true;
    } else if (is("-o")) {
      run_options.out_path = option_value(argc, argv, i++, "`-o' needs argument");
    } else if (is("-p")) {
      run_options.write_package = false;
    } else if (is("-s")) {
      run_options.drop_debug = true;
    } else if (is("-v")) {
      print_version();
      if (argc == 2) {
        std::fflush(stdout);
        std::exit(0);
      }
    } else if (is("-lib")) {
      run_options.build_library = true;
    } else if (is("-nt")) {
      run_options.hide_title = true;
    } else if (is("-name")) {
      run_options.db_name = option_value(argc, argv, i++, "`-name' needs argument");
    } else if (is("-cid")) {
      run_options.creator_code = option_value(argc, argv, i++, "`-cid' needs argument");
    } else if (is("-ver")) {
      run_options.version_text = option_value(argc, argv, i++, "`-ver' needs argument");
    } else {
      report_usage("unrecognized option `%s'", word);
    }
  }
  return i;
}

NameList settle_names(int argc, char** argv, int first) {
  NameList names;
  if (first < argc) {
    names.names = argv + first;
    names.count = argc - first;
    return names;
  }
  if (run_options.list_code || !run_options.write_package) {
    run_options.write_package = false;
    return names;
  }
  report_usage("no input files given");
}
