// The string library's natives: each reads its arguments in 5.0's order
// (so the first bad one is the one 5.0 names), does its work on plain bytes
// through the pattern and format modules, and turns their errors into Lua
// errors with 5.0's texts.
#include "lua/lib/string_lib.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "lua/dump.h"
#include "lua/lib/format.h"
#include "lua/lib/pattern.h"
#include "lua/lib/pattern_search.h"
#include "lua/vm/native.h"

namespace lua::vm {

namespace {

namespace pattern = lua::pattern;
using pattern::Matcher;
using pattern::Span;

// 5.0 reads positions and counts as C's long and int (32 bits on the
// reference) by a plain cast from the number.
int32_t check_long(Call& call, int i) { return lua::format::to_c_int(call.check_number(i)); }

int32_t opt_long(Call& call, int i, int32_t fallback) {
  return call.is_none_or_nil(i) ? fallback : check_long(call, i);
}

// The last piece that 5.0's string buffer has put on the frame once `size`
// bytes were added one at a time: it puts out each full block of
// kBufferBlock bytes as a piece and joins the newest pieces when the newer
// is longer, or when there are kMostPieces; none before the first block is full.
std::string_view buffer_top_piece(std::string_view added) {
  constexpr size_t kBufferBlock = 8192;  // BUFSIZ of the reference's C library
  constexpr size_t kMostPieces = 10;
  size_t blocks = added.empty() ? 0 : (added.size() - 1) / kBufferBlock;
  std::vector<size_t> pieces;
  for (size_t b = 0; b < blocks; ++b) {
    pieces.push_back(kBufferBlock);
    size_t levels = pieces.size(), joined = 1, top = pieces.back();
    while (joined < levels) {
      size_t below = pieces[levels - 1 - joined];
      if (levels - joined + 1 < kMostPieces && top <= below) break;
      top += below;
      ++joined;
    }
    pieces.resize(levels - joined + 1);
    pieces.back() = top;
  }
  if (pieces.empty()) return {};
  return added.substr(blocks * kBufferBlock - pieces.back(), pieces.back());
}

// 5.0 raises a pattern error through its error routine, whose formatting
// reads the `%' and quote of "(ends with `%')" as a directive it does not
// know: the quote is dropped, and the message comes out joined to the value
// below it on the frame (the newest piece of gsub's string buffer, else the
// native's last argument, else the native itself), with the caller's
// position in between. A value that is neither string nor number fails
// that join with the concatenation error instead.
[[noreturn]] void pattern_error(Call& call, const std::string& message,
                                std::string_view buffered = {}) {
  if (message != pattern::kEndsWithPercent) call.error("%s", message.c_str());
  std::string text(buffer_top_piece(buffered));
  if (text.empty()) {
    Value below =
        call.height() > 0 ? call.at(call.height()) : Value(static_cast<Closure*>(call.self()));
    if (below.is_string()) {
      text = below.string()->view();
    } else if (below.is_number()) {
      text = number_to_string(below.number_value());
    } else {
      std::string failure =
          std::string("attempt to concatenate a ") + type_name(below.type) + " value";
      call.error_value(Value(intern(call.m, failure)));
    }
  }
  text += call.where(1);
  text += "malformed pattern (ends with `)";
  call.error_value(Value(intern(call.m, text)));
}

// Capture i of the matcher's last match as a value: its bytes, or its
// position for a position capture.
Value capture_value(Call& call, const Matcher& matcher, int i) {
  const pattern::Capture& capture = matcher.capture(i);
  if (capture.length == pattern::kCaptureUnfinished) call.error("unfinished capture");
  if (capture.length == pattern::kCapturePosition)
    return Value::number(static_cast<double>(capture.start + 1));
  return Value(
      intern(call.m, matcher.subject().substr(capture.start, static_cast<size_t>(capture.length))));
}

// Pushes the captures of the last match; with none, the whole match when
// there is one. Returns how many it pushed.
int push_captures(Call& call, const Matcher& matcher, const Span* whole) {
  if (matcher.capture_count() == 0 && whole != nullptr) {
    call.push_string(matcher.subject().substr(whole->start, whole->end - whole->start));
    return 1;
  }
  for (int i = 0; i < matcher.capture_count(); ++i) call.push(capture_value(call, matcher, i));
  return matcher.capture_count();
}

// Calls f with the n values from args, one result kept on the frame. The
// machine's call takes a braced list; one instance per capture count makes it.
template <size_t... I>
Value call_with(Call& call, const Value& f, const Value* args, std::index_sequence<I...>) {
  return call.call1(f, {args[I]...});
}

template <size_t... N>
constexpr auto make_callers(std::index_sequence<N...>) {
  using Caller = Value (*)(Call&, const Value&, const Value*);
  return std::array<Caller, sizeof...(N)>{[](Call& call, const Value& f, const Value* args) {
    return call_with(call, f, args, std::make_index_sequence<N>());
  }...};
}

constexpr auto kCallers = make_callers(std::make_index_sequence<pattern::kMaxCaptures + 1>());

int str_len(Call& call) {
  call.push_number(static_cast<double>(call.check_bytes(1).size()));
  return 1;
}

int str_sub(Call& call) {
  std::string_view s = call.check_bytes(1);
  int32_t start = pattern::relative_position(check_long(call, 2), s.size());
  int32_t end = pattern::relative_position(opt_long(call, 3, -1), s.size());
  if (start < 1) start = 1;
  if (end > static_cast<int32_t>(s.size())) end = static_cast<int32_t>(s.size());
  if (start <= end)
    call.push_string(
        s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start + 1)));
  else
    call.push_string("");
  return 1;
}

// Letters by the C library's current locale, as 5.0 changes them.
template <bool Upper>
int change_case(Call& call) {
  std::string text(call.check_bytes(1));
  for (char& c : text) {
    auto byte = static_cast<unsigned char>(c);
    c = static_cast<char>(Upper ? std::toupper(byte) : std::tolower(byte));
  }
  call.push_string(text);
  return 1;
}

int str_char(Call& call) {
  int count = call.arg_count();
  std::string text;
  text.reserve(static_cast<size_t>(count));
  for (int i = 1; i <= count; ++i) {
    int32_t c = check_long(call, i);
    if (static_cast<unsigned char>(c) != c) call.arg_error(i, "invalid value");
    text.push_back(static_cast<char>(c));
  }
  call.push_string(text);
  return 1;
}

int str_rep(Call& call) {
  std::string_view s = call.check_bytes(1);
  int32_t n = check_long(call, 2);
  std::string text;
  if (n > 0 && !s.empty()) {
    // The reference's 32-bit build could not hold a string this long.
    if (s.size() > static_cast<size_t>(INT32_MAX) / static_cast<size_t>(n)) throw std::bad_alloc();
    text.reserve(s.size() * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) text.append(s);
  }
  call.push_string(text);
  return 1;
}

int str_byte(Call& call) {
  std::string_view s = call.check_bytes(1);
  int32_t position = pattern::relative_position(opt_long(call, 2, 1), s.size());
  if (position <= 0 || static_cast<size_t>(position) > s.size()) return 0;
  call.push_number(static_cast<unsigned char>(s[static_cast<size_t>(position - 1)]));
  return 1;
}

class FrameArguments final : public lua::format::Arguments {
 public:
  explicit FrameArguments(Call& call) : call_(call) {}
  double number(int index) override { return call_.check_number(index); }
  std::string_view string(int index) override { return call_.check_bytes(index); }

 private:
  Call& call_;
};

int str_format(Call& call) {
  std::string_view form = call.check_bytes(1);
  FrameArguments arguments(call);
  std::string out;
  try {
    lua::format::format(form, arguments, out);
  } catch (const lua::format::FormatError& error) {
    call.error("%s", error.message.c_str());
  }
  call.push_string(out);
  return 1;
}

// The chunk of a Lua function without upvalues, as the compiler writes it;
// false for any other value, which 5.0 cannot dump.
bool dump_lua_function(const Value& f, std::string& out) {
  if (!f.is_function() || f.closure()->is_native || f.closure()->upvalue_count != 0) return false;
  const Proto* proto = &static_cast<LuaClosure*>(f.closure())->p->proto;
  luaU_dump(
      nullptr, proto,
      [](lua_State*, const void* bytes, size_t size, void* sink) {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(bytes), size);
        return 1;
      },
      &out);
  return true;
}

int str_dump(Call& call) {
  call.check_type(1, Type::function);
  // 5.0 dumps the value on top of the frame, which is the function only
  // when it is the last argument.
  std::string chunk;
  if (!dump_lua_function(call.at(call.height()), chunk))
    call.error("unable to dump given function");
  call.push_string(chunk);
  return 1;
}

int str_find(Call& call) {
  String* subject = call.check_string(1);
  String* pat = call.check_string(2);
  size_t from = pattern::find_start(opt_long(call, 3, 1), subject->len);
  if (!call.arg(4).is_false() || !pattern::has_specials(pat->data())) {
    Span span = pattern::find_plain(subject->view(), pat->view(), from);
    if (span.found()) {
      call.push_number(static_cast<double>(span.start + 1));
      call.push_number(static_cast<double>(span.end));
      return 2;
    }
    call.push_nil();
    return 1;
  }
  Matcher matcher(subject->view(), pat->data());
  Span span;
  try {
    span = pattern::find_pattern(matcher, pat->data(), from);
  } catch (const pattern::PatternError& error) {
    pattern_error(call, error.message);
  }
  if (!span.found()) {
    call.push_nil();
    return 1;
  }
  call.push_number(static_cast<double>(span.start + 1));
  call.push_number(static_cast<double>(span.end));
  return 2 + push_captures(call, matcher, nullptr);
}

int gfind_step(Call& call) {
  String* subject = call.upvalue(1).string();
  String* pat = call.upvalue(2).string();
  auto next = static_cast<size_t>(call.upvalue(3).number_value());
  Matcher matcher(subject->view(), pat->data());
  Span span;
  try {
    span = pattern::next_match(matcher, next);
  } catch (const pattern::PatternError& error) {
    pattern_error(call, error.message);
  }
  if (!span.found()) return 0;
  call.set_upvalue(3, Value::number(static_cast<double>(next)));
  return push_captures(call, matcher, &span);
}

int str_gfind(Call& call) {
  call.check_string(1);
  call.check_string(2);
  call.push(Value(static_cast<Closure*>(
      new_native(call.m, gfind_step, {call.arg(1), call.arg(2), Value::number(0)}))));
  return 1;
}

// Appends what a function replacement returns for the match: a string or a
// number as its text; anything else (nil, false, a table) removes the match.
void append_call_result(Call& call, const Value& f, const Matcher& matcher, Span span,
                        std::string& out) {
  int height = call.height();
  int count = push_captures(call, matcher, &span);
  Value args[pattern::kMaxCaptures];
  for (int i = 0; i < count; ++i) args[i] = call.at(height + 1 + i);
  Value result = kCallers[static_cast<size_t>(count)](call, f, args);
  if (result.is_string()) out.append(result.string()->view());
  else if (result.is_number())
    out.append(number_to_string(result.number_value()));
  call.pop(call.height() - height);
}

int str_gsub(Call& call) {
  String* subject = call.check_string(1);
  String* pat = call.check_string(2);
  int64_t every = static_cast<int64_t>(subject->len) + 1;
  int32_t max_count = opt_long(call, 4, static_cast<int32_t>(std::min<int64_t>(every, INT32_MAX)));
  Value replacement = call.arg(3);
  if (call.arg_count() < 3 ||
      !(replacement.is_string() || replacement.is_number() || replacement.is_function()))
    call.arg_error(3, "string or function expected");
  String* text = replacement.is_function() ? nullptr : call.check_string(3);
  Matcher matcher(subject->view(), pat->data());
  std::string out;
  int64_t count = 0;
  try {
    count =
        pattern::substitute(matcher, pat->data(), max_count, out, [&](size_t start, size_t end) {
          if (text != nullptr) pattern::append_replacement(matcher, text->view(), out);
          else
            append_call_result(call, replacement, matcher, {start, end}, out);
        });
  } catch (const pattern::PatternError& error) {
    pattern_error(call, error.message, out);
  }
  call.push_string(out);
  call.push_number(static_cast<double>(count));
  return 2;
}

// 5.0's order, which decides the order in which pairs visits the table.
const NativeEntry kStringFunctions[] = {
    {"len", str_len},
    {"sub", str_sub},
    {"lower", change_case<false>},
    {"upper", change_case<true>},
    {"char", str_char},
    {"rep", str_rep},
    {"byte", str_byte},
    {"format", str_format},
    {"dump", str_dump},
    {"find", str_find},
    {"gfind", str_gfind},
    {"gsub", str_gsub},
};

}  // namespace

void open_string(Machine& m) { register_library(m, "string", kStringFunctions); }

}  // namespace lua::vm
