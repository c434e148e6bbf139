// The values of the options that fill the database header: -attr, -dbver
// and -modnum. Each ends the run on a value it cannot take.
#pragma once

#include "settings/run_options.h"

// A comma-separated list of attribute names as -info prints them, a hyphen
// for each blank, each one set, or cleared when a "-" leads it; applied in
// order over the settings before. An unknown name is a usage error that
// lists the known ones; a bit the tool or Palm OS owns is refused by name.
void apply_attribute_list(const char* list, RunOptions* options);
// The header's version field: a decimal number from 0 to 65535.
uint16_t parse_database_version(const char* value);
// The header's modification number: a decimal number from 0 to 4294967295.
uint32_t parse_modification_number(const char* value);
