// The error routines, and the one notation (\ooo) in which both drel2c's own
// text and, on a terminal, Lua's text show a control character.
#include "report/report.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/report_testing.h"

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
    "  -attr    database attributes to set, or to clear with a leading -, as in bundle,-backup\n"
    "  -dbver   database version number, 0 to 65535\n"
    "  -modnum  database modification number\n"
    "  -category launcher category of the application\n"
    "  -extract write the resources of the database named as files into a folder\n"
    "  -run     run the program here instead of packaging it; words after `--' are its arguments\n"
    "  -Werror  treat warnings as errors: write nothing and exit with status 1\n";

// Warnings given so far in the run.
int warnings_given = 0;

// Most messages fit here; a longer one is formatted on the heap.
constexpr size_t SHORT_MESSAGE_SIZE = 1024;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Newline and tab lay out Lua's text (the listing's columns and lines); a
// terminal takes them as they are.
bool is_layout(unsigned char c) { return c == '\n' || c == '\t'; }

// A byte as a backslash and three octal digits.
void put_octal(unsigned char c, char out[4]) {
  out[0] = '\\';
  out[1] = static_cast<char>('0' + (c >> 6));
  out[2] = static_cast<char>('0' + ((c >> 3) & 7));
  out[3] = static_cast<char>('0' + (c & 7));
}

// The one notation of both kinds of text: a control character (but newline
// and tab where layout is kept) as \ooo, any other byte as it is. Hands
// each run of bytes to sink(bytes, count).
template <typename Sink>
void show_bytes(const char* text, size_t size, bool keep_layout, Sink&& sink) {
  size_t plain = 0;  // bytes since the last one shown otherwise
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!is_control(c) || (keep_layout && is_layout(c))) continue;
    sink(text + plain, i - plain);
    char octal[4];
    put_octal(c, octal);
    sink(octal, sizeof octal);
    plain = i + 1;
  }
  sink(text + plain, size - plain);
}

bool is_terminal(std::FILE* stream) {
  const int descriptor = stream == stdout   ? STDOUT_FILENO
                         : stream == stderr ? STDERR_FILENO
                                            : fileno(stream);
  return descriptor >= 0 && isatty(descriptor) == 1;
}

// Bytes on their way to a stream, gathered in a piece of the stack: the
// unbuffered standard error then takes a line in one write (a long one in a
// few), and nothing is allocated.
class StreamPieces {
 public:
  explicit StreamPieces(std::FILE* stream) : stream_(stream) {}
  ~StreamPieces() { flush(); }
  StreamPieces(const StreamPieces&) = delete;
  StreamPieces& operator=(const StreamPieces&) = delete;

  void put(const char* bytes, size_t count) {
    while (count > 0) {
      if (fill_ == sizeof piece_) flush();
      const size_t part = count < sizeof piece_ - fill_ ? count : sizeof piece_ - fill_;
      std::memcpy(piece_ + fill_, bytes, part);
      fill_ += part;
      bytes += part;
      count -= part;
    }
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  // drel2c's own text: every control character shown.
  void own_text(const char* text) {
    show_bytes(text, std::strlen(text), false,
               [this](const char* bytes, size_t count) { put(bytes, count); });
  }
  // Lua's text: as it is, unless the stream is a terminal.
  void lua_text(const char* text, size_t size) {
    if (!is_terminal(stream_)) {
      put(text, size);
      return;
    }
    show_bytes(text, size, true, [this](const char* bytes, size_t count) { put(bytes, count); });
  }
  void flush() {
    if (fill_) std::fwrite(piece_, 1, fill_, stream_);
    fill_ = 0;
  }

 private:
  std::FILE* stream_;
  char piece_[1024];
  size_t fill_ = 0;
};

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

// "tool_name: ", kind, drel2c's own text and the newline.
void write_text_line(const char* kind, const char* text) {
  StreamPieces line(stderr);
  line.own_text(tool_name);
  line.put(": ");
  line.put(kind);
  line.own_text(text);
  line.put("\n", 1);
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

void report_lua_error(const char* text) {
  if (report_fatal_seam) {
    report_fatal_seam(text);
    std::exit(1);
  }
  {
    StreamPieces line(stderr);
    line.own_text(tool_name);
    line.put(": ");
    line.lua_text(text, std::strlen(text));
    line.put("\n", 1);
  }
  std::exit(1);
}

void report_warning(const char* format, ...) {
  ++warnings_given;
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

void report_stop_after_warnings(bool warnings_are_errors) {
  if (!warnings_are_errors || warnings_given == 0) return;
  report_fatal(warnings_given == 1 ? "the warning above is treated as an error (-Werror)"
                                   : "the warnings above are treated as errors (-Werror)");
}

void report_usage(const char* message, const char* arg) {
  write_usage_line(message, arg ? arg : "");
  {
    StreamPieces usage(stderr);
    usage.put(USAGE_BEFORE_NAME);
    usage.own_text(tool_name);
    usage.put(USAGE_AFTER_NAME);
  }
  std::exit(1);
}

void write_lua_text(std::FILE* stream, const char* text, size_t size) {
  if (!is_terminal(stream)) {
    std::fwrite(text, 1, size, stream);
    return;
  }
  StreamPieces pieces(stream);
  pieces.lua_text(text, size);
}

std::string shown_text(const char* text, size_t size) {
  std::string out;
  show_bytes(text, size, false,
             [&out](const char* bytes, size_t count) { out.append(bytes, count); });
  return out;
}
