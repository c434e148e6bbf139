// The run-ending error routines, through which every failure of a run
// leaves, and the two ways text reaches a terminal:
//  - drel2c's own text (its messages and warnings, with the names of files,
//    resources, options and values in them, and the -info description)
//    always shows each control character as \ooo;
//  - Lua's text (the compiler's and loader's messages, the listing, the
//    runtime's messages and tracebacks) goes out byte for byte as the
//    reference writes it, and only where it meets a terminal is a control
//    character other than newline and tab shown as \ooo.
// A control character is a byte below 0x20, or 0x7F. None of these routines
// takes memory for what it writes: a run that ended for want of memory must
// still be able to say so.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The invocation name that opens every error line.
extern const char* tool_name;

// "tool_name: message\n" on standard error, then exit status 1.
[[noreturn]] void report_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same line, then "tool_name: explanation\n" (a second line that says
// which rule the input breaks), then exit status 1. A seam gets the message
// alone.
[[noreturn]] void report_fatal_explained(const char* explanation, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "tool_name: " and Lua's text (a message of the Lua library, never taken as
// a format) on standard error, a newline, then exit status 1.
[[noreturn]] void report_lua_error(const char* text);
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

// Writes Lua's text to stream: as it is, or, when the stream is a terminal,
// with every control character but newline and tab shown as \ooo. Standard
// output and standard error are told by their descriptors, 1 and 2.
void write_lua_text(std::FILE* stream, const char* text, size_t size);

// drel2c's own text as its lines show it: every control character as \ooo,
// every other byte as it is.
std::string shown_text(const char* text, size_t size);
