#include "listing.h"

#include <cstdio>

#include "../lua/opcodes.h"

namespace {

const char* plural(int n) { return n == 1 ? "" : "s"; }

const char* source_name(const Proto* f) {
  // A loaded chunk may store no name for its main function.
  if (!f->source) return "?";
  const char* s = getstr(f->source);
  // The first character tells the kind of name: @ precedes a file name and = a name to show as it
  // is, so "=(none)" is listed as "(none)". Without either, the source is the program text itself,
  // or a binary chunk if it starts with the escape character.
  if (*s == '@' || *s == '=') return s + 1;
  if (*s == '\033') return "(bstring)";
  return "(string)";
}

void list_string(const TString* ts) {
  std::putchar('"');
  for (const char* s = getstr(ts); *s; ++s) {
    switch (*s) {
      case '\a': std::fputs("\\a", stdout); break;
      case '\b': std::fputs("\\b", stdout); break;
      case '\t': std::fputs("\\t", stdout); break;
      case '\n': std::fputs("\\n", stdout); break;
      case '\v': std::fputs("\\v", stdout); break;
      case '\f': std::fputs("\\f", stdout); break;
      case '\r': std::fputs("\\r", stdout); break;
      case '"': std::fputs("\\\"", stdout); break;
      default: std::putchar(*s); break;
    }
  }
  std::putchar('"');
}

// The comment of one instruction, if its opcode has one.
void list_comment(const Proto* f, int pc, Instruction i) {
  const OpCode op = lua::get_opcode(i);
  const int b = lua::getarg_B(i), c = lua::getarg_C(i);
  const int bx = lua::getarg_Bx(i), sbx = lua::getarg_sBx(i);
  const int K = lua::MAXSTACK;
  switch (op) {
    case OP_LOADK:
      std::printf("\t; ");
      list_constant(f, bx);
      break;
    case OP_GETGLOBAL:
    case OP_SETGLOBAL:
      std::printf("\t; %s", getstr(f->k[bx].value.s));
      break;
    case OP_GETUPVAL:
    case OP_SETUPVAL:
      std::printf("\t; %s", f->sizeupvalues > 0 ? getstr(f->upvalues[b]) : "-");
      break;
    case OP_GETTABLE:
    case OP_SELF:
      if (c >= K) {
        std::printf("\t; ");
        list_constant(f, c - K);
      }
      break;
    case OP_SETTABLE: case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV:
    case OP_POW: case OP_EQ: case OP_LT: case OP_LE:
      if (b >= K || c >= K) {
        std::printf("\t; ");
        if (b >= K) list_constant(f, b - K);
        else std::putchar('-');
        std::putchar(' ');
        if (c >= K) list_constant(f, c - K);
      }
      break;
    case OP_JMP:
    case OP_FORLOOP:
    case OP_TFORPREP:
      std::printf("\t; to %d", pc + sbx + 2);
      break;
    case OP_CLOSURE:
      std::printf("\t; %p", static_cast<const void*>(f->p[bx]));
      break;
    default:
      break;
  }
}

}  // namespace

void list_constant(const Proto* f, int index) {
  const TObject& k = f->k[index];
  switch (k.tt) {
    case LUA_TNUMBER: std::printf("%.14g", k.value.n); break;
    case LUA_TSTRING: list_string(k.value.s); break;
    case LUA_TNIL: std::printf("nil"); break;
    default: std::printf("? type=%d", k.tt); break;
  }
}

void list_function(const Proto* f) {
  std::printf("\n%s <%s:%d> (%d instruction%s, %d bytes at %p)\n",
              f->lineDefined == 0 ? "main" : "function", source_name(f), f->lineDefined,
              f->sizecode, plural(f->sizecode), 4 * f->sizecode, static_cast<const void*>(f));
  std::printf("%d%s param%s, %d stack%s, %d upvalue%s, ", f->numparams, f->is_vararg ? "+" : "",
              plural(f->numparams), f->maxstacksize, plural(f->maxstacksize), f->nups,
              plural(f->nups));
  std::printf("%d local%s, %d constant%s, %d function%s\n", f->sizelocvars,
              plural(f->sizelocvars), f->sizek, plural(f->sizek), f->sizep, plural(f->sizep));
  for (int pc = 0; pc < f->sizecode; ++pc) {
    const Instruction i = f->code[pc];
    const OpCode op = lua::get_opcode(i);
    const int line = f->lineinfo ? f->lineinfo[pc] : 0;
    std::printf("\t%d\t", pc + 1);
    if (line >= 1) std::printf("[%d]\t", line);
    else std::printf("[-]\t");
    std::printf("%-9s\t", luaP_opnames[op]);
    switch (lua::get_opmode(op)) {
      case iABC: std::printf("%d %d %d", lua::getarg_A(i), lua::getarg_B(i), lua::getarg_C(i)); break;
      case iABx: std::printf("%d %d", lua::getarg_A(i), lua::getarg_Bx(i)); break;
      case iAsBx: std::printf("%d %d", lua::getarg_A(i), lua::getarg_sBx(i)); break;
    }
    list_comment(f, pc, i);
    std::putchar('\n');
  }
  for (int i = 0; i < f->sizep; ++i) list_function(f->p[i]);
}
