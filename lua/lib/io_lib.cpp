// The io library over C streams, which give 5.0's buffering, seeking and
// number reading (fscanf). Standard output is the C library's stdout, the
// stream print writes to as well, so their output interleaves.
//
// The files' metatable is the upvalue of every io function, as in 5.0, and
// the methods find it in the registry (under the address of a variable of
// ours, so no name is hashed on every call); the default input and output
// are its fields _input and _output, where 5.0 keeps them.
#include "lua/lib/io_lib.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lua/lib/io_result.h"
#include "lua/vm/native.h"

namespace lua::lib {
namespace {

using vm::Call;
using vm::Table;
using vm::Type;
using vm::Value;

constexpr const char* metatable_name = "FILE*";
// The default input and output: fields of the files' metatable. The io
// functions carry the fields' names as their upvalues 2 and 3, made once,
// so that io.write and io.read find them without hashing a name each call.
// Invariant: a native with upvalues that reaches default_key is one of
// io_functions (the lines iterator, whose upvalue 2 is a file, never does).
struct DefaultFile {
  const char* name;
  int upvalue;
};
constexpr DefaultFile default_input{"_input", 2};
constexpr DefaultFile default_output{"_output", 3};
// The piece a line or a count is read in, as 5.0's buffer.
constexpr size_t read_piece = BUFSIZ;

// The payload of a file's userdata; a closed file has no stream.
struct FileBox {
  std::FILE* stream;
  bool is_pipe;
};

// The registry's key of the files' metatable.
char metatable_key;

// The files' metatable: an io function's upvalue, else the registry's.
Table* file_metatable(Call& call) {
  Value mt = call.self()->upvalue_count > 0
                 ? call.upvalue(1)
                 : vm::registry(call.m)->get(Value::light(&metatable_key));
  return mt.table();
}

// The box of v when v is a file, open or closed; else null.
FileBox* box_of(Call& call, const Value& v) {
  if (v.type != Type::userdata) return nullptr;
  vm::Userdata* u = v.userdata();
  if (!u->metatable || u->metatable != file_metatable(call)) return nullptr;
  return static_cast<FileBox*>(u->data());
}

FileBox* checked_box(Call& call, int index, const Value& v) {
  FileBox* box = box_of(call, v);
  if (!box) call.arg_error(index, "bad file");
  return box;
}

std::FILE* open_stream(Call& call, int index, const Value& v) {
  FileBox* box = checked_box(call, index, v);
  if (!box->stream) call.error("attempt to use a closed file");
  return box->stream;
}

// A new file, closed until the caller gives it a stream; pushed on the frame.
FileBox* new_file(Call& call, std::FILE* stream = nullptr, bool is_pipe = false) {
  vm::Userdata* u = vm::new_userdata(call.m, sizeof(FileBox), file_metatable(call));
  auto* box = new (u->data()) FileBox{stream, is_pipe};
  call.push(Value(u));
  return box;
}

vm::String* default_key(Call& call, const DefaultFile& which) {
  if (call.self()->upvalue_count >= which.upvalue) return call.upvalue(which.upvalue).string();
  return vm::intern(call.m, which.name);
}

Value default_file(Call& call, const DefaultFile& which) {
  return file_metatable(call)->get_str(default_key(call, which));
}

bool is_standard(std::FILE* f) { return f == stdin || f == stdout || f == stderr; }

// Closes the file at `index` (5.0 leaves the standard files open, and says
// so as a failure). A stream whose close failed is gone all the same, so
// the file counts as closed either way.
bool close_file(Call& call, int index, const Value& v) {
  std::FILE* f = open_stream(call, index, v);
  if (is_standard(f)) return false;
  FileBox* box = box_of(call, v);
  int status = box->is_pipe ? pclose(f) : std::fclose(f);
  box->stream = nullptr;
  return box->is_pipe ? status != -1 : status == 0;
}

int io_close(Call& call) {
  Value file = call.has_arg(1) ? call.arg(1) : default_file(call, default_output);
  return push_result(call, close_file(call, 1, file), nullptr);
}

int file_gc(Call& call) {
  FileBox* box = checked_box(call, 1, call.arg(1));
  if (box->stream) close_file(call, 1, call.arg(1));
  return 0;
}

int file_tostring(Call& call) {
  FileBox* box = checked_box(call, 1, call.arg(1));
  char text[64];
  if (box->stream) {
    std::snprintf(text, sizeof text, "file (%p)", call.arg(1).userdata()->data());
  } else {
    std::snprintf(text, sizeof text, "file (closed)");
  }
  call.push_string(text);
  return 1;
}

int io_open(Call& call) {
  const char* name = call.check_string(1)->data();
  const char* mode = call.opt_bytes(2, "r").data();
  FileBox* box = new_file(call);
  box->stream = std::fopen(name, mode);
  return box->stream ? 1 : push_result(call, false, name);
}

int io_popen(Call& call) {
  const char* command = call.check_string(1)->data();
  const char* mode = call.opt_bytes(2, "r").data();
  FileBox* box = new_file(call, nullptr, true);
  // What the program wrote so far comes before what the command writes.
  std::fflush(stdout);
  box->stream = popen(command, mode);
  return box->stream ? 1 : push_result(call, false, command);
}

int io_tmpfile(Call& call) {
  FileBox* box = new_file(call);
  box->stream = std::tmpfile();
  return box->stream ? 1 : push_result(call, false, nullptr);
}

int io_type(Call& call) {
  FileBox* box = call.has_arg(1) ? box_of(call, call.arg(1)) : nullptr;
  if (!box) {
    call.push_nil();
  } else {
    call.push_string(box->stream ? "file" : "closed file");
  }
  return 1;
}

// io.input and io.output: with a name, opens that file as the default; with
// a file, makes it the default; returns the default.
int choose_default(Call& call, const DefaultFile& which, const char* mode) {
  Table* mt = file_metatable(call);
  vm::String* key = default_key(call, which);
  if (!call.is_none_or_nil(1)) {
    vm::String* name = vm::to_string_or_null(call.m, call.arg(1));
    if (name) {
      call.set_at(1, Value(name));
      FileBox* box = new_file(call);
      box->stream = std::fopen(name->data(), mode);
      if (!box->stream) {
        std::string reason = std::string(name->data()) + ": " + std::strerror(errno);
        call.arg_error(1, reason.c_str());
      }
      mt->set_str(call.m, key, call.at(call.height()));
    } else {
      open_stream(call, 1, call.arg(1));
      mt->set_str(call.m, key, call.arg(1));
    }
  }
  call.push(mt->get_str(key));
  return 1;
}

int io_input(Call& call) { return choose_default(call, default_input, "r"); }
int io_output(Call& call) { return choose_default(call, default_output, "w"); }

// Reading. Each reader pushes one value (the number reader only when it
// read one) and says whether it read anything.

bool read_number(Call& call, std::FILE* f) {
  double d;
  if (std::fscanf(f, "%lf", &d) != 1) return false;
  call.push_number(d);
  return true;
}

// The next piece of a line, up to its newline or as much as the piece
// holds; false at the end of the file. A zero byte ends the piece, as the
// C string it is read as.
bool next_piece(std::FILE* f, char (&piece)[read_piece], size_t& length) {
  if (!std::fgets(piece, sizeof piece, f)) return false;
  length = std::strlen(piece);
  return true;
}

bool ends_line(const char* piece, size_t length) { return length > 0 && piece[length - 1] == '\n'; }

bool read_line(Call& call, std::FILE* f) {
  char piece[read_piece];
  size_t length = 0;
  if (!next_piece(f, piece, length)) {
    call.push_string("");
    return false;
  }
  // A line in one piece, as most are, becomes a string straight from the
  // piece. Invariant: the same text as the loop below would build.
  if (ends_line(piece, length)) {
    call.push_string(std::string_view(piece, length - 1));
    return true;
  }
  std::string line(piece, length);
  while (next_piece(f, piece, length)) {
    if (ends_line(piece, length)) {
      line.append(piece, length - 1);
      call.push_string(line);
      return true;
    }
    line.append(piece, length);
  }
  call.push_string(line);
  return !line.empty();
}

// What is left of a regular file, or 0 where that cannot be known (a pipe,
// a terminal): a size to reserve, never a limit on the reading.
size_t bytes_left(std::FILE* f) {
  struct stat about;
  if (fstat(fileno(f), &about) != 0 || !S_ISREG(about.st_mode)) return 0;
  long at = std::ftell(f);
  if (at < 0 || about.st_size <= at) return 0;
  return static_cast<size_t>(about.st_size - at);
}

// Reads up to `count` bytes, as fread gives them. The text is read into
// room reserved for what is left of a regular file, and grown only when the
// file holds more: reading a file whole then takes its size once here and
// once in the string made of it, where growing by doubling took up to twice
// as much (peak memory of io.read of a large file: see docs/performance.md).
bool read_count(Call& call, std::FILE* f, size_t count) {
  std::string text;
  if (count >= read_piece) text.reserve(std::min(count, bytes_left(f)));
  while (count > 0) {
    size_t room = text.capacity() - text.size();
    if (room == 0) {
      // Full: grow only if there is more to read.
      int c = std::getc(f);
      if (c == EOF) break;
      std::ungetc(c, f);
    }
    size_t want = std::min(count, std::max(room, read_piece));
    size_t start = text.size();
    text.resize(start + want);
    size_t got = std::fread(text.data() + start, 1, want, f);
    text.resize(start + got);
    count -= got;
    if (got < want) break;
  }
  call.push_string(text);
  return count == 0 || !text.empty();
}

bool at_end(Call& call, std::FILE* f) {
  int c = std::getc(f);
  std::ungetc(c, f);
  call.push_string("");
  return c != EOF;
}

// A count as read's argument: truncated; a negative one reads all.
size_t count_of(double d) {
  long long n = truncate_to_int64(d);
  return n < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(n);
}

// Reads by the formats at positions first.. of the frame, as 5.0 does: the
// first format that fails ends the reading, and its result is nil. A number
// that fails pushes nothing, so the nil then replaces the value below it
// (the previous result, or the argument or file under it), 5.0's quirk.
int read_formats(Call& call, std::FILE* f, int first, int count) {
  if (count == 0) {
    if (!read_line(call, f)) {
      call.pop(1);
      call.push_nil();
    }
    return 1;
  }
  bool ok = true;
  int n = first;
  for (; count-- > 0 && ok; ++n) {
    Value format = call.at(n);
    if (format.is_number()) {
      size_t chars = count_of(format.number_value());
      ok = chars == 0 ? at_end(call, f) : read_count(call, f, chars);
      continue;
    }
    vm::String* text = format.is_string() ? format.string() : nullptr;
    if (!text || text->data()[0] != '*') call.arg_error(n, "invalid option");
    switch (text->data()[1]) {
      case 'n':
        ok = read_number(call, f);
        break;
      case 'l':
        ok = read_line(call, f);
        break;
      case 'a':
        read_count(call, f, static_cast<size_t>(-1));
        break;
      case 'w':
        call.error("obsolete option `*w' to `read'");
      default:
        call.arg_error(n, "invalid format");
    }
  }
  if (!ok) {
    call.pop(1);
    call.push_nil();
  }
  return n - first;
}

int io_read(Call& call) {
  int count = call.arg_count();
  Value file = default_file(call, default_input);
  std::FILE* f = open_stream(call, 1, file);
  call.push(file);
  return read_formats(call, f, 1, count);
}

int file_read(Call& call) {
  std::FILE* f = open_stream(call, 1, call.arg(1));
  return read_formats(call, f, 2, call.arg_count() - 1);
}

int read_next_line(Call& call) {
  FileBox* box = static_cast<FileBox*>(call.upvalue(2).userdata()->data());
  if (!box->stream) call.error("file is already closed");
  if (read_line(call, box->stream)) return 1;
  if (!call.upvalue(3).is_false()) close_file(call, 1, call.upvalue(2));
  return 0;
}

// The iterator of the lines of `file`, which it closes at the end when
// close_at_end; pushed on the frame. Its upvalues are 5.0's: the files'
// metatable, the file and the flag.
int push_lines(Call& call, const Value& file, bool close_at_end) {
  Value mt(file_metatable(call));
  call.push(
      Value(vm::new_native(call.m, read_next_line, {mt, file, Value::boolean(close_at_end)})));
  return 1;
}

int file_lines(Call& call) {
  open_stream(call, 1, call.arg(1));
  return push_lines(call, call.arg(1), false);
}

int io_lines(Call& call) {
  if (call.is_none_or_nil(1)) {
    // 5.0 checks position 1, which holds the default input when no
    // argument was given and the nil when one was.
    Value file = call.has_arg(1) ? call.arg(1) : default_file(call, default_input);
    open_stream(call, 1, file);
    return push_lines(call, file, false);
  }
  const char* name = call.check_string(1)->data();
  FileBox* box = new_file(call);
  box->stream = std::fopen(name, "r");
  if (!box->stream) call.arg_error(1, std::strerror(errno));
  return push_lines(call, call.at(call.height()), true);
}

// Writes the values at positions first.. of the frame: numbers as "%.14g"
// (format_number's text), strings as they are. After a failed write the
// rest are checked, not written.
int write_values(Call& call, std::FILE* f, int first) {
  bool ok = true;
  int last = call.arg_count();
  for (int i = first; i <= last; ++i) {
    Value v = call.arg(i);
    if (v.is_number()) {
      char text[vm::NUMBER_TEXT_SIZE];
      const size_t length = vm::format_number(v.number_value(), text);
      ok = ok && std::fwrite(text, 1, length, f) == length;
    } else {
      std::string_view s = call.check_bytes(i);
      ok = ok && std::fwrite(s.data(), 1, s.size(), f) == s.size();
    }
  }
  return push_result(call, ok, nullptr);
}

int io_write(Call& call) {
  return write_values(call, open_stream(call, 1, default_file(call, default_output)), 1);
}
int file_write(Call& call) { return write_values(call, open_stream(call, 1, call.arg(1)), 2); }

int io_flush(Call& call) {
  std::FILE* f = open_stream(call, 1, default_file(call, default_output));
  return push_result(call, std::fflush(f) == 0, nullptr);
}

int file_flush(Call& call) {
  std::FILE* f = open_stream(call, 1, call.arg(1));
  return push_result(call, std::fflush(f) == 0, nullptr);
}

int file_seek(Call& call) {
  static const int whences[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  static const char* const names[] = {"set", "cur", "end"};
  std::FILE* f = open_stream(call, 1, call.arg(1));
  std::string_view mode = call.opt_bytes(2, "cur");
  int chosen = -1;
  for (int i = 0; i < 3; ++i) {
    if (std::strcmp(mode.data(), names[i]) == 0) chosen = i;
  }
  long offset = static_cast<long>(truncate_to_int64(call.opt_number(3, 0)));
  if (chosen < 0) call.arg_error(2, "invalid mode");
  if (std::fseek(f, offset, whences[chosen]) != 0) return push_result(call, false, nullptr);
  call.push_number(static_cast<double>(std::ftell(f)));
  return 1;
}

// io's functions carry the files' metatable as their first upvalue, as
// 5.0's do, and the names of the default files (default_key).
struct NamedNative {
  const char* name;
  vm::Native f;
};

const NamedNative io_functions[] = {
    {"input", io_input},     {"output", io_output}, {"lines", io_lines}, {"close", io_close},
    {"flush", io_flush},     {"open", io_open},     {"popen", io_popen}, {"read", io_read},
    {"tmpfile", io_tmpfile}, {"type", io_type},     {"write", io_write},
};

const vm::NativeEntry file_methods[] = {
    {"flush", file_flush}, {"read", file_read},           {"lines", file_lines},
    {"seek", file_seek},   {"write", file_write},         {"close", io_close},
    {"__gc", file_gc},     {"__tostring", file_tostring},
};

void set_field(vm::Machine& m, Table* t, const char* key, const Value& v) {
  t->set_str(m, vm::intern(m, key), v);
}

Value standard_file(vm::Machine& m, Table* mt, std::FILE* stream) {
  vm::Userdata* u = vm::new_userdata(m, sizeof(FileBox), mt);
  new (u->data()) FileBox{stream, false};
  return Value(u);
}

}  // namespace

void open_io_library(vm::Machine& m) {
  Table* mt = vm::new_table(m);
  Table* registry = vm::registry(m);
  registry->set(m, Value::light(&metatable_key), Value(mt));
  set_field(m, registry, metatable_name, Value(mt));
  registry->set(m, Value(mt), Value(vm::intern(m, metatable_name)));
  set_field(m, mt, "__index", Value(mt));
  for (const vm::NativeEntry& e : file_methods)
    set_field(m, mt, e.name, Value(vm::new_native(m, e.f)));

  Table* io = vm::new_table(m);
  set_field(m, vm::globals(m), "io", Value(io));
  const Value input_key(vm::intern(m, default_input.name));
  const Value output_key(vm::intern(m, default_output.name));
  for (const NamedNative& e : io_functions)
    set_field(m, io, e.name, Value(vm::new_native(m, e.f, {Value(mt), input_key, output_key})));

  Value in = standard_file(m, mt, stdin);
  Value out = standard_file(m, mt, stdout);
  set_field(m, mt, default_input.name, in);
  set_field(m, io, "stdin", in);
  set_field(m, mt, default_output.name, out);
  set_field(m, io, "stdout", out);
  set_field(m, io, "stderr", standard_file(m, mt, stderr));
}

}  // namespace lua::lib
