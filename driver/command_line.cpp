#include "driver/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lua/lua.h"
#include "package/database_date.h"
#include "package/default_icons.h"
#include "package/resource_file.h"
#include "driver/header_options.h"
#include "package/resource_warnings.h"
#include "report/report.h"
#include "report/standard_output.h"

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
  warn_about_bitmap_id(resource.type, resource.id, value);
  PictureOption picture{PictureKind::bitmap, {}, resource.id, value + 9};
  std::memcpy(picture.type, resource.type, 4);
  run_options.pictures.push_back(picture);
}

void set_list_code(const char*) { run_options.list_code = true; }
void set_output(const char* value) { run_options.out_path = value; }
void parse_only(const char*) { run_options.write_package = false; }
void set_drop_debug(const char*) { run_options.drop_debug = true; }
void set_library(const char*) { run_options.build_library = true; }
void set_no_title(const char*) { run_options.hide_title = true; }
void set_db_name(const char* value) { run_options.db_name = value; }
void set_creator(const char* value) { run_options.creator_code = value; }
void set_version(const char* value) { run_options.version_text = value; }
void add_large_icon(const char* path) { add_icon(PictureKind::large_icon, LARGE_ICON_ID, path); }
void add_small_icon(const char* path) { add_icon(PictureKind::small_icon, SMALL_ICON_ID, path); }
void add_resources(const char* path) { run_options.resource_paths.push_back(path); }
void describe_databases(const char*) { run_options.describe_databases = true; }
void set_attributes(const char* value) { apply_attribute_list(value, &run_options); }
void set_database_version(const char* value) {
  run_options.database_version = parse_database_version(value);
}
void set_modification_number(const char* value) {
  run_options.modification_number = parse_modification_number(value);
}
void set_category(const char* value) { run_options.launcher_category = value; }
void set_extract_folder(const char* value) { run_options.extract_folder = value; }
void set_run_program(const char*) { run_options.run_program = true; }

// The options that only shape a database, which -run does not write.
bool shapes_database(const char* word) {
  for (const char* option : {"-o", "-name", "-cid", "-ver", "-lib", "-nt", "-icon", "-smallicon",
                             "-bitmap", "-res", "-attr", "-dbver", "-modnum", "-category"})
    if (std::strcmp(word, option) == 0) return true;
  return false;
}
void set_warnings_are_errors(const char*) { run_options.warnings_are_errors = true; }

// How an option word takes the word after it.
enum class Value {
  none,
  text,  // a name or a text, which a source or resource file's name is probably not
  file,  // a file or folder the option reads, whatever its name
};

// One option word: what it does, and what the next word is to it.
struct OptionWord {
  const char* word;
  Value value;
  void (*apply)(const char* value);
};

// Every option but "--" and "-v", which steer the reading itself. A new
// option joins here, and with it the warnings about option words misplaced.
constexpr OptionWord OPTION_WORDS[] = {
    {"-l", Value::none, set_list_code},
    {"-o", Value::text, set_output},
    {"-p", Value::none, parse_only},
    {"-s", Value::none, set_drop_debug},
    {"-lib", Value::none, set_library},
    {"-nt", Value::none, set_no_title},
    {"-name", Value::text, set_db_name},
    {"-cid", Value::text, set_creator},
    {"-ver", Value::text, set_version},
    {"-icon", Value::file, add_large_icon},
    {"-smallicon", Value::file, add_small_icon},
    {"-bitmap", Value::file, add_bitmap},
    {"-res", Value::file, add_resources},
    {"-info", Value::none, describe_databases},
    {"-attr", Value::text, set_attributes},
    {"-dbver", Value::text, set_database_version},
    {"-modnum", Value::text, set_modification_number},
    {"-category", Value::text, set_category},
    {"-extract", Value::text, set_extract_folder},
    {"-run", Value::none, set_run_program},
    {"-Werror", Value::none, set_warnings_are_errors},
};

const OptionWord* find_option(const char* word) {
  for (const OptionWord& option : OPTION_WORDS)
    if (std::strcmp(word, option.word) == 0) return &option;
  return nullptr;
}

// The "needs argument" message of a valued option.
std::string missing_value_message(const char* word) {
  return std::string("`") + word + "' needs argument";
}

// A value that is probably the next option or a name, taken because the
// value before it was left out.
void warn_about_value(const OptionWord& option, const char* value) {
  if (is_option_word(value))
    report_warning("\"%s\" is taken as the value of \"%s\", not as an option: did \"%s\" "
                   "lose its value?",
                   value, option.word, option.word);
  else if (option.value == Value::text && is_lua_source(value))
    report_warning("\"%s\" is taken as the value of \"%s\", so it is not compiled: did \"%s\" "
                   "lose its value?",
                   value, option.word, option.word);
  else if (option.value == Value::text && names_resource_file(value))
    report_warning("\"%s\" is taken as the value of \"%s\", so it is not read as a resource "
                   "file: did \"%s\" lose its value?",
                   value, option.word, option.word);
}

// The valued option read last, when nothing but its value came after it.
const char* valued_option_last = nullptr;
bool double_dash_read = false;

}  // namespace

const char* valued_option_before_names() { return valued_option_last; }
bool options_ended_by_double_dash() { return double_dash_read; }

bool is_option_word(const char* word) {
  return std::strcmp(word, "--") == 0 || std::strcmp(word, "-v") == 0 || find_option(word);
}

void set_tool_name(int argc, char** argv) {
  if (argc > 0 && argv[0] && argv[0][0] != '\0') tool_name = argv[0];
}

int parse_options(int argc, char** argv) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* word = argv[i];
    valued_option_last = nullptr;
    if (std::strcmp(word, "--") == 0) {
      double_dash_read = true;
      ++i;
      break;
    }
    if (std::strcmp(word, "-v") == 0) {
      print_version();
      if (argc == 2) {
        warn_about_unused_date_setting();
        close_standard_output("the version lines");
        std::exit(0);
      }
      continue;
    }
    const OptionWord* option = find_option(word);
    if (!option) report_usage("unrecognized option `%s'", word);
    if (shapes_database(option->word)) run_options.database_options.push_back(option->word);
    if (option->value == Value::none) {
      option->apply(nullptr);
      continue;
    }
    const char* value = option_value(argc, argv, i++, missing_value_message(option->word).c_str());
    warn_about_value(*option, value);
    option->apply(value);
    // A value that is itself an option word was warned about as such; the
    // names after it owe nothing to the value.
    valued_option_last = is_option_word(value) ? nullptr : option->word;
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
