/*
 * Gathers the paths a run reads into one list, then compares the output with each by file identity
 * and not by spelling. The list borrows its pointers from the options and names, which must
 * outlive it.
 */
#include "package/run_inputs.h"

#include <sys/stat.h>

#include "driver/report.h"
#include "package/resource_file.h"

std::vector<const char*> run_input_paths(const RunOptions& options, const NameList& names) {
  std::vector<const char*> inputs;
  // Stops at the first name that is no Lua source, so a source after a resource file is not
  // listed.
  for (int i = 0; i < names.count && is_lua_source(names.names[i]); ++i)
    inputs.push_back(names.names[i]);
  ResourceName ignored;
  for (int j = 0; j < names.count; ++j) {
    const char* name = names.names[j];
    if (names_resource_file(name) && parse_resource_name(name, &ignored)) inputs.push_back(name);
  }
  for (const PictureOption& picture : options.pictures) inputs.push_back(picture.path);
  for (const char* path : options.resource_paths) inputs.push_back(path);
  return inputs;
}

const char* input_same_as(const char* output, const std::vector<const char*>& inputs) {
  struct stat out;
  if (::stat(output, &out) != 0) return nullptr;
  for (const char* input : inputs) {
    struct stat in;
    // Inode numbers are unique only within one device, so both must match. This also finds an
    // input reached through a link.
    if (::stat(input, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      return input;
  }
  return nullptr;
}

void refuse_output_among_inputs(const RunOptions& options, const NameList& names) {
  const char* input = input_same_as(options.out_path, run_input_paths(options, names));
  if (input)
    report_fatal("Output file \"%s\" is the same file as the input \"%s\"", options.out_path,
                 input);
}
