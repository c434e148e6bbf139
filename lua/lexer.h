// The lexer: Lua 5.0 tokens from a byte stream, with the line count, the
// one-token look-ahead the parser needs, and the syntax-error messages.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lua/habits.h"
#include "lua/object.h"
#include "lua/reader.h"

struct lua_State;

namespace lua {

// Single-character tokens are their own byte value; the rest start here.
enum Token : int {
  FIRST_RESERVED = 257,
  TK_AND = FIRST_RESERVED,
  TK_BREAK,
  TK_DO,
  TK_ELSE,
  TK_ELSEIF,
  TK_END,
  TK_FALSE,
  TK_FOR,
  TK_FUNCTION,
  TK_IF,
  TK_IN,
  TK_LOCAL,
  TK_NIL,
  TK_NOT,
  TK_OR,
  TK_REPEAT,
  TK_RETURN,
  TK_THEN,
  TK_TRUE,
  TK_UNTIL,
  TK_WHILE,
  TK_NAME,
  TK_CONCAT,
  TK_DOTS,
  TK_EQ,
  TK_GE,
  TK_LE,
  TK_NE,
  TK_NUMBER,
  TK_STRING,
  TK_EOS,
};

// What the lexer stands on before the first token of the first source: it
// shows as an empty text in messages.
constexpr int NO_TOKEN = 0;

// Lines of one source, and name-keyed fields of one constructor.
constexpr int MAX_LINES = 32767;
constexpr int MAX_NAMED_FIELDS = 32767;

// The bytes that end a run of a string's body (defined with the lexer).
struct StopBytes;

struct TokenValue {
  int token = TK_EOS;
  lua_Number number = 0;
  TString* string = nullptr;  // names and string literals
};

class Lexer {
 public:
  Lexer(lua_State* L, Reader& in, TString* source);

  // Moves to the next token (the look-ahead one, if any). Inline: the
  // parser calls it for every token.
  void next() {
    lastline_ = linenumber_;
    if (ahead_.token != TK_EOS) {
      t_ = ahead_;
      ahead_.token = TK_EOS;
    } else {
      t_.token = lex(t_);
    }
  }
  // Reads the token after the current one into ahead().
  void look_ahead();

  const TokenValue& current() const { return t_; }
  int token() const { return t_.token; }
  const TokenValue& ahead() const { return ahead_; }
  int line() const { return linenumber_; }
  int last_line() const { return lastline_; }
  lua_State* state() const { return L_; }
  TString* source() const { return source_; }

  // "source:line: message near `token'", at the current token.
  [[noreturn]] void syntax_error(std::string_view message) const;
  // Fails with "too many <what> (limit=<limit>)" when value exceeds limit.
  // Inline: every new line and local is checked.
  void check_limit(int value, int limit, const char* what) const {
    if (value > limit) limit_error(limit, what);
  }
  // The printed form of a token kind ("`end'" without the quotes).
  std::string token_text(int token) const;

 private:
  // The noinline and always_inline marks here only place code: lex and the
  // name reader keep no frame, the rare paths stay out of the loops. They
  // change no result, so no test sees them; the benchmark's nesting and
  // package rows do.
  int lex(TokenValue& out);
  // The parts of lex that it hands a token over to.
  [[gnu::noinline]] int lex_after_blanks(TokenValue& out);
  [[gnu::noinline]] int lex_after_new_lines(TokenValue& out);
  [[gnu::noinline]] int lex_after_comment(TokenValue& out);
  [[gnu::noinline]] int long_string_token(TokenValue& out);
  [[gnu::noinline]] int quoted_string_token(TokenValue& out);
  [[gnu::noinline]] int numeral_token(bool starts_with_dot, TokenValue& out);
  [[noreturn, gnu::cold, gnu::noinline]] void control_character_error(int c) const;
  // Notes of later Lua versions' habits (lexer_habits.cpp), into the
  // state's habit_notes; none changes a token.
  // A numeral "0" that x or X follows.
  [[gnu::cold, gnu::noinline]] void note_hex_numeral();
  // "--[" and "=", current_ standing on the "=": a long comment from Lua 5.1
  // on, a line comment here.
  [[gnu::cold, gnu::noinline]] void note_level_comment();
  // An escape of x, z or u, current_ standing on the letter.
  [[gnu::cold, gnu::noinline]] void note_escape();
  // Where a syntax error stops: the construct at the current token.
  [[gnu::cold, gnu::noinline]] void note_habit_at_error() const;
  void note(Habit habit, std::string text) const;
  // current_ and the bytes buffered after it (empty at the end).
  std::string_view current_and_buffered() const;
  // The bytes before current_ back to the reader's last fill: they end with
  // the current token's, when no token was read ahead.
  std::string_view before_current() const;
  void advance() { current_ = in_.get(); }
  void save(int c) {
    if (fill_ + 1 >= buffer_.size()) grow_buffer();
    buffer_[fill_++] = static_cast<char>(c);
  }
  // Out of line: every save would otherwise carry a copy of the growth.
  [[gnu::noinline, gnu::cold]] void grow_buffer();
  // Appends n bytes at once (a run of a string's body).
  void save_run(const char* text, size_t n) {
    while (fill_ + n + 1 >= buffer_.size()) grow_buffer();
    std::memcpy(buffer_.data() + fill_, text, n);
    fill_ += n;
  }
  // Saves, then consumes, current_ and the bytes after it that are in the
  // reader's buffer and ordinary for the scan: stops lists the bytes that
  // end the run. Leaves current_ at the first byte that ends it.
  [[gnu::noinline]] void save_run_of_ordinary(const StopBytes& stops);
  // Consumes current_, a blank, and the blanks after it in the reader's buffer.
  void skip_blanks();
  // Consumes the rest of a "--" comment, up to its new line or the end.
  void skip_line_comment();
  int read_name(TokenValue& out);
  // A name that read_name did not find at once: new, long, or reaching the
  // end of the reader's buffer (length of available bytes there).
  [[gnu::noinline]] int read_new_name(TokenValue& out, const char* text, size_t length,
                                      size_t available);
  // A name that reaches the end of the reader's buffer, read through the token buffer.
  [[gnu::noinline]] int read_name_across(TokenValue& out);
  void save_and_advance() {
    save(current_);
    advance();
  }
  void new_line();
  // At a new line in the source: counts it, and the new lines right after
  // it, and steps over the indentation of each in the reader's buffer.
  [[gnu::always_inline]] inline void new_lines_and_indentation();
  void read_numeral(bool starts_with_dot, TokenValue& out);
  // Most numerals are short, whole or with a fraction, and lie whole in the
  // reader's buffer: scanned and valued there in one pass. False, with
  // nothing consumed, for any other (read_numeral reads it).
  bool read_short_numeral(TokenValue& out);
  void read_long_string(TokenValue* out);
  void read_string(int delimiter, TokenValue& out);
  // A plain quoted string whose closing quote, text[length], is buffered:
  // interned with its hash, the strings after it found ahead, its text
  // saved for messages, and stepped past.
  [[gnu::noinline]] void intern_plain_string(const char* text, size_t length, size_t available,
                                             uint32_t hash, TokenValue& out);
  // The same for a short one that the string table's cache of them did
  // not hold, which it then holds under its word.
  [[gnu::noinline]] void intern_short_string(const char* text, size_t length, size_t available,
                                             uint64_t word, TokenValue& out);
  // A string when strings were found ahead: the first of them, if it starts here.
  [[gnu::noinline]] void read_string_found_ahead(int delimiter, TokenValue& out);
  // Moves to the byte after a plain string's closing quote, text[length].
  void step_past_closing_quote(const char* text, size_t length, size_t available);
  // One with an escape, a new line, the other quote or the buffer's end.
  void read_string_slowly(int delimiter, TokenValue& out);
  // After a plain quoted string that ends before next: finds the strings
  // that follow it in the reader's buffer and asks the string table for them.
  void prefetch_strings_ahead(const char* next, const char* buffered_end);
  [[noreturn]] void lex_error(std::string_view message, int token);
  [[noreturn, gnu::cold]] void limit_error(int limit, const char* what) const;
  [[noreturn]] void error(std::string_view message, std::string_view near) const;
  const char* buffer_text() const { return buffer_.data(); }

  lua_State* L_;
  Reader& in_;
  TString* source_;
  int current_ = 0;
  int linenumber_ = 1;
  int lastline_ = 1;
  TokenValue t_;
  TokenValue ahead_;
  // The token text being read. Like the reference's buffer it is reused
  // without clearing, which error messages of some tokens can show.
  std::vector<char> buffer_;
  size_t fill_ = 0;
  // The next plain quoted strings in the reader's buffer, found ahead of
  // the tokens while the buffer held what it holds after strings_ahead_refills_
  // fills; the lexer takes the first one's length and hash when it gets there.
  // Invariant: only when that string's quote is the byte the lexer stands
  // on and the buffer has not been filled since (a quote in a comment is
  // found as well; test: StringsAhead.FoundAheadOnlyFromTheSameBytes).
  struct StringAhead {
    const char* at;   // its opening quote
    const char* end;  // after its closing quote
    uint32_t hash;
  };
  static constexpr int STRINGS_AHEAD = 4;
  StringAhead strings_ahead_[STRINGS_AHEAD] = {};  // a ring, from strings_ahead_first_
  int strings_ahead_first_ = 0;
  int strings_ahead_count_ = 0;
  // The i-th string ahead (i < STRINGS_AHEAD).
  StringAhead& string_ahead(int i) {
    return strings_ahead_[(strings_ahead_first_ + i) % STRINGS_AHEAD];
  }
  size_t strings_ahead_refills_ = 0;
};

// The reference's short form of a source name for messages.
std::string chunk_id(const char* source);

}  // namespace lua
