// The semantic check of the code generator: compiles programs with our
// compiler, runs the chunk it writes in the test interpreter, and compares
// what it prints with lua5.1 running the same source.
//
//   semantic_check [--seed N] [--statements N] [--batch N] [--from FILE]
//     generated statements, many to a program (the environment variables
//     DREL2C_SEMANTIC_SEED and DREL2C_SEMANTIC_STATEMENTS override the
//     defaults, for a longer run on demand), or with --from the lines of
//     FILE as the statements, numbered from 1 (to run again the statements
//     of a failure);
//   semantic_check --programs FILE...
//     whole programs whose output is deterministic, as a check of the
//     interpreter itself.
//
// Exits 1 at the first program whose output differs, naming the first
// statement that differs with its source and listing; a program that we do
// not compile or load at all is reported with that message, and with the
// first of its statements that fails alone.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "listing/listing.h"
#include "tests/semantic/generator.h"
#include "tests/semantic/interpreter.h"
#include "tests/compiler/compile_support.h"
#include "tests/loader/load_support.h"

namespace {

const char* const SOURCE_NAME = "t.lua";

struct Outcome {
  std::string output;
  bool ok = true;
  std::string error;
  bool refused = false;  // not compiled or not loaded: nothing ran
};

// Compiles text, writes the chunk, loads it back through our loader (with
// its code check) and runs it.
Outcome run_ours(const std::string& text) {
  Compiler compiler;
  const CompileResult compiled = compiler.compile(text, SOURCE_NAME);
  if (compiled.status != 0) return {"", false, "does not compile: " + compiled.message, true};
  const std::string chunk = chunk_test::dump_bytes(compiler.state(), compiled.main);
  const chunk_test::LoadOutcome loaded =
      chunk_test::load_bytes(compiler.state(), chunk, (std::string("@") + SOURCE_NAME).c_str());
  if (!loaded.f) return {"", false, "the chunk does not load: " + loaded.message, true};
  semantic::RunResult run = semantic::run_chunk(loaded.f);
  return {std::move(run.output), run.ok, std::move(run.error)};
}

// Runs text with lua5.1 under the same file name, so that messages that
// carry a position read the same.
Outcome run_reference(const std::string& text) {
  const std::filesystem::path dir = Compiler::scratch_dir();
  {
    std::ofstream out(dir / SOURCE_NAME, std::ios::binary);
    out << text;
  }
  const std::string command =
      "cd '" + dir.string() + "' && lua5.1 " + SOURCE_NAME + " 2>lua5.1.err";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    std::perror("popen");
    std::exit(2);
  }
  Outcome outcome;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) {
    outcome.ok = false;
    std::ifstream err(dir / "lua5.1.err");
    std::getline(err, outcome.error);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      std::cerr << "semantic check: cannot run lua5.1 (tests/semantic/packages.txt installs it)\n";
      std::exit(2);
    }
  }
  return outcome;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void print_indented(const std::string& text) {
  for (const std::string& line : lines_of(text)) std::cout << "    " << line << "\n";
}

// The lines of output that belong to statement id.
std::string lines_of_statement(const std::string& output, long id) {
  const std::string prefix = std::to_string(id) + "\t";
  std::string out;
  for (const std::string& line : lines_of(output))
    if (line.compare(0, prefix.size(), prefix) == 0) out += line + "\n";
  return out;
}

// The statement number a line of output starts with, or -1.
long statement_of_line(const std::string& line) {
  char* end;
  const long id = std::strtol(line.c_str(), &end, 10);
  return end != line.c_str() && *end == '\t' ? id : -1;
}

void list_alone(const std::string& text) {
  Compiler compiler;
  const CompileResult compiled = compiler.compile(text, SOURCE_NAME);
  if (compiled.status != 0) {
    std::cout << "    (does not compile alone: " << compiled.message << ")\n";
    return;
  }
  std::cout.flush();
  list_function(compiled.main);
  std::fflush(stdout);
}

bool same(const Outcome& ours, const Outcome& reference) {
  return ours.output == reference.output && ours.ok == reference.ok;
}

// The index of the first line where the outputs differ.
size_t first_difference(const std::vector<std::string>& x, const std::vector<std::string>& y) {
  size_t i = 0;
  while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
  return i;
}

struct GeneratedRun {
  uint64_t seed = 1;
  long statements = 20000;
  long batch = 500;
  std::vector<std::string> given;  // --from: the statements, instead of generated ones
};

// A program we refused as a whole: its message, and the first statement
// that we refuse alone (when one does: the fault may need its neighbours).
void report_refused(const Outcome& ours, long program, const std::vector<std::string>& statements,
                    long first_id, uint64_t seed) {
  std::cout << "semantic check: program " << program << " (statements " << first_id << " to "
            << first_id + static_cast<long>(statements.size()) - 1 << ", seed " << seed << ") "
            << ours.error << "\n";
  for (size_t k = 0; k < statements.size(); ++k) {
    const Outcome alone = run_ours(statements[k]);
    if (!alone.refused) continue;
    std::cout << "statement " << first_id + static_cast<long>(k) << " alone " << alone.error
              << "\nsource:\n    " << statements[k];
    return;
  }
  std::cout << "each of its statements alone compiles and loads\n";
}

int check_generated(const GeneratedRun& run) {
  semantic::StatementGenerator generator(run.seed);
  const long total = run.given.empty() ? run.statements : static_cast<long>(run.given.size());
  long id = 1;
  for (long program = 0; id <= total; ++program) {
    std::vector<std::string> statements;
    std::string text;
    const long first_id = id;
    for (long k = 0; k < run.batch && id <= total; ++k, ++id) {
      statements.push_back(run.given.empty() ? generator.statement(id)
                                             : run.given[static_cast<size_t>(id - 1)] + "\n");
      text += statements.back();
    }
    const Outcome ours = run_ours(text);
    const Outcome reference = run_reference(text);
    if (!reference.ok) {
      std::cout << "semantic check: lua5.1 refuses generated program " << program << ": "
                << reference.error << "\n";
      return 1;
    }
    if (same(ours, reference)) continue;
    if (ours.refused) {
      report_refused(ours, program, statements, first_id, run.seed);
      return 1;
    }

    const std::vector<std::string> ours_lines = lines_of(ours.output);
    const std::vector<std::string> reference_lines = lines_of(reference.output);
    const size_t at = first_difference(ours_lines, reference_lines);
    long culprit = at < reference_lines.size() ? statement_of_line(reference_lines[at]) : -1;
    if (culprit < 0 && at < ours_lines.size()) culprit = statement_of_line(ours_lines[at]);
    if (culprit < 0) culprit = id - 1;  // ours stopped after the last statement's output
    const std::string& source = statements[static_cast<size_t>(culprit - first_id)];
    std::cout << "semantic check: statement " << culprit << " (seed " << run.seed
              << ") computes differently\n"
              << "source:\n    " << source << "lua5.1 prints:\n";
    print_indented(lines_of_statement(reference.output, culprit));
    std::cout << "our code prints:\n";
    print_indented(lines_of_statement(ours.output, culprit));
    if (!ours.ok) std::cout << "our code stops: " << ours.error << "\n";
    std::cout << "listing of the statement alone:";
    list_alone(source);
    return 1;
  }
  std::cout << "semantic check: " << total << " statements (seed " << run.seed
            << "): our code computes what lua5.1 computes\n";
  return 0;
}

int check_programs(const std::vector<std::string>& paths) {
  int failures = 0;
  for (const std::string& path : paths) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string text = chunk_test::read_file(path);
    const Outcome ours = run_ours(text);
    const Outcome reference = run_reference(text);
    if (same(ours, reference)) continue;
    ++failures;
    std::cout << "semantic check: " << name << " runs differently\nlua5.1 prints:\n";
    print_indented(reference.output);
    if (!reference.ok) std::cout << "lua5.1 stops: " << reference.error << "\n";
    std::cout << "our code prints:\n";
    print_indented(ours.output);
    if (!ours.ok) std::cout << "our code stops: " << ours.error << "\n";
  }
  std::cout << "semantic check: " << paths.size() - failures << " of " << paths.size()
            << " programs run as in lua5.1\n";
  return failures ? 1 : 0;
}

long number_argument(const char* text, const char* what) {
  char* end;
  const long n = std::strtol(text, &end, 10);
  if (!*text || *end || n < 1) {
    std::cerr << "semantic check: bad " << what << " `" << text << "'\n";
    std::exit(2);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int status;
  if (argc >= 2 && std::strcmp(argv[1], "--programs") == 0) {
    status = check_programs(std::vector<std::string>(argv + 2, argv + argc));
  } else {
    GeneratedRun run;
    for (int i = 1; i < argc; i += 2) {
      const std::string option = argv[i];
      if (i + 1 == argc) {
        std::cerr << "semantic check: option `" << option << "' needs a value\n";
        return 2;
      }
      if (option == "--seed") run.seed = number_argument(argv[i + 1], "seed");
      else if (option == "--statements")
        run.statements = number_argument(argv[i + 1], "statement count");
      else if (option == "--batch")
        run.batch = number_argument(argv[i + 1], "batch size");
      else if (option == "--from") {
        run.given = lines_of(chunk_test::read_file(argv[i + 1]));
        if (run.given.empty()) {
          std::cerr << "semantic check: `" << argv[i + 1] << "' holds no statement\n";
          return 2;
        }
      } else {
        std::cerr << "semantic check: unknown option `" << option << "'\n";
        return 2;
      }
    }
    // The environment asks for a longer run than the command line of the test.
    if (const char* seed = std::getenv("DREL2C_SEMANTIC_SEED"))
      run.seed = number_argument(seed, "seed");
    if (const char* count = std::getenv("DREL2C_SEMANTIC_STATEMENTS"))
      run.statements = number_argument(count, "statement count");
    status = check_generated(run);
  }
  return status;
}
