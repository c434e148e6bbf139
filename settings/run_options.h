// The run's settings and the name list: filled once by option parsing, read
// by every later step.
#pragma once

#include <cstdint>
#include <vector>

// Which option named a picture: the icons have sizes of their own.
enum class PictureKind { large_icon, small_icon, bitmap };

// One -icon, -smallicon or -bitmap option: the resource it makes and the
// PNG file, as typed.
struct PictureOption {
  PictureKind kind;
  char type[4];
  uint16_t id;
  const char* path;
};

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
  // In command-line order.
  std::vector<PictureOption> pictures;
  // The -res folders and resource databases, in command-line order.
  std::vector<const char*> resource_paths;
  // -info: describe the databases named, compile and write nothing.
  bool describe_databases = false;
  // -run: run the program instead of packaging it.
  bool run_program = false;
  // The options given that only shape a database, in command-line order
  // (-run draws a warning for each).
  std::vector<const char*> database_options;
  // -attr: header attribute bits to set and to clear, over the defaults.
  uint16_t attributes_set = 0;
  uint16_t attributes_cleared = 0;
  // -dbver and -modnum: the header's version and modification number.
  uint16_t database_version = 0;
  uint32_t modification_number = 0;
  // -category: the launcher category's name, or null for none.
  const char* launcher_category = nullptr;
  // -extract: the folder the database's entries are written to, or null.
  const char* extract_folder = nullptr;
  // -Werror: a run that gave a warning ends with status 1, writing nothing.
  bool warnings_are_errors = false;
};

// The command-line words behind the options, in order.
struct NameList {
  char** names = nullptr;
  int count = 0;
};

extern RunOptions run_options;

// A name that contains ".lua" anywhere, in that case: compiled when it
// stands in the leading run of such names.
bool is_lua_source(const char* name);
