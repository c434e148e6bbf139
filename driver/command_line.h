// Reading the command line: the options into run_options, then the name list.
#pragma once

#include "settings/run_options.h"

// Sets tool_name from argv[0].
void set_tool_name(int argc, char** argv);
// Reads the option words; returns the index of the first name.
int parse_options(int argc, char** argv);
// Whether word is one of the option words ("--" and "-v" included).
bool is_option_word(const char* word);
// The option whose value is the last word before the names (as in
// "-name My App": "App" may be meant as part of it), or null.
const char* valued_option_before_names();
// Whether "--" ended the options: the names after it were meant as names.
bool options_ended_by_double_dash();
// The names from first on; with none, either a list-only run (write_package
// turned off) or the usage error "no input files given".
NameList settle_names(int argc, char** argv, int first);
