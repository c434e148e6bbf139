// The files a run reads, and the check that its output is none of them:
// writing the database over a source, a resource file, a picture or a file
// of a -res folder would destroy it.
#pragma once

#include <string>
#include <vector>

#include "settings/run_options.h"

// The compiled Lua sources, the resource files, the pictures, then each
// -res path followed by the resource files of a -res folder.
std::vector<std::string> run_input_paths(const RunOptions& options, const NameList& names);
// The first of inputs that is the same file as output (the same device and
// inode, however either is spelled, through links too), or null. Null too
// when output does not exist yet, and for inputs that do not exist.
const std::string* input_same_as(const char* output, const std::vector<std::string>& inputs);
// Ends the run when the output file is one of the run's inputs.
void refuse_output_among_inputs(const RunOptions& options, const NameList& names);
