#include "driver/run_mode.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lua/load.h"
#include "lua/vm/hooks.h"
#include "lua/vm/machine.h"
#include "package/resource_file.h"
#include "prc/database_reader.h"
#include "report/report.h"
#include "report/standard_output.h"

namespace {

using namespace lua::vm;

Machine* interrupted_machine = nullptr;

// SIGINT: the machine stops at its next instruction with "interrupted!";
// a second one ends the process at once, as with the reference.
void on_interrupt(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  if (interrupted_machine) request_interrupt(*interrupted_machine);
}

// The frame under the main chunk, as the stand-alone interpreter's own
// function is: the traceback shows it as "[C]: ?". Calls the chunk (its
// upvalue) with _TRACEBACK as the error handler.
int run_main_chunk(Call& c) {
  Thread* L = c.thread();
  const Value handler = L->env->get_str(c.m.intern("_TRACEBACK"));
  c.push(handler);
  const int handler_slot = L->top - 1;
  c.push(c.upvalue(1));
  const int status = protected_call(c.m, L, L->top - 1, 0, handler_slot);
  c.push_number(status);
  return 2;  // the error value (when there is one) and the status
}

void set_arguments(Machine& m, const ProgramArguments& args) {
  Table* arg = m.new_table(0, 0);
  arg->set_int(m, 0, Value(m.intern(args.script_name)));
  for (int i = 0; i < args.count; ++i) arg->set_int(m, i + 1, Value(m.intern(args.words[i])));
  arg->set_str(m, m.n_name, Value::number(args.count));
  globals(m)->set_str(m, m.intern("arg"), Value(arg));
}

// The reference's report of an error: its message, or a placeholder for a
// value that is no string.
void report_error(Machine& m, const Value& error) {
  String* text = to_string_or_null(m, error);
  const char* message = text ? text->data() : "(error with no message)";
  std::fflush(stdout);
  const std::string name = shown_text(tool_name, std::strlen(tool_name));
  std::fputs(name.c_str(), stderr);
  std::fputs(": ", stderr);
  // Lua's text as the reference prints it, up to its first zero byte.
  write_lua_text(stderr, message, std::strlen(message));
  std::fputs("\n", stderr);
  std::fflush(stderr);
}

int run_function(lua_State* L, const Proto* f, const ProgramArguments& args) {
  Machine m(L);
  open_libraries(m);
  set_arguments(m, args);
  Thread* T = m.main_thread;
  LuaClosure* chunk = m.new_lua_closure(m.adopt(f), T->env);
  NativeClosure* runner = new_native(m, run_main_chunk, {Value(static_cast<Closure*>(chunk))});
  // What closes the state is made before the program runs: a program that
  // ran out of memory leaves none to make it with afterwards.
  NativeClosure* closer = new_native(m, [](Call& c) {
    c.m.finalize_all();
    return 0;
  });
  push(m, T, Value(static_cast<Closure*>(closer)));
  // The interpreter's own protected call stands under the chunk, as in 5.0.
  T->nested_calls = 0;
  const int func = T->top;
  push(m, T, Value(static_cast<Closure*>(runner)));
  int status = 1;
  interrupted_machine = &m;
  std::signal(SIGINT, on_interrupt);
  try {
    call_value(m, T, func, 2);
    const int lua_status = static_cast<int>(T->stack[func + 1].number_value());
    if (lua_status != 0) report_error(m, T->stack[func]);
    status = lua_status == 0 ? 0 : 1;
    T->top = func;
    T->nested_calls = 0;
    // The state closes: every userdata's __gc runs, errors or not.
    for (;;) {
      const int gc_func = T->top;
      push(m, T, Value(static_cast<Closure*>(closer)));
      if (protected_call(m, T, gc_func, 0, 0) == 0) break;
      T->top = gc_func;
    }
  } catch (const ProgramExit& e) {
    status = e.status;
  } catch (const LuaThrow&) {
    // An error raised outside the chunk's protected call (the machine's own
    // calls that start it and close the state): reported as any other.
    report_error(m, m.error_value);
    status = 1;
  } catch (const std::bad_alloc&) {
    std::signal(SIGINT, SIG_DFL);
    interrupted_machine = nullptr;
    std::fflush(stdout);
    report_fatal("not enough memory");
  }
  std::signal(SIGINT, SIG_DFL);
  interrupted_machine = nullptr;
  return status;
}

}  // namespace

ProgramArguments split_program_arguments(NameList& names) {
  ProgramArguments args;
  int sources = 0;
  while (sources < names.count && is_lua_source(names.names[sources])) ++sources;
  if (names.count > 0) args.script_name = names.names[0];
  for (int i = sources; i < names.count; ++i) {
    if (std::strcmp(names.names[i], "--") != 0) continue;
    args.words = names.names + i + 1;
    args.count = names.count - i - 1;
    names.count = i;
    break;
  }
  return args;
}

void warn_about_unused_for_run(const RunOptions& options, const NameList& names) {
  for (const char* option : options.database_options)
    report_warning("\"%s\" shapes a database, which -run does not write: it is ignored", option);
  for (int i = 0; i < names.count; ++i)
    if (names_resource_file(names.names[i]))
      report_warning("\"%s\" names a resource file, which -run does not use: it is ignored",
                     names.names[i]);
}

int run_chunk(lua_State* L, const unsigned char* chunk, size_t size, const ProgramArguments& args) {
  const lua::LoadResult loaded = lua::load_bytes(L, chunk, size, "=drel2c", lua::InputKind::chunk);
  if (!loaded.f) report_lua_error(loaded.message.c_str());
  return run_function(L, loaded.f, args);
}

int run_database(lua_State* L, const char* path, const ProgramArguments& args) {
  std::vector<uint8_t> bytes;
  std::string fault = read_database_file(path, &bytes);
  if (!fault.empty()) report_fatal("Can not read database \"%s\": %s", path, fault.c_str());
  DatabaseView view;
  fault = read_database(bytes.data(), bytes.size(), &view);
  if (!fault.empty()) report_fatal("\"%s\" is not a Palm database: %s", path, fault.c_str());
  for (const DatabaseEntry& e : view.entries) {
    if (!view.is_resource || std::memcmp(e.type, "LuaP", 4) != 0 || e.id != 1) continue;
    const lua::LoadResult loaded =
        lua::load_bytes(L, bytes.data() + e.offset, e.size, "=LuaP", lua::InputKind::chunk);
    if (!loaded.f) report_fatal("\"%s\": LuaP 1 does not load: %s", path, loaded.message.c_str());
    return run_function(L, loaded.f, args);
  }
  report_fatal("\"%s\" holds no LuaP 1 to run", path);
}
