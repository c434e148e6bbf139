// Advice on the name list: names that the run ignores or treats in a way the
// user probably did not mean. Nothing here changes what the run does.
#pragma once

#include "settings/run_options.h"

// One warning line for each such name, and one when a database is to be
// written without any Lua source compiled.
void warn_about_names(const RunOptions& options, const NameList& names);
// One warning line for each of -info's names that is an option word.
void warn_about_options_among_databases(char* const* names, int count);
