// SOURCE_DATE_EPOCH is read by hand, digit by digit: a sign other than on
// zero, any byte that is not a digit, or a date past the last one a database
// holds is a fault whose text names the value and what is wrong with it. A
// setting that no date uses (no database is written) is warned about.
#include "package/database_date.h"

#include <cstdlib>
#include <ctime>

#include "report/report.h"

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

bool all_zeros(const char* text) {
  for (; *text; ++text)
    if (*text != '0') return false;
  return true;
}

std::string fault_text(const char* value, const char* reason) {
  std::string text = VARIABLE;
  text += " \"";
  text += value;
  text += "\" ";
  text += reason;
  return text;
}

// The seconds of a good value; otherwise what is wrong with it.
std::string read_setting(const char* value, int64_t* seconds) {
  const char* digits = value;
  if (value[0] == '-' && all_digits(value + 1)) {
    if (!all_zeros(value + 1))
      return fault_text(value, "is negative: it counts the seconds since 1970-01-01 00:00:00 UTC");
    digits = value + 1;  // zero with a sign is zero
  }
  if (!all_digits(digits)) return fault_text(value, "is not a whole decimal number of seconds");
  // Digits past the last date stop the count before it could overflow.
  int64_t count = 0;
  for (const char* p = digits; *p && count <= LAST_PALM_DATE_SECONDS; ++p)
    count = count * 10 + (*p - '0');
  if (count > LAST_PALM_DATE_SECONDS)
    return fault_text(value, "is after 2040-02-06 06:28:15 UTC, the last date a Palm OS database "
                             "holds");
  *seconds = count;
  return "";
}

}  // namespace

int64_t database_clock_reading() {
  const char* value = std::getenv(VARIABLE);
  if (!value) return static_cast<int64_t>(std::time(nullptr));
  int64_t seconds = 0;
  const std::string fault = read_setting(value, &seconds);
  if (!fault.empty()) report_fatal("%s", fault.c_str());
  return seconds;
}

std::string date_setting_fault() {
  const char* value = std::getenv(VARIABLE);
  int64_t seconds = 0;
  return value ? read_setting(value, &seconds) : "";
}

void warn_about_unused_date_setting() {
  const std::string fault = date_setting_fault();
  if (!fault.empty())
    report_warning("%s; no database is written now, but a run that writes one stops on it",
                   fault.c_str());
}
