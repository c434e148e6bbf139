// The inputs are gathered from the options and the name list (a -res folder
// contributes its files); the output is compared with each by device and
// inode, so that another path to the same file is found too.
#include "package/run_inputs.h"

#include <sys/stat.h>

#include "package/resource_file.h"
#include "package/resource_sources.h"
#include "report/report.h"

std::vector<std::string> run_input_paths(const RunOptions& options, const NameList& names) {
  std::vector<std::string> inputs;
  for (int i = 0; i < names.count && is_lua_source(names.names[i]); ++i)
    inputs.emplace_back(names.names[i]);
  ResourceName ignored;
  for (int j = 0; j < names.count; ++j) {
    const char* name = names.names[j];
    if (names_resource_file(name) && parse_resource_name(name, &ignored)) inputs.emplace_back(name);
  }
  for (const PictureOption& picture : options.pictures) inputs.emplace_back(picture.path);
  for (const char* path : options.resource_paths) {
    inputs.emplace_back(path);
    for (std::string& file : resource_folder_files(path)) inputs.push_back(std::move(file));
  }
  return inputs;
}

const std::string* input_same_as(const char* output, const std::vector<std::string>& inputs) {
  struct stat out;
  if (::stat(output, &out) != 0) return nullptr;
  for (const std::string& input : inputs) {
    struct stat in;
    if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      return &input;
  }
  return nullptr;
}

void refuse_output_among_inputs(const RunOptions& options, const NameList& names) {
  const std::vector<std::string> inputs = run_input_paths(options, names);
  if (const std::string* input = input_same_as(options.out_path, inputs))
    report_fatal("Output file \"%s\" is the same file as the input \"%s\"", options.out_path,
                 input->c_str());
}
