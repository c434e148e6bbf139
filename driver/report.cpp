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

// The usage text around the tool's name.
const char* const USAGE_BEFORE_NAME = "usage: ";
const char* const USAGE_AFTER_NAME =
    " [options] filenames.  Available options are:\n"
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
    "  -bitmap  bitmap resource from a PNG picture, given as TTTTHHHH=file\n"
    "  -res     add the resources of a folder or of a resource database\n"
    "  -info    describe the databases named instead of compiling\n"
    "  -run     run the program here instead of packaging it; words after `--' are its arguments\n";

// Most messages fit here; a longer one is formatted on the heap.
constexpr size_t SHORT_MESSAGE_SIZE = 1024;

// A control character as a backslash and three octal digits, so that a
// name cannot end the line early or steer the terminal; any other byte as
// it is. Returns how many bytes of out it filled.
size_t show_byte(char byte, char out[4]) {
  const unsigned char c = static_cast<unsigned char>(byte);
  if (c >= 0x20 && c != 0x7F) {
    out[0] = byte;
    return 1;
  }
  out[0] = '\\';
  out[1] = static_cast<char>('0' + (c >> 6));
  out[2] = static_cast<char>('0' + ((c >> 3) & 7));
  out[3] = static_cast<char>('0' + (c & 7));
  return 4;
}

// Writes text as show_byte shows it, without taking memory: a run that ended
// for want of memory must still be able to say so. Unbuffered standard
// error takes one write per call, so the bytes are gathered first.
void write_shown(const char* text) {
  char piece[256];
  size_t fill = 0;
  for (const char* p = text; *p; ++p) {
    if (fill + 4 > sizeof piece) {
      std::fwrite(piece, 1, fill, stderr);
      fill = 0;
    }
    fill += show_byte(*p, piece + fill);
  }
  std::fwrite(piece, 1, fill, stderr);
}

// A message formatted into a buffer of its own: on the stack when short, on
// the heap when longer, and cut to the stack's size when even that fails.
class FormattedMessage {
 public:
  FormattedMessage(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(short_, sizeof short_, format, args);
    if (length >= 0 && static_cast<size_t>(length) >= sizeof short_) {
      long_ = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
      if (long_) std::vsnprintf(long_, static_cast<size_t>(length) + 1, format, again);
    }
    va_end(again);
  }
  ~FormattedMessage() { std::free(long_); }
  FormattedMessage(const FormattedMessage&) = delete;
  FormattedMessage& operator=(const FormattedMessage&) = delete;

  const char* text() const { return long_ ? long_ : short_; }

 private:
  char short_[SHORT_MESSAGE_SIZE] = "";
  char* long_ = nullptr;
};

// "tool_name: ", kind and text, the name and text shown safely, and the
// newline.
void write_text_line(const char* kind, const char* text) {
  write_shown(tool_name);
  std::fputs(": ", stderr);
  std::fputs(kind, stderr);
  write_shown(text);
  std::fputc('\n', stderr);
}

void write_line(const char* kind, const char* format, va_list args) {
  const FormattedMessage message(format, args);
  write_text_line(kind, message.text());
}

// The message as formatted, for a seam: its control characters are the
// line's business.
std::string seam_message(const char* format, va_list args) {
  const FormattedMessage message(format, args);
  return message.text();
}

void write_usage_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_line("", format, args);
  va_end(args);
}

// A failed run's end: the message to the seam, or its line and then the
// explanation's line, when there is one; exit status 1.
[[noreturn]] void end_run(const FormattedMessage& message, const char* explanation) {
  if (report_fatal_seam) {
    report_fatal_seam(message.text());
    std::exit(1);
  }
  write_text_line("", message.text());
  if (explanation) write_text_line("", explanation);
  std::exit(1);
}

}  // namespace

void report_fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const FormattedMessage message(format, args);
  va_end(args);
  end_run(message, nullptr);
}

void report_fatal_explained(const char* explanation, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const FormattedMessage message(format, args);
  va_end(args);
  end_run(message, explanation);
}

void report_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (report_warning_seam) {
    const std::string message = seam_message(format, args);
    va_end(args);
    report_warning_seam(message);
    return;
  }
  write_line("warning: ", format, args);
  va_end(args);
}

void report_usage(const char* message, const char* arg) {
  write_usage_line(message, arg ? arg : "");
  std::fputs(USAGE_BEFORE_NAME, stderr);
  write_shown(tool_name);
  std::fputs(USAGE_AFTER_NAME, stderr);
  std::exit(1);
}
