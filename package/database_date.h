// The clock reading that the database's dates are made from: the host clock,
// or SOURCE_DATE_EPOCH when it is set, so that two builds of the same inputs
// give the same bytes (the reproducible-builds convention).
#pragma once

#include <cstdint>

// The latest clock reading (seconds since 1970-01-01 UTC) that a Palm OS
// date holds: 2040-02-06 06:28:15 UTC.
constexpr int64_t LAST_PALM_DATE_SECONDS = 2212122495;

// The seconds SOURCE_DATE_EPOCH gives, or the host clock when it is not set.
// Ends the run when it is set to anything but a whole decimal number from 0
// to LAST_PALM_DATE_SECONDS.
int64_t database_clock_reading();
