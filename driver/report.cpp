#include "driver/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/report_testing.h"

const char* tool_name = "drel2c";
void (*report_fatal_seam)(const std::string& message) = nullptr;
void (*report_warning_seam)(const std::string& message) = nullptr;

namespace {

const char* const USAGE_TEXT =
    "usage: %s [options] filenames.  Available options are:\n"
    "  -l       list\n"
    "  -o name  output to file `name' (default is \"DrelApp.prc\")\n"
    "  -p       parse only\n"
    "  -s       strip debug information\n"
    "  -v       show version information\n"
    "  -lib     compiles a library instead of a full application\n"
    "  -nt      application will not have a title frame\n"
    "  -name    application name in launcher\n"
    "  -cid     application creator ID as a four letter string\n"
    "  -ver     application version string\n"
    "  --       stop handling options\n"
    "  -icon    large application icon from a PNG picture (one per density)\n"
    "  -smallicon small application icon from a PNG picture (one per density)\n"
    "  -bitmap  bitmap resource from a PNG picture, given as TTTTHHHH=file\n";

// The message a format and its arguments make, for a seam.
std::string format_message(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(message.data(), message.size() + 1, format, args);
  return message;
}

}  // namespace

namespace {

// The fatal line, with a second line when explanation is given; then the exit.
[[noreturn]] void end_run(const char* explanation, const std::string& message) {
  if (report_fatal_seam) {
    report_fatal_seam(message);
    std::exit(1);
  }
  std::fprintf(stderr, "%s: %s\n", tool_name, message.c_str());
  if (explanation) std::fprintf(stderr, "%s: %s\n", tool_name, explanation);
  std::exit(1);
}

}  // namespace

void report_fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_message(format, args);
  va_end(args);
  end_run(nullptr, message);
}

void report_fatal_explained(const char* explanation, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_message(format, args);
  va_end(args);
  end_run(explanation, message);
}

void report_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (report_warning_seam) {
    const std::string message = format_message(format, args);
    va_end(args);
    report_warning_seam(message);
    return;
  }
  std::fprintf(stderr, "%s: warning: ", tool_name);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void report_usage(const char* message, const char* arg) {
  std::fprintf(stderr, "%s: ", tool_name);
  std::fprintf(stderr, message, arg ? arg : "");
  std::fputc('\n', stderr);
  std::fprintf(stderr, USAGE_TEXT, tool_name);
  std::exit(1);
}
