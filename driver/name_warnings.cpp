// The names after the leading sources are looked at one by one: a later
// source that is not compiled, an option word among the names, ".lua" in
// another case, a picture, a name that is neither source nor resource file,
// each with the warning that says what to do. A run that compiles no source
// is warned about too.
#include "driver/name_warnings.h"

#include <strings.h>

#include <cstring>

#include "driver/command_line.h"
#include "package/resource_file.h"
#include "report/report.h"

namespace {

bool ends_with_ignoring_case(const char* name, const char* suffix) {
  const size_t length = std::strlen(name);
  const size_t suffix_length = std::strlen(suffix);
  // The length test must come first: a name shorter than the suffix would start the comparison
  // before its own first byte. For "a.png" and ".png" it starts at offset 1.
  return length >= suffix_length && strcasecmp(name + length - suffix_length, suffix) == 0;
}

// ".lua" in another case: a source the user meant, missed by the exact test.
bool names_lua_in_other_case(const char* name) {
  // Tries every dot, since the exact test also accepts ".lua" anywhere: "a.b.LUA.txt" fails at
  // ".b.L" and matches at the next dot.
  for (const char* at = name; (at = std::strchr(at, '.')) != nullptr; ++at)
    if (strncasecmp(at, ".lua", 4) == 0) return true;
  return false;
}

bool names_picture(const char* name) {
  for (const char* suffix : {".png", ".bmp", ".gif", ".jpg", ".jpeg"})
    if (ends_with_ignoring_case(name, suffix)) return true;
  return false;
}

// A name that is neither a Lua source nor a resource file; first when it is
// the first name.
void warn_about_ignored(const char* name, bool first) {
  if (is_option_word(name))
    report_warning("\"%s\" is one of drel2c's options, but it stands among the names, so it is "
                   "taken as a name and ignored: options go before the names",
                   name);
  else if (names_lua_in_other_case(name))
    report_warning("\"%s\" is ignored: a Lua source's name contains \".lua\" in exactly that "
                   "case, so rename it",
                   name);
  else if (names_picture(name))
    report_warning("\"%s\" is ignored: pictures are given with -icon, -smallicon or -bitmap", name);
  else if (first && valued_option_before_names())
    report_warning("\"%s\" is ignored: it contains neither \".lua\" (a Lua source) nor \".bin\" "
                   "(a resource file); if it belongs to the value of \"%s\", quote the value",
                   name, valued_option_before_names());
  else
    report_warning("\"%s\" is ignored: it contains neither \".lua\" (a Lua source) nor \".bin\" "
                   "(a resource file)",
                   name);
}

}  // namespace

void warn_about_options_among_databases(char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (is_option_word(names[i]))
      report_warning("\"%s\" is one of drel2c's options, but it stands among the names, so it "
                     "is taken as a database to describe: options go before the names",
                     names[i]);
}

void warn_about_names(const RunOptions& options, const NameList& names) {
  int sources = 0;
  while (sources < names.count && is_lua_source(names.names[sources])) ++sources;
  for (int i = sources; i < names.count; ++i) {
    const char* name = names.names[i];
    // With "a.lua x.bin b.lua", sources is 1, so b.lua is reported with x.bin as the cause.
    if (is_lua_source(name))
      report_warning("\"%s\" is not compiled: \"%s\" before it ended the Lua sources, which "
                     "come first among the names",
                     name, names.names[sources]);
    else if (!names_resource_file(name))
      warn_about_ignored(name, i == 0);
  }
  // An empty name list also ends up here.
  if (options.write_package && sources == 0)
    report_warning("no Lua source is compiled, so the database's program does nothing: the "
                   "sources are the leading names that contain \".lua\"");
}
