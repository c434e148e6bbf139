// The entry point: the run's steps in their fixed order.
#include <new>

#include "package/package.h"
#include "driver/chunk.h"
#include "driver/command_line.h"
#include "inspect/database_extract.h"
#include "inspect/database_info.h"
#include "listing/listing.h"
#include "driver/name_warnings.h"
#include "driver/program_stack.h"
#include "report/report.h"
#include "driver/run_mode.h"
#include "report/standard_output.h"
#include "lua/load.h"
#include "package/database_date.h"
#include "package/run_inputs.h"

namespace {

// A fresh Lua state; a run without the memory for one ends here.
lua_State* open_state() {
  lua_State* L = lua_open();
  if (!L) report_fatal("cannot create the Lua state: not enough memory");
  return L;
}

// The sources compiled into the one main function, listed with -l. What
// went to standard output so far (the listing, or else `before`) is flushed:
// a listing that did not arrive must not be followed by a database or the
// program's output, and either goes after the listing.
Proto* compile_main_function(lua_State* L, const NameList& names, const char* before) {
  const int file_count = compile_sources(L, names);
  Proto* main_function = build_main_function(L, file_count);
  if (run_options.list_code) list_function(main_function);
  flush_standard_output(run_options.list_code ? "the listing" : before);
  return main_function;
}

// The steps between lua_open and lua_close.
void compile_and_package(lua_State* L, const NameList& names) {
  // Memory the library cannot get outside its own protected calls (for the
  // message of a failed compile, the combined main function, the stripping)
  // ends the run through main's handler, with the message, not silently.
  const lua::ProtectedCall memory_errors_reported(L);
  Proto* main_function = compile_main_function(L, names, "the version lines");
  if (run_options.write_package) {
    if (run_options.drop_debug) remove_debug_info(L, main_function);
    dump_chunk(main_function);
    build_package(run_options, names, chunk_buffer, chunk_size);
  }
  report_stop_after_warnings(run_options.warnings_are_errors);
}

// The part of -run on the program's stack: the sources compiled as for
// packaging (or the database's chunk loaded), then run.
int compile_and_run(const NameList& names, const ProgramArguments& args, bool database) {
  lua_State* L = open_state();
  int status;
  if (database) {
    report_stop_after_warnings(run_options.warnings_are_errors);
    status = run_database(L, names.names[0], args);
  } else {
    {
      const lua::ProtectedCall memory_errors_reported(L);
      Proto* main_function = compile_main_function(L, names, "standard output");
      if (run_options.drop_debug) remove_debug_info(L, main_function);
      dump_chunk(main_function);
    }
    // With -Werror the program does not run after a warning.
    report_stop_after_warnings(run_options.warnings_are_errors);
    status = run_chunk(L, chunk_buffer, chunk_size, args);
  }
  lua_close(L);
  close_standard_output("standard output");
  return status;
}

// -run: compile as for packaging, then run the chunk (or a database's).
int run_program(int argc, char** argv, int first_name) {
  if (!run_options.write_package) report_usage("`-run' cannot be combined with `-p'");
  if (first_name >= argc) report_usage("no input files given");
  NameList names{argv + first_name, argc - first_name};
  const ProgramArguments args = split_program_arguments(names);
  if (names.count == 0) report_usage("no input files given");
  run_options.write_package = false;
  warn_about_unused_for_run(run_options, names);
  const bool database = !is_lua_source(names.names[0]);
  const NameList warned = database ? NameList{names.names + 1, names.count - 1} : names;
  warn_about_names(run_options, warned);
  warn_about_unused_date_setting();
  // Compiling and running on the program's stack: neither the parser's
  // nesting nor the machine's then depends on the process's stack limit.
  auto compile_and_run_here = [&] { return compile_and_run(names, args, database); };
  return run_on_program_stack(compile_and_run_here);
}

int run(int argc, char** argv) {
  set_tool_name(argc, argv);
  prepare_standard_streams();
  int first_name = parse_options(argc, argv);
  if (run_options.describe_databases && run_options.run_program)
    report_usage("`-run' cannot be combined with `-info'");
  if (run_options.extract_folder && run_options.run_program)
    report_usage("`-run' cannot be combined with `-extract'");
  if (run_options.run_program) return run_program(argc, argv, first_name);
  // Describing or extracting databases compiles nothing, so it looks at none
  // of the names as sources or resource files.
  if (run_options.describe_databases && run_options.extract_folder)
    report_usage("-info and -extract do not go together: -info describes databases, -extract "
                 "writes out their resources");
  if (run_options.describe_databases) {
    if (first_name >= argc) report_usage("no input files given");
    if (!options_ended_by_double_dash())
      warn_about_options_among_databases(argv + first_name, argc - first_name);
    warn_about_unused_date_setting();
    describe_database_files(argv + first_name, argc - first_name, run_options.list_code);
    close_standard_output("the description");
    report_stop_after_warnings(run_options.warnings_are_errors);
    return 0;
  }
  if (run_options.extract_folder) {
    if (first_name >= argc) report_usage("no input files given");
    if (first_name + 1 < argc)
      report_usage("-extract takes the resources of one database, and `%s' is a second one",
                   argv[first_name + 1]);
    warn_about_unused_date_setting();
    extract_database_file(argv[first_name], run_options.extract_folder);
    return 0;
  }
  NameList names = settle_names(argc, argv, first_name);
  warn_about_names(run_options, names);
  if (!run_options.write_package) warn_about_unused_date_setting();
  if (run_options.write_package) refuse_output_among_inputs(run_options, names);

  // On the program's stack too, so that the parser's nesting limits do not
  // depend on the process's stack limit here either.
  auto compile_and_package_here = [&] {
    lua_State* L = open_state();
    compile_and_package(L, names);
    lua_close(L);
    return 0;
  };
  run_on_program_stack(compile_and_package_here);
  close_standard_output("standard output");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An allocation that fails, in the Lua library or outside, ends here, the
  // output file untouched; the line is written without taking memory.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    report_fatal("not enough memory");
  }
}
