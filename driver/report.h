// The two run-ending error routines; every failure of a run leaves through one.
#pragma once

// The invocation name that opens every error line.
extern const char* tool_name;

// "tool_name: message\n" on standard error, then exit status 1. In every
// line these routines write, a control character (below 0x20, and 0x7F)
// shows as a backslash and three octal digits.
[[noreturn]] void report_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same line, then "tool_name: explanation\n" (a second line that says
// which rule the input breaks), then exit status 1. A seam gets the message
// alone.
[[noreturn]] void report_fatal_explained(const char* explanation, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "tool_name: warning: message\n" on standard error; the run goes on. For
// input that is not wrong but probably not what the user meant: one line
// each.
void report_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// With warnings_are_errors, once a warning has been given: a last line that
// says the warnings count as errors, then exit status 1. Called where a run
// would write its output or end well, after every warning it can give.
void report_stop_after_warnings(bool warnings_are_errors);
// The same kind of line (message with an optional "%s" filled by arg),
// then the usage text; exit status 1.
[[noreturn]] void report_usage(const char* message, const char* arg = nullptr);
