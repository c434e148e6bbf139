/*
 * Takes the clock reading from the environment variable when it is set, even to an empty text, and
 * from the host clock otherwise. The text is checked as a whole before any digit is converted.
 */
#include "package/database_date.h"

#include <cstdlib>
#include <ctime>

#include "driver/report.h"

namespace {

const char VARIABLE[] = "SOURCE_DATE_EPOCH";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(const char* text) {
  // Without this test an empty text would pass, having no character that fails. A lone minus sign
  // also ends here, so it is reported as not a number and not as negative.
  if (!*text) return false;
  for (; *text; ++text)
    if (!is_digit(*text)) return false;
  return true;
}

}  // namespace

int64_t database_clock_reading() {
  const char* value = std::getenv(VARIABLE);
  if (!value) return static_cast<int64_t>(std::time(nullptr));
  if (value[0] == '-' && all_digits(value + 1))
    report_fatal("%s \"%s\" is negative: it counts the seconds since 1970-01-01 00:00:00 UTC",
                 VARIABLE, value);
  if (!all_digits(value))
    report_fatal("%s \"%s\" is not a whole decimal number of seconds", VARIABLE, value);
  // Digits past the last date stop the count before it could overflow.
  int64_t seconds = 0;
  for (const char* p = value; *p && seconds <= LAST_PALM_DATE_SECONDS; ++p)
    seconds = seconds * 10 + (*p - '0');
  if (seconds > LAST_PALM_DATE_SECONDS)
    report_fatal("%s \"%s\" is after 2040-02-06 06:28:15 UTC, the last date a Palm OS "
                 "database holds",
                 VARIABLE, value);
  return seconds;
}
