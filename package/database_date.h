// The clock reading that the database's dates are made from: the host clock,
// or SOURCE_DATE_EPOCH when it is set, so that two builds of the same inputs
// give the same bytes (the reproducible-builds convention).
#pragma once

#include <cstdint>
#include <string>

// The latest clock reading (seconds since 1970-01-01 UTC) that a Palm OS
// date holds: 2040-02-06 06:28:15 UTC.
constexpr int64_t LAST_PALM_DATE_SECONDS = 2212122495;

// The seconds SOURCE_DATE_EPOCH gives, or the host clock when it is not set.
// Ends the run when it is set to anything but a whole decimal number from 0
// to LAST_PALM_DATE_SECONDS ("-0", zero with a sign, is zero).
int64_t database_clock_reading();

// What is wrong with SOURCE_DATE_EPOCH, as the message that ends a run
// writing a database says it, or "" when it is unset or good.
std::string date_setting_fault();

// For a run that writes no database (-p, -info, -v alone): a bad setting
// ends nothing there, but gets one warning, so that it is not met first in
// the run that writes.
void warn_about_unused_date_setting();
