// The lines of the error routines as they reach standard error: control
// characters shown as \ooo (warnings too, which no end-to-end case makes
// yet), and a message longer than the routines' own buffer printed whole;
// Lua's text as it is, but on a terminal; drel2c's own text for -info.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/report.h"

namespace {

std::string warning_line(const char* name) {
  testing::internal::CaptureStderr();
  report_warning("resource \"%s\" is odd", name);
  return testing::internal::GetCapturedStderr();
}

TEST(Report, WarningShowsControlCharactersAsOctal) {
  struct Row {
    const char* name;
    const char* shown;
  };
  const Row rows[] = {
      {"plain.bin", "plain.bin"},
      {"two\nlines", "two\\012lines"},
      {"\x1b[2J\x7f", "\\033[2J\\177"},
      {"\x01\x1f tab\t", "\\001\\037 tab\\011"},
      {"caf\xc3\xa9 back\\slash %s", "caf\xc3\xa9 back\\slash %s"},  // every other byte as typed
  };
  for (const Row& row : rows)
    EXPECT_EQ(warning_line(row.name),
              std::string("drel2c: warning: resource \"") + row.shown + "\" is odd\n")
        << row.name;
}

TEST(Report, LongMessageIsWhole) {
  std::string name(5000, 'n');
  name[4000] = '\n';
  std::string shown = name.substr(0, 4000) + "\\012" + name.substr(4001);
  EXPECT_EQ(warning_line(name.c_str()), "drel2c: warning: resource \"" + shown + "\" is odd\n");
}

TEST(Report, FatalLineEndsTheRun) {
  EXPECT_EXIT(report_fatal("Invalid resource \"%s\"", "x\ny"), testing::ExitedWithCode(1),
              "^drel2c: Invalid resource \"x.012y\"\n$");
}

TEST(Report, LuaErrorLineIsLuaText) {
  EXPECT_EXIT(report_lua_error("a.lua:1: unfinished string near `\"\x01b'"),
              testing::ExitedWithCode(1), "^drel2c: a.lua:1: unfinished string near `\"\x01b'\n$");
}

// A terminal of our own, in raw mode so that its bytes arrive as written.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    termios mode;
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    stream_ = fdopen(slave, "w");
  }
  ~Terminal() {
    if (stream_) std::fclose(stream_);
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::FILE* stream() const { return stream_; }
  // What arrived so far (all of it: the writes were small and are done).
  std::string received() {
    std::fflush(stream_);
    std::string out;
    char piece[4096];
    fcntl(master_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master_, piece, sizeof piece)) > 0;) out.append(piece, size_t(n));
    return out;
  }

 private:
  int master_ = -1;
  std::FILE* stream_ = nullptr;
};

struct LuaTextRow {
  std::string text;
  std::string on_terminal;
};

const LuaTextRow LUA_TEXT_ROWS[] = {
    {"plain text", "plain text"},
    {"\tcolumns\tand lines\n", "\tcolumns\tand lines\n"},
    {"\x1b]0;title\x07", "\\033]0;title\\007"},
    {"\x1b[2J\r\x7f", "\\033[2J\\015\\177"},
    {std::string("zero\0byte", 9), "zero\\000byte"},
    {"caf\xc3\xa9 \\001 %s", "caf\xc3\xa9 \\001 %s"},  // other bytes as they are
};

TEST(Report, LuaTextAsItIsButOnATerminal) {
  for (const LuaTextRow& row : LUA_TEXT_ROWS) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    write_lua_text(file, row.text.data(), row.text.size());
    std::rewind(file);
    std::string written(row.text.size() + 1, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    EXPECT_EQ(written, row.text);

    Terminal terminal;
    ASSERT_NE(terminal.stream(), nullptr);
    write_lua_text(terminal.stream(), row.text.data(), row.text.size());
    EXPECT_EQ(terminal.received(), row.on_terminal) << row.text;
  }
}

TEST(Report, LongLuaTextOnATerminalIsWhole) {
  std::string text;
  std::string shown;
  for (int i = 0; i < 700; ++i) {  // several pieces of the writer, within a terminal's buffer
    text += "a\x1b";
    shown += "a\\033";
  }
  Terminal terminal;
  ASSERT_NE(terminal.stream(), nullptr);
  write_lua_text(terminal.stream(), text.data(), text.size());
  EXPECT_EQ(terminal.received(), shown);
}

TEST(Report, OwnTextShowsEveryControlCharacter) {
  const struct {
    std::string text;
    std::string shown;
  } rows[] = {
      {"Odd\tname", "Odd\\011name"},
      {"two\nlines", "two\\012lines"},
      {std::string("\0\x1f\x7f", 3), "\\000\\037\\177"},
      {"v\"2\\ caf\xc3\xa9", "v\"2\\ caf\xc3\xa9"},
  };
  for (const auto& row : rows) EXPECT_EQ(shown_text(row.text.data(), row.text.size()), row.shown);
}

}  // namespace
