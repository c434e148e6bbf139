// string.format's engine: each `%' item is scanned into a C format of its
// own and handed to snprintf with the converted argument, so numbers come
// out exactly as the C library writes them, as in 5.0.
#include "lua/lib/format.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace lua::format {

namespace {

constexpr std::string_view kFlags = "-+ #0";

// Longer than any item two-digit widths and precisions can give
// (`%99.99f' of the largest double).
constexpr size_t kItemRoom = 512;

[[noreturn]] void fail(const char* message) { throw FormatError{message}; }

struct Item {
  char form[24];  // `%', flags, width, precision, the conversion, NUL
  char conversion;
  bool has_precision;
};

// Reads an item's flags, width and precision from form[at], where at follows
// the `%'; returns the offset after the conversion letter.
size_t scan_item(std::string_view form, size_t at, Item& item) {
  auto byte = [&](size_t i) { return i < form.size() ? form[i] : '\0'; };
  auto is_digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(byte(i))) != 0; };
  size_t p = at;
  while (byte(p) != '\0' && kFlags.find(byte(p)) != std::string_view::npos) ++p;
  if (p - at > kFlags.size()) fail("invalid format (repeated flags)");
  if (is_digit(p)) ++p;
  if (is_digit(p)) ++p;
  item.has_precision = false;
  if (byte(p) == '.') {
    ++p;
    item.has_precision = true;
    if (is_digit(p)) ++p;
    if (is_digit(p)) ++p;
  }
  if (is_digit(p)) fail("invalid format (width or precision too long)");
  item.conversion = byte(p);
  size_t length = p - at;
  item.form[0] = '%';
  std::memcpy(item.form + 1, form.data() + at, length);
  item.form[length + 1] = item.conversion;
  item.form[length + 2] = '\0';
  return p + 1;
}

template <class Value>
void append_printed(const Item& item, Value value, std::string& out) {
  char text[kItemRoom];
  int written = std::snprintf(text, sizeof text, item.form, value);
  if (written < 0) return;
  // As 5.0 takes the item's length with strlen, `%c' of 0 adds nothing
  // beyond the padding before it.
  out.append(text, std::strlen(text));
}

}  // namespace

int32_t to_c_int(double value) {
  if (!(value >= -2147483648.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t to_c_unsigned(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

void append_quoted(std::string_view bytes, std::string& out) {
  out.push_back('"');
  for (char c : bytes) {
    switch (c) {
      case '"':
      case '\\':
      case '\n':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\0':
        out.append("\\000");
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('"');
}

void format(std::string_view form, Arguments& arguments, std::string& out) {
  int index = 1;
  size_t at = 0;
  while (at < form.size()) {
    char c = form[at++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (at < form.size() && form[at] == '%') {
      out.push_back('%');
      ++at;
      continue;
    }
    if (at + 1 < form.size() && std::isdigit(static_cast<unsigned char>(form[at])) &&
        form[at + 1] == '$')
      fail("obsolete option (d$) to `format'");
    ++index;
    Item item;
    at = scan_item(form, at, item);
    switch (item.conversion) {
      case 'c':
      case 'd':
      case 'i':
        append_printed(item, static_cast<int>(to_c_int(arguments.number(index))), out);
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        append_printed(item, static_cast<unsigned>(to_c_unsigned(arguments.number(index))), out);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
        append_printed(item, arguments.number(index), out);
        break;
      case 'q':
        append_quoted(arguments.string(index), out);
        break;
      case 's': {
        std::string_view text = arguments.string(index);
        if (!item.has_precision && text.size() >= 100) {
          out.append(text);  // too long for 5.0's item buffer: kept whole
        } else {
          // C's %s stops at a NUL; no precision or width reaches past 99 bytes.
          std::string copy(text.substr(0, 100));
          append_printed(item, copy.c_str(), out);
        }
        break;
      }
      default:
        fail("invalid option to `format'");
    }
  }
}

}  // namespace lua::format
