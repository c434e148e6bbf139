// Functions are listed depth first from a list of those still to list, each
// as its header line, its instructions with the comments the opcode calls for,
// then its constants, locals and upvalues, in the reference's words and
// spacing. Numbers and padding are formatted by hand into one buffer.
#include "listing/listing.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "lua/line_info.h"
#include "lua/opcodes.h"
#include "report/report.h"

namespace {

// The listing is formatted by hand into one large buffer that goes to
// standard output in big pieces: with printf, parsing the format strings took
// most of the time of a long listing. Only the rare "%p" and "%.14g" still go
// through the C library, so that they print exactly as it does. Invariant:
// list_function empties the buffer before it returns, so that what else goes
// to standard output follows the listing whole. The listing is Lua's text
// (report.h): a terminal sees its control characters as \ooo.
class ListingOutput {
 public:
  void text(const char* s, size_t n) {
    if (n > sizeof buffer_ - fill_) {
      flush();
      if (n > sizeof buffer_) {
        write_lua_text(stdout, s, n);
        return;
      }
    }
    std::memcpy(buffer_ + fill_, s, n);
    fill_ += n;
  }
  void text(const char* s) { text(s, std::strlen(s)); }
  void character(char c) {
    if (fill_ == sizeof buffer_) flush();
    buffer_[fill_++] = c;
  }
  void integer(int v) {
    char digits[12];
    char* end = digits + sizeof digits;
    char* p = end;
    unsigned magnitude = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude);
    if (v < 0) *--p = '-';
    text(p, static_cast<size_t>(end - p));
  }
  void pointer(const void* address) {
    char out[32];
    const int n = std::snprintf(out, sizeof out, "%p", address);
    text(out, static_cast<size_t>(n));
  }
  void number(lua_Number value) {
    char out[40];
    const int n = std::snprintf(out, sizeof out, "%.14g", value);
    text(out, static_cast<size_t>(n));
  }
  void flush() {
    if (fill_) write_lua_text(stdout, buffer_, fill_);
    fill_ = 0;
  }

 private:
  char buffer_[1 << 16] = {};
  size_t fill_ = 0;
};

// Constant-initialized, so that a run that lists nothing never touches the
// buffer.
constinit ListingOutput out;

const char* plural(int n) { return n == 1 ? "" : "s"; }

const char* source_name(const Proto* f) {
  // A loaded chunk may store no name for its main function.
  if (!f->source) return "?";
  const char* s = getstr(f->source);
  if (*s == '@' || *s == '=') return s + 1;
  if (*s == '\033') return "(bstring)";
  return "(string)";
}

void list_string(const TString* ts) {
  out.character('"');
  for (const char* s = getstr(ts); *s; ++s) {
    switch (*s) {
      case '\a':
        out.text("\\a", 2);
        break;
      case '\b':
        out.text("\\b", 2);
        break;
      case '\t':
        out.text("\\t", 2);
        break;
      case '\n':
        out.text("\\n", 2);
        break;
      case '\v':
        out.text("\\v", 2);
        break;
      case '\f':
        out.text("\\f", 2);
        break;
      case '\r':
        out.text("\\r", 2);
        break;
      case '"':
        out.text("\\\"", 2);
        break;
      default:
        out.character(*s);
        break;
    }
  }
  out.character('"');
}

void put_constant(const Proto* f, int index) {
  const TObject& k = f->k[index];
  switch (k.tt) {
    case LUA_TNUMBER:
      out.number(k.value.n);
      break;
    case LUA_TSTRING:
      list_string(k.value.s);
      break;
    case LUA_TNIL:
      out.text("nil", 3);
      break;
    default:
      out.text("? type=");
      out.integer(k.tt);
      break;
  }
}

// The comment of one instruction, if its opcode has one.
void list_comment(const Proto* f, int pc, Instruction i) {
  const OpCode op = lua::get_opcode(i);
  const int b = lua::getarg_B(i), c = lua::getarg_C(i);
  const int bx = lua::getarg_Bx(i), sbx = lua::getarg_sBx(i);
  const int K = lua::MAXSTACK;
  switch (op) {
    case OP_LOADK:
      out.text("\t; ", 3);
      put_constant(f, bx);
      break;
    case OP_GETGLOBAL:
    case OP_SETGLOBAL:
      out.text("\t; ", 3);
      out.text(getstr(f->k[bx].value.s));
      break;
    case OP_GETUPVAL:
    case OP_SETUPVAL:
      out.text("\t; ", 3);
      out.text(f->sizeupvalues > 0 ? getstr(f->upvalues[b]) : "-");
      break;
    case OP_GETTABLE:
    case OP_SELF:
      if (c >= K) {
        out.text("\t; ", 3);
        put_constant(f, c - K);
      }
      break;
    case OP_SETTABLE:
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_POW:
    case OP_EQ:
    case OP_LT:
    case OP_LE:
      if (b >= K || c >= K) {
        out.text("\t; ", 3);
        if (b >= K) put_constant(f, b - K);
        else
          out.character('-');
        out.character(' ');
        if (c >= K) put_constant(f, c - K);
      }
      break;
    case OP_JMP:
    case OP_FORLOOP:
    case OP_TFORPREP:
      out.text("\t; to ", 6);
      out.integer(pc + sbx + 2);
      break;
    case OP_CLOSURE:
      out.text("\t; ", 3);
      out.pointer(f->p[bx]);
      break;
    default:
      break;
  }
}

// The opcode names, each padded with blanks to 9 characters and followed by
// a tab, made once from the library's table.
struct PaddedNames {
  char text[NUM_OPCODES][16];
  size_t length[NUM_OPCODES];
  PaddedNames() {
    for (int op = 0; op < NUM_OPCODES; ++op) {
      const int n = std::snprintf(text[op], sizeof text[op], "%-9s\t", luaP_opnames[op]);
      length[op] = static_cast<size_t>(n);
    }
  }
};

void list_counted(int n, const char* word) {
  out.integer(n);
  out.character(' ');
  out.text(word);
  out.text(plural(n));
}

void list_prototype(const Proto* f, const PaddedNames& names) {
  out.text(f->lineDefined == 0 ? "\nmain <" : "\nfunction <");
  out.text(source_name(f));
  out.character(':');
  out.integer(f->lineDefined);
  out.text("> (", 3);
  out.integer(f->sizecode);
  out.text(" instruction");
  out.text(plural(f->sizecode));
  out.text(", ", 2);
  out.integer(4 * f->sizecode);
  out.text(" bytes at ");
  out.pointer(f);
  out.text(")\n", 2);

  out.integer(f->numparams);
  if (f->is_vararg) out.character('+');
  out.text(" param");
  out.text(plural(f->numparams));
  out.text(", ", 2);
  list_counted(f->maxstacksize, "stack");
  out.text(", ", 2);
  list_counted(f->nups, "upvalue");
  out.text(", ", 2);
  list_counted(f->sizelocvars, "local");
  out.text(", ", 2);
  list_counted(f->sizek, "constant");
  out.text(", ", 2);
  list_counted(f->sizep, "function");
  out.character('\n');

  lua::LineReader lines(f->lineinfo);
  for (int pc = 0; pc < f->sizecode; ++pc) {
    const Instruction i = f->code[pc];
    const OpCode op = lua::get_opcode(i);
    const int line = f->lineinfo ? lines.next() : 0;
    out.character('\t');
    out.integer(pc + 1);
    out.character('\t');
    if (line >= 1) {
      out.character('[');
      out.integer(line);
      out.text("]\t", 2);
    } else {
      out.text("[-]\t", 4);
    }
    out.text(names.text[op], names.length[op]);
    switch (lua::get_opmode(op)) {
      case iABC:
        out.integer(lua::getarg_A(i));
        out.character(' ');
        out.integer(lua::getarg_B(i));
        out.character(' ');
        out.integer(lua::getarg_C(i));
        break;
      case iABx:
        out.integer(lua::getarg_A(i));
        out.character(' ');
        out.integer(lua::getarg_Bx(i));
        break;
      case iAsBx:
        out.integer(lua::getarg_A(i));
        out.character(' ');
        out.integer(lua::getarg_sBx(i));
        break;
    }
    list_comment(f, pc, i);
    out.character('\n');
  }
}

}  // namespace

// Depth first, from a list of the functions still to list rather than by
// recursion: a loaded chunk may nest functions thousands deep, more than a
// small stack holds frames for.
void list_function(const Proto* f) {
  static const PaddedNames names;
  std::vector<const Proto*> pending{f};
  while (!pending.empty()) {
    const Proto* next = pending.back();
    pending.pop_back();
    list_prototype(next, names);
    for (int i = next->sizep; i-- > 0;) pending.push_back(next->p[i]);
  }
  out.flush();
}
