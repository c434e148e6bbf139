// Tokens are read straight out of the reader's buffer: names are interned as
// they are scanned, numerals and strings collected in one reused buffer (which
// messages quote, as the reference does). The runs of a string's ordinary
// bytes and of blanks are scanned sixteen bytes at a time where SSE2 allows;
// the byte-at-a-time loops do the same work elsewhere.
#include "lua/lexer.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
// The scans of the reader's buffer take sixteen bytes at a time where SSE2
// is there, unless the build asks for the byte loops that other machines
// run (the sanitizer build does, so that the tests cover both).
#if defined(__SSE2__) && !defined(DREL2C_BYTE_SCANS)
#define DREL2C_WIDE_SCANS 1
#include <emmintrin.h>
#else
#define DREL2C_WIDE_SCANS 0
#endif

#include "lua/error.h"
#include "lua/lua.h"
#include "lua/state.h"
#include "lua/string_hash.h"

namespace lua {

// The bytes that end a run of a string's body: a long string's brackets and
// new line; a quoted string's escape, new line and either delimiter (the
// other delimiter is then saved as one byte); and the quotes that start a
// string found ahead. At most four of them; the list is padded with the first.
struct StopBytes {
  bool table[256] = {};
  char list[4] = {};
  constexpr StopBytes(const char* stops) {
    int count = 0;
    for (; *stops; ++stops, ++count) {
      table[static_cast<unsigned char>(*stops)] = true;
      if (count == 4) throw "more than four stop bytes";
      list[count] = *stops;
    }
    for (int i = count; i < 4; ++i) list[i] = list[0];
  }
};

#if DREL2C_WIDE_SCANS
// Stop bytes ready for comparing sixteen bytes at once: made before a scan's
// loop, so that the loop only loads and compares.
class StopBlock {
 public:
  explicit StopBlock(const StopBytes& stops)
      : stop_{_mm_set1_epi8(stops.list[0]), _mm_set1_epi8(stops.list[1]),
              _mm_set1_epi8(stops.list[2]), _mm_set1_epi8(stops.list[3])} {}
  // Which of the sixteen bytes at p are stop bytes, one bit each.
  unsigned find_in(const char* p) const {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, stop_[0]), _mm_cmpeq_epi8(bytes, stop_[1])),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, stop_[2]), _mm_cmpeq_epi8(bytes, stop_[3])));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  }

 private:
  __m128i stop_[4];
};
#endif

namespace {

constexpr const char* TOKEN_NAMES[] = {
    "and",      "break", "do",   "else",  "elseif",  "end",     "false", "for",
    "function", "if",    "in",   "local", "nil",     "not",     "or",    "repeat",
    "return",   "then",  "true", "until", "while",   "*name",   "..",    "...",
    "==",       ">=",    "<=",   "~=",    "*number", "*string", "<eof>",
};

// Room for the longest source name in a message, as the reference sizes it.
constexpr size_t MAX_SOURCE_ID = 80;

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_control(int c) { return (c >= 0 && c < 32) || c == 127; }

// Letters, digits and the underscore, looked up in one table: the lexer
// tests every character of every name.
struct NameCharacters {
  bool table[256] = {};
  constexpr NameCharacters() {
    for (int c = 0; c < 256; ++c) table[c] = is_alpha(c) || is_digit(c) || c == '_';
  }
};
constexpr NameCharacters NAME_CHARACTERS;
bool is_name_char(int c) { return c >= 0 && c < 256 && NAME_CHARACTERS.table[c]; }

// How many of the sixteen bytes at s are blanks (spaces or tabs) before the
// first other one (16 when all are): with SSE2 from one comparison's mask,
// with no branch on the indentation's length. Invariant: s lies in the
// reader's buffer, whose SLACK zero bytes after the buffered ones keep all
// sixteen readable and end a run of blanks there.
size_t blank_run(const char* s) {
#if DREL2C_WIDE_SCANS
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const unsigned blank = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))));
  return static_cast<size_t>(std::countr_one(blank));
#else
  size_t n = 0;
  while (n < 16 && (s[n] == ' ' || s[n] == '\t')) ++n;
  return n;
#endif
}

// How many blanks start at s, a place in the reader's buffer: its zero bytes
// after the buffered ones end the count there at the latest.
size_t blanks_at(const char* s) {
  size_t length = 0;
  size_t run;
  while ((run = blank_run(s + length)) == 16) length += 16;
  return length + run;
}

// The byte a letter escape (\a, \b, \f, \n, \r, \t, \v) stands for, or -1
// for any other character after a backslash.
constexpr int letter_escape(int c) {
  switch (c) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    default:
      return -1;
  }
}

constexpr StopBytes LONG_STRING_STOPS("[]\n");
constexpr StopBytes QUOTED_STRING_STOPS("\\\n\"'");
constexpr StopBytes QUOTES("\"'");

// The first stop byte from `from` on, or a place at or past end if there is
// none before it (a caller takes no more than end). Invariant: every load
// starts before end, the reader's buffered bytes' end, so the SLACK bytes
// after them keep its sixteen bytes readable.
const char* find_stop(const char* from, const char* end, const StopBytes& stops) {
#if DREL2C_WIDE_SCANS
  const StopBlock block(stops);
  for (; from < end; from += 16) {
    const unsigned found = block.find_in(from);
    if (found != 0) return from + std::countr_zero(found);
  }
#else
  while (from < end && !stops.table[static_cast<unsigned char>(*from)]) ++from;
#endif
  return from;
}

// Reserved words by their bytes as one word (string_hash.h's load_prefix):
// a multiplication picks the one candidate slot, and one compare decides.
// A third of the names in ordinary code are reserved words, all of them at
// most eight bytes long; no interning is done for them.
class ReservedWords {
 public:
  static constexpr size_t MAX_LENGTH = 8;
  constexpr ReservedWords() {
    for (int token = FIRST_RESERVED; token <= TK_WHILE; ++token) {
      uint64_t word = 0;
      const char* name = TOKEN_NAMES[token - FIRST_RESERVED];
      for (int i = 0; name[i]; ++i)
        word |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
      Slot& slot = slots_[place(word)];
      // Two words in one slot would not compile: pick another multiplier.
      if (slot.token != 0) throw "two reserved words share a slot";
      slot = Slot{word, token};
    }
  }
  // The token of the name whose first length bytes (length <= MAX_LENGTH)
  // are prefix, zero above them; 0 for a name that is not reserved.
  constexpr int token(uint64_t prefix) const {
    const Slot& slot = slots_[place(prefix)];
    return slot.word == prefix ? slot.token : 0;
  }

 private:
  struct Slot {
    uint64_t word = 0;
    int token = 0;
  };
  static constexpr size_t place(uint64_t word) { return (word * 0x2A3D9F0D57A92BDFu) >> 59; }
  Slot slots_[32] = {};
};
constexpr ReservedWords RESERVED_WORDS;

// Exact powers of ten, as many as a short numeral's fraction can need
// (every power up to 1e22 is a double without rounding).
constexpr double EXACT_POWERS_OF_TEN[] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
};

// The C library's reading of a numeral, refusing trailing characters.
bool text_to_number(const char* s, lua_Number& result) {
  char* end;
  lua_Number value = std::strtod(s, &end);
  if (end == s) return false;
  while (is_space(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return false;
  result = value;
  return true;
}

}  // namespace

std::string chunk_id(const char* source) {
  if (*source == '=') {
    std::string out(source + 1);
    if (out.size() > MAX_SOURCE_ID - 1) out.resize(MAX_SOURCE_ID - 1);
    return out;
  }
  if (*source == '@') {
    const size_t room = MAX_SOURCE_ID - sizeof(" `...' ");
    std::string_view name(source + 1);
    if (name.size() > room) return "..." + std::string(name.substr(name.size() - room));
    return std::string(name);
  }
  const size_t room = MAX_SOURCE_ID - sizeof(" [string \"...\"] ");
  size_t len = std::strcspn(source, "\n");
  if (len > room) len = room;
  std::string out = "[string \"";
  if (source[len] != '\0') {
    out.append(source, len);
    out += "...";
  } else {
    out += source;
  }
  out += "\"]";
  return out;
}

Lexer::Lexer(lua_State* L, Reader& in, TString* source)
    : L_(L), in_(in), source_(source), buffer_(32, '\0') {
  if (!L->source_lexed) t_.token = NO_TOKEN;
  L->source_lexed = true;
  advance();
  if (current_ == '#') {
    do advance();
    while (current_ != '\n' && current_ != Reader::END);
  }
}

std::string Lexer::token_text(int token) const {
  if (token == NO_TOKEN) return "";
  if (token < FIRST_RESERVED) return std::string(1, static_cast<char>(token));
  return TOKEN_NAMES[token - FIRST_RESERVED];
}

void Lexer::error(std::string_view message, std::string_view near) const {
  std::string text = chunk_id(getstr(source_));
  text += ':';
  text += std::to_string(linenumber_);
  text += ": ";
  text += message;
  text += " near `";
  text += near;
  text += '\'';
  throw LuaError{LUA_ERRSYNTAX, std::move(text)};
}

void Lexer::syntax_error(std::string_view message) const {
  note_habit_at_error();
  switch (t_.token) {
    case TK_NAME:
      error(message, getstr(t_.string));
    case TK_STRING:
    case TK_NUMBER:
      error(message, buffer_text());
    default:
      error(message, token_text(t_.token));
  }
}

void Lexer::lex_error(std::string_view message, int token) {
  if (token == TK_EOS) error(message, token_text(TK_EOS));
  error(message, buffer_text());
}

void Lexer::limit_error(int limit, const char* what) const {
  syntax_error("too many " + std::string(what) + " (limit=" + std::to_string(limit) + ")");
}

void Lexer::grow_buffer() { buffer_.resize(buffer_.size() * 2, '\0'); }

void Lexer::skip_blanks() {
  size_t available;
  const char* text = in_.last_and_buffered(available);
  in_.skip(blanks_at(text + 1));
  advance();
}

void Lexer::skip_line_comment() {
  while (current_ != '\n' && current_ != Reader::END) {
    size_t available;
    const char* text = in_.last_and_buffered(available);
    const void* end = std::memchr(text, '\n', available);
    if (end) {
      const size_t length = static_cast<size_t>(static_cast<const char*>(end) - text);
      in_.skip(length - 1);
      advance();
      return;
    }
    in_.skip(available - 1);
    advance();
  }
}

void Lexer::save_run_of_ordinary(const StopBytes& stops) {
  size_t available;
  const char* text = in_.last_and_buffered(available);
  const char* stop = find_stop(text + 1, text + available, stops);
  const size_t length = std::min(static_cast<size_t>(stop - text), available);
  save_run(text, length);
  in_.skip(length - 1);
  advance();
}

void Lexer::new_line() {
  advance();  // the '\n'
  ++linenumber_;
  check_limit(linenumber_, MAX_LINES, "lines in a chunk");
}

void Lexer::new_lines_and_indentation() {
  do {
    ++linenumber_;
    check_limit(linenumber_, MAX_LINES, "lines in a chunk");
    size_t available;
    const char* text = in_.last_and_buffered(available);  // from the '\n'
    const size_t length = 1 + blanks_at(text + 1);
    if (length < available) {
      in_.skip(length);
      current_ = static_cast<unsigned char>(text[length]);
    } else {
      in_.skip(length - 1);
      advance();
    }
  } while (current_ == '\n');
}

void Lexer::look_ahead() { ahead_.token = lex(ahead_); }

int Lexer::read_name(TokenValue& out) {
  size_t available;
  const char* text = in_.last_and_buffered(available);
  // The reader's zero bytes after the buffered ones end every scan there,
  // and make the whole-word loads below safe.
  size_t length = 0;
  while (NAME_CHARACTERS.table[static_cast<unsigned char>(text[length])]) ++length;
  // The usual case, with no call: a short name that lies whole in the
  // reader's buffer (which has room for whole-word loads past it), a
  // reserved word or a name met before. No message shows the token buffer
  // for a name.
  if (length < available && length <= ReservedWords::MAX_LENGTH) {
    const uint64_t word = load_prefix_padded(text, length);
    int token = RESERVED_WORDS.token(word);
    if (token == 0) {
      TString* name = L_->strings.cached_name(word);
      if (!name) return read_new_name(out, text, length, available);
      out.string = name;
      token = TK_NAME;
    }
    // The byte after the name is buffered: taken without a check (or a call).
    in_.skip(length);
    current_ = static_cast<unsigned char>(text[length]);
    return token;
  }
  return read_new_name(out, text, length, available);
}

int Lexer::read_new_name(TokenValue& out, const char* text, size_t length, size_t available) {
  if (length >= available) return read_name_across(out);
  if (length <= ReservedWords::MAX_LENGTH) {
    out.string = luaS_newname(L_, text, length, load_prefix_padded(text, length));
  } else {
    out.string = luaS_newlstr(L_, text, length, hash_bytes_padded(text, length));
  }
  // The name's bytes stay valid until the reader moves on: step only now,
  // to the byte after it, which is buffered.
  in_.skip(length);
  current_ = static_cast<unsigned char>(text[length]);
  return TK_NAME;
}

int Lexer::read_name_across(TokenValue& out) {
  fill_ = 0;
  do save_and_advance();
  while (is_name_char(current_));
  save('\0');
  const size_t length = fill_ - 1;
  if (length <= ReservedWords::MAX_LENGTH) {
    if (const int token = RESERVED_WORDS.token(load_prefix(buffer_text(), length))) return token;
  }
  out.string = luaS_newlstr(L_, buffer_text(), length);
  return TK_NAME;
}

// A numeral of at most 15 digits (an exact integer as a double) with no
// exponent, divided by a power of ten of at most 15 (exact too): one
// division of exact operands, which IEEE arithmetic rounds correctly, as
// strtod does.
bool Lexer::read_short_numeral(TokenValue& out) {
  // Only where double arithmetic is done in doubles: with wider registers a
  // result could be rounded twice.
  if (FLT_EVAL_METHOD != 0) return false;
  size_t available;
  const char* text = in_.last_and_buffered(available);
  // The reader's zero bytes after the buffered ones end each run of digits
  // there at the latest: the end of the buffer needs no test in the loops.
  uint64_t mantissa = 0;
  size_t length = 0;
  for (; is_digit(text[length]); ++length)
    mantissa = 10 * mantissa + static_cast<uint64_t>(text[length] - '0');
  size_t digits = length;
  int scale = 0;
  if (text[length] == '.') {
    ++length;
    if (text[length] == '.') return false;  // an error: the long way says it
    for (; is_digit(text[length]); ++length, ++digits, --scale)
      mantissa = 10 * mantissa + static_cast<uint64_t>(text[length] - '0');
  }
  // An exponent, more digits than a double holds exactly, or a numeral
  // that runs past the buffer: the long way.
  if (length >= available || text[length] == 'e' || text[length] == 'E' || digits > 15)
    return false;
  // The text, for messages that show the token: at most 16 bytes (15
  // digits and the point), copied as one block of 16, which the reader's
  // zero bytes after the buffered ones keep readable; the token buffer is
  // never smaller than 32.
  static_assert(Reader::SLACK >= 16);
  char* saved = buffer_.data();
  std::memcpy(saved, text, 16);
  saved[length] = '\0';
  fill_ = length + 1;
  static_assert(std::size(EXACT_POWERS_OF_TEN) > 15);
  const double m = static_cast<double>(mantissa);
  out.number = scale == 0 ? m : m / EXACT_POWERS_OF_TEN[-scale];
  in_.skip(length);  // to the byte after the numeral, which is buffered
  current_ = static_cast<unsigned char>(text[length]);
  return true;
}

void Lexer::read_numeral(bool starts_with_dot, TokenValue& out) {
  fill_ = 0;
  if (starts_with_dot) save('.');
  while (is_digit(current_)) save_and_advance();
  if (current_ == '.') {
    save_and_advance();
    if (current_ == '.') {
      save_and_advance();
      save('\0');
      lex_error("ambiguous syntax (decimal point x string concatenation)", TK_NUMBER);
    }
  }
  while (is_digit(current_)) save_and_advance();
  if (current_ == 'e' || current_ == 'E') {
    save_and_advance();
    if (current_ == '+' || current_ == '-') save_and_advance();
    while (is_digit(current_)) save_and_advance();
  }
  save('\0');
  if (!text_to_number(buffer_text(), out.number)) lex_error("malformed number", TK_NUMBER);
}

void Lexer::read_long_string(TokenValue* out) {
  int depth = 0;
  fill_ = 0;
  save('[');
  save_and_advance();  // the second '['
  if (current_ == '\n') new_line();
  for (;;) {
    switch (current_) {
      case Reader::END:
        save('\0');
        lex_error(out ? "unfinished long string" : "unfinished long comment", TK_EOS);
      case '[':
        save_and_advance();
        if (current_ == '[') {
          ++depth;
          save_and_advance();
        }
        continue;
      case ']':
        save_and_advance();
        if (current_ == ']') {
          if (depth == 0) break;
          --depth;
          save_and_advance();
        }
        continue;
      case '\n':
        save('\n');
        new_line();
        if (!out) fill_ = 0;  // a comment keeps only its current line
        continue;
      default:
        save_run_of_ordinary(LONG_STRING_STOPS);
        continue;
    }
    break;
  }
  save_and_advance();  // the closing second ']'
  save('\0');
  if (out) out->string = luaS_newlstr(L_, buffer_text() + 2, fill_ - 5);
}

// A table of many string keys interns a string seen before at every key,
// and each costs two cache misses (its slot, then its record) when there
// are tens of thousands of them. Found a few strings ahead, their loads
// start while the tokens before them are compiled: the slot when a string
// is found, its record two strings later (the slot is then in the cache),
// two strings before the lexer needs it.
void Lexer::prefetch_strings_ahead(const char* next, const char* buffered_end) {
  constexpr int RECORD_AHEAD = STRINGS_AHEAD / 2 - 1;
  if (strings_ahead_count_ > RECORD_AHEAD)
    L_->strings.prefetch_record(string_ahead(RECORD_AHEAD).hash);
  // At most this far past the last string: a short gap, as between the keys
  // of a table, is where the hint comes in time and costs little to find.
  constexpr size_t MAX_GAP = 128;
  while (strings_ahead_count_ < STRINGS_AHEAD) {
    const char* from = strings_ahead_count_ > 0 ? string_ahead(strings_ahead_count_ - 1).end : next;
    if (from >= buffered_end) return;
    const char* limit =
        buffered_end - from > static_cast<ptrdiff_t>(MAX_GAP) ? from + MAX_GAP : buffered_end;
    const char* quote = find_stop(from, limit, QUOTES);
    if (quote >= limit) return;
    const char* close = find_stop(quote + 1, buffered_end, QUOTED_STRING_STOPS);
    if (close >= buffered_end || *close != *quote) return;
    const uint32_t hash = hash_bytes_padded(quote + 1, static_cast<size_t>(close - quote - 1));
    L_->strings.prefetch_slot(hash);
    string_ahead(strings_ahead_count_++) = StringAhead{quote, close + 1, hash};
    strings_ahead_refills_ = in_.refills();
  }
}

void Lexer::read_string(int delimiter, TokenValue& out) {
  // The usual string lies whole in the reader's buffer, with no escape nor
  // the other quote: interned from there, and a short one, met before,
  // found with no call.
  if (strings_ahead_count_ > 0) return read_string_found_ahead(delimiter, out);
  size_t available;
  const char* text = in_.last_and_buffered(available);
  // Up to the closing quote (or past the buffer's end: the slow way).
  const size_t length =
      static_cast<size_t>(find_stop(text + 1, text + available, QUOTED_STRING_STOPS) - text);
  if (length >= available || text[length] != delimiter) return read_string_slowly(delimiter, out);
  // The reader's zero bytes after the buffered ones make the word loads safe.
  if (length >= sizeof(uint64_t))
    return intern_plain_string(text, length, available, hash_bytes_padded(text + 1, length - 1),
                               out);
  // The whole token, quotes and all, is one word.
  const uint64_t word = load_prefix_padded(text, length + 1);
  TString* string = L_->strings.cached_quoted(word);
  if (!string) return intern_short_string(text, length, available, word, out);
  out.string = string;
  // Its text for messages: copied as one block of 16 bytes, which the
  // reader's zero bytes after the buffered ones keep readable; the token
  // buffer is never smaller than 32.
  static_assert(Reader::SLACK >= 16);
  std::memcpy(buffer_.data(), text, 16);
  buffer_[length + 1] = '\0';
  fill_ = length + 2;
  step_past_closing_quote(text, length, available);
}

void Lexer::read_string_found_ahead(int delimiter, TokenValue& out) {
  size_t available;
  const char* text = in_.last_and_buffered(available);
  if (string_ahead(0).at != text || strings_ahead_refills_ != in_.refills()) {
    strings_ahead_count_ = 0;
    return read_string(delimiter, out);
  }
  // Found and hashed ahead, from the same bytes.
  const size_t length = static_cast<size_t>(string_ahead(0).end - text) - 1;
  const uint32_t hash = string_ahead(0).hash;
  strings_ahead_first_ = (strings_ahead_first_ + 1) % STRINGS_AHEAD;
  --strings_ahead_count_;
  intern_plain_string(text, length, available, hash, out);
}

void Lexer::intern_short_string(const char* text, size_t length, size_t available, uint64_t word,
                                TokenValue& out) {
  intern_plain_string(text, length, available, hash_bytes_padded(text + 1, length - 1), out);
  L_->strings.cache_quoted(word, out.string);
}

void Lexer::intern_plain_string(const char* text, size_t length, size_t available, uint32_t hash,
                                TokenValue& out) {
  out.string = luaS_newlstr(L_, text + 1, length - 1, hash);
  if (L_->strings.large()) prefetch_strings_ahead(text + length + 1, text + available);
  // The text, for messages that show the token (see read_string).
  if (length < 16) {
    std::memcpy(buffer_.data(), text, 16);
    fill_ = length + 1;
  } else {
    fill_ = 0;
    save_run(text, length + 1);
  }
  save('\0');
  step_past_closing_quote(text, length, available);
}

void Lexer::step_past_closing_quote(const char* text, size_t length, size_t available) {
  if (length + 1 < available) {
    // The byte after the quote is buffered: taken without a check (or a call).
    in_.skip(length + 1);
    current_ = static_cast<unsigned char>(text[length + 1]);
  } else {
    in_.skip(length);
    advance();
  }
}

void Lexer::read_string_slowly(int delimiter, TokenValue& out) {
  fill_ = 0;
  save_and_advance();
  while (current_ != delimiter) {
    switch (current_) {
      case Reader::END:
        save('\0');
        lex_error("unfinished string", TK_EOS);
      case '\n':
        save('\0');
        lex_error("unfinished string", TK_STRING);
      case '\\':
        advance();  // the backslash is not kept
        if (const int letter = letter_escape(current_); letter >= 0) {
          save(letter);
          advance();
        } else if (current_ == '\n') {
          save('\n');
          new_line();
        } else if (current_ == Reader::END) {
          // reported by the loop
        } else if (!is_digit(current_)) {
          if (current_ == 'x' || current_ == 'z' || current_ == 'u') note_escape();
          save_and_advance();  // \\, \", \' and any other character
        } else {
          int value = 0;
          int digits = 0;
          do {
            value = 10 * value + (current_ - '0');
            advance();
          } while (++digits < 3 && is_digit(current_));
          if (value > UCHAR_MAX) {
            save('\0');
            lex_error("escape sequence too large", TK_STRING);
          }
          save(value);
        }
        break;
      default:
        save_run_of_ordinary(QUOTED_STRING_STOPS);
    }
  }
  save_and_advance();  // the closing delimiter
  save('\0');
  out.string = luaS_newlstr(L_, buffer_text() + 1, fill_ - 3);
}

// Every way out of it is a return or a call made last (which the compiler
// makes a jump), so that lex keeps no frame and saves no registers: it runs
// for every token.
int Lexer::lex(TokenValue& out) {
  // The one-character token, or the two-character one when '=' follows.
  const auto maybe_with_equals = [this](int alone, int with_equals) {
    advance();
    if (current_ != '=') return alone;
    advance();
    return with_equals;
  };
  // Most tokens follow a blank: skipped here, a branch the processor
  // predicts, rather than one more turn through the switch's jump table.
  // Most of those blanks are one space, stepped over here without a call.
  if (current_ == ' ' || current_ == '\t') {
    advance();
    if (current_ == ' ' || current_ == '\t') return lex_after_blanks(out);
  }
  // Half the tokens are names: ahead of the switch too.
  if (is_alpha(current_) || current_ == '_') return read_name(out);
  switch (current_) {
    case '\n':
      return lex_after_new_lines(out);
    case ' ':
    case '\t':
      return lex_after_blanks(out);  // indentation comes in runs
    case '-':
      advance();
      if (current_ != '-') return '-';
      advance();
      return lex_after_comment(out);
    case '[':
      advance();
      if (current_ != '[') return '[';
      return long_string_token(out);
    case '=':
      return maybe_with_equals('=', TK_EQ);
    case '<':
      return maybe_with_equals('<', TK_LE);
    case '>':
      return maybe_with_equals('>', TK_GE);
    case '~':
      return maybe_with_equals('~', TK_NE);
    case '"':
    case '\'':
      return quoted_string_token(out);
    case '.':
      advance();
      if (current_ == '.') {
        advance();
        if (current_ == '.') {
          advance();
          return TK_DOTS;
        }
        return TK_CONCAT;
      }
      if (!is_digit(current_)) return '.';
      return numeral_token(true, out);
    case Reader::END:
      return TK_EOS;
    case ',':
    case ']':
    case '{':
    case '}':
    case '(':
    case ')':
    case ';': {
      // Punctuation that is always a token of its own, without the tests below.
      const int c = current_;
      advance();
      return c;
    }
    default: {
      const int c = current_;
      if (is_space(c)) {
        advance();
        return lex(out);
      }
      if (is_digit(c)) return numeral_token(false, out);
      if (is_control(c)) control_character_error(c);
      advance();
      return c;
    }
  }
}

// Out of line, for lex to call last: each does its part and then reads the
// token after it, so that no call in lex has to come back to it.
int Lexer::lex_after_blanks(TokenValue& out) {
  skip_blanks();
  return lex(out);
}

int Lexer::lex_after_new_lines(TokenValue& out) {
  new_lines_and_indentation();
  return lex(out);
}

int Lexer::lex_after_comment(TokenValue& out) {
  // current_ is the byte after "--".
  if (current_ == '[' && (advance(), current_ == '[')) {
    read_long_string(nullptr);
  } else {
    if (current_ == '=') note_level_comment();  // "--[=": only a line comment here
    skip_line_comment();
  }
  return lex(out);
}

int Lexer::long_string_token(TokenValue& out) {
  read_long_string(&out);
  return TK_STRING;
}

int Lexer::quoted_string_token(TokenValue& out) {
  read_string(current_, out);
  return TK_STRING;
}

int Lexer::numeral_token(bool starts_with_dot, TokenValue& out) {
  if (starts_with_dot || !read_short_numeral(out)) read_numeral(starts_with_dot, out);
  if (current_ == 'x' || current_ == 'X') note_hex_numeral();
  return TK_NUMBER;
}

void Lexer::control_character_error(int c) const {
  error("invalid control char", "char(" + std::to_string(c) + ")");
}

}  // namespace lua
