#include "package/package.h"

#include <cstring>

#include "driver/report.h"
#include "prc/prc.h"
#include "package/default_icons.h"
#include "package/launcher_template.h"
#include "package/resource_file.h"

namespace {

// The byte that fills the four bytes of the no-title marker.
constexpr unsigned char NO_TITLE_MARK = 0x01;
constexpr uint16_t LARGE_ICON_ID = 1000;
constexpr uint16_t SMALL_ICON_ID = 1001;

// Four creator bytes: the first four characters, a shorter setting padded
// with blanks (never read past its end).
void creator_bytes(const char* setting, char creator[4]) {
  const size_t length = strnlen(setting, 4);
  std::memset(creator, ' ', 4);
  std::memcpy(creator, setting, length);
}

// A resource that does not fit would otherwise be missing from a file
// reported as written.
void add_resource(PrcDatabase* db, const void* data, size_t size, const char* type,
                  uint16_t id) {
  if (prc_add_resource(db, data, size, type, id) >= 0) return;
  if (db->count >= PRC_MAX_ENTRIES)
    report_fatal("Too many resources: a database holds at most %d", PRC_MAX_ENTRIES);
  report_fatal("Not enough memory for resource %.4s %u", type, static_cast<unsigned>(id));
}

}  // namespace

void build_package(const RunOptions& options, const NameList& names, unsigned char* chunk,
                   size_t chunk_size) {
  const bool application = !options.build_library;
  char creator[4];
  creator_bytes(options.creator_code, creator);
  PrcDatabase* db = prc_create(options.out_path, options.db_name, creator,
                               application ? "appl" : "LuaL",
                               PRC_ATTR_RESOURCE_DB | PRC_ATTR_BACKUP);
  if (!db) report_fatal("Can not create PRC");

  if (application) {
    add_resource(db, template_code0, TEMPLATE_CODE0_SIZE, "code", 0);
    add_resource(db, template_code1, TEMPLATE_CODE1_SIZE, "code", 1);
    add_resource(db, template_data0, TEMPLATE_DATA0_SIZE, "data", 0);
    add_resource(db, template_pref0, TEMPLATE_PREF0_SIZE, "pref", 0);
  }
  add_resource(db, chunk, chunk_size, "LuaP", 1);
  add_resource(db, options.version_text, std::strlen(options.version_text) + 1, "tver", 1);
  if (application && options.hide_title) {
    const unsigned char mark[4] = {NO_TITLE_MARK, NO_TITLE_MARK, NO_TITLE_MARK, NO_TITLE_MARK};
    add_resource(db, mark, sizeof mark, "ScrT", 1);
  }

  // From here on the chunk buffer serves as the read buffer of the files.
  bool large_icon_given = false;
  bool small_icon_given = false;
  for (int i = 0; i < names.count; ++i) {
    const char* name = names.names[i];
    if (!names_resource_file(name)) continue;
    ResourceName resource;
    if (!parse_resource_name(name, &resource)) report_fatal("Invalid resource \"%s\"", name);
    const size_t size = read_resource_file(name, chunk);
    if (size == 0) continue;
    add_resource(db, chunk, size, resource.type, resource.id);
    if (std::memcmp(resource.type, "tAIB", 4) == 0) {
      if (resource.id == LARGE_ICON_ID) large_icon_given = true;
      if (resource.id == SMALL_ICON_ID) small_icon_given = true;
    }
  }

  if (application && !large_icon_given)
    add_resource(db, default_large_icon, DEFAULT_LARGE_ICON_SIZE, "tAIB", LARGE_ICON_ID);
  if (application && !small_icon_given)
    add_resource(db, default_small_icon, DEFAULT_SMALL_ICON_SIZE, "tAIB", SMALL_ICON_ID);

  if (prc_write(db) != 0) report_fatal("Can not create PRC");
}
