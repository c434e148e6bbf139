// The semantic check's runs: a fresh machine per chunk, print replaced by
// one that keeps its text, and a count hook that ends a run past its bound
// (on the main thread: the generated programs' loops run there).
#include "tests/semantic/interpreter.h"

#include <climits>
#include <new>

#include "lua/load.h"
#include "lua/vm/machine.h"

namespace semantic {

namespace {

using namespace lua::vm;

std::string* print_output = nullptr;

// print as the base library has it, into print_output.
int keep_print(Call& c) {
  const Value tostring = c.thread()->env->get_str(c.m.intern("tostring"));
  for (int i = 1; i <= c.arg_count(); ++i) {
    String* text = to_string_or_null(c.m, c.call1(tostring, {c.arg(i)}));
    if (!text) c.error("`tostring' must return a string to `print'");
    if (i > 1) *print_output += '\t';
    print_output->append(text->data());
    c.pop(1);
  }
  *print_output += '\n';
  return 0;
}

int stop_run(Call& c) { c.error("instruction limit reached"); }

}  // namespace

RunResult run_chunk(const Proto* main, long instruction_limit) {
  RunResult result;
  lua::StateGuard compiler;
  Machine m(compiler.get());
  open_libraries(m);
  print_output = &result.output;
  const NativeEntry print_entry[] = {{"print", keep_print}};
  register_library(m, nullptr, print_entry);
  m.hook_function = Value(static_cast<Closure*>(new_native(m, stop_run)));
  Thread* T = m.main_thread;
  T->hooks.count = T->hooks.counter =
      static_cast<int>(instruction_limit > INT_MAX ? INT_MAX : instruction_limit);
  T->hooks.mask = HOOK_COUNT;
  const int func = T->top;
  push(m, T, Value(static_cast<Closure*>(m.new_lua_closure(m.adopt(main), T->env))));
  try {
    if (protected_call(m, T, func, 0, 0) != 0) {
      result.ok = false;
      String* text = to_string_or_null(m, T->stack[func]);
      result.error = text ? std::string(text->view()) : "(error object is not a string)";
    }
  } catch (const ProgramExit&) {
    result.ok = false;
    result.error = "os.exit";
  }
  print_output = nullptr;
  return result;
}

}  // namespace semantic
