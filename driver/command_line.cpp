#include "driver/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lua/lua.h"
#include "package/default_icons.h"
#include "package/resource_file.h"
#include "driver/report.h"
#include "driver/standard_output.h"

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

void add_icon(PictureKind kind, uint16_t id, const char* path) {
  PictureOption picture{kind, {'t', 'A', 'I', 'B'}, id, path};
  run_options.pictures.push_back(picture);
}

// TTTTHHHH=FILE: the type and id by the rules for resource-file names.
void add_bitmap(const char* value) {
  ResourceName resource;
  if (std::strlen(value) < 10 || value[8] != '=' || !parse_type_and_id(value, &resource))
    report_fatal("Invalid -bitmap value \"%s\": it must be TTTTHHHH=FILE, with four letters of "
                 "type and four hexadecimal digits of id",
                 value);
  if (is_reserved_type(resource.type))
    report_fatal("Invalid -bitmap value \"%s\": the type \"%.4s\" is reserved", value,
                 resource.type);
  PictureOption picture{PictureKind::bitmap, {}, resource.id, value + 9};
  std::memcpy(picture.type, resource.type, 4);
  run_options.pictures.push_back(picture);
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
        close_standard_output("the version lines");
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
    } else if (is("-icon")) {
      add_icon(PictureKind::large_icon, LARGE_ICON_ID,
               option_value(argc, argv, i++, "`-icon' needs argument"));
    } else if (is("-smallicon")) {
      add_icon(PictureKind::small_icon, SMALL_ICON_ID,
               option_value(argc, argv, i++, "`-smallicon' needs argument"));
    } else if (is("-bitmap")) {
      add_bitmap(option_value(argc, argv, i++, "`-bitmap' needs argument"));
    } else if (is("-res")) {
      run_options.resource_paths.push_back(
          option_value(argc, argv, i++, "`-res' needs argument"));
    } else if (is("-info")) {
      run_options.describe_databases = true;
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
