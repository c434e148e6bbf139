// A PackageBuilder owns the database while it grows, in named steps: the
// header from the run's settings; the launcher's resources, the chunk and
// those the options make; then the user's resource files, pictures and -res
// sources, each through add_user_resource (refused when given twice); the
// default icons where none was given; and the write, whose failure ends the
// run with the reason the system gave.
#include "package/package.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/report.h"
#include "prc/four_char_code.h"
#include "prc/prc.h"
#include "package/database_date.h"
#include "package/default_icons.h"
#include "package/launcher_template.h"
#include "package/picture_resources.h"
#include "package/resource_file.h"
#include "package/resource_sources.h"
#include "package/resource_warnings.h"

namespace {

// The byte that fills the four bytes of the no-title marker.
constexpr unsigned char NO_TITLE_MARK = 0x01;

// Four creator bytes: the first four characters, a shorter setting padded
// with blanks (never read past its end).
void creator_bytes(const char* setting, char creator[4]) {
  const size_t length = strnlen(setting, 4);
  std::memset(creator, ' ', 4);
  std::memcpy(creator, setting, length);
}

// The database being built: owned here until written, so that a run ended
// by an exception (the fuzzer's) leaks nothing.
using Database = std::unique_ptr<PrcDatabase>;

// The no-title marker's data.
constexpr unsigned char NO_TITLE_DATA[4] = {NO_TITLE_MARK, NO_TITLE_MARK, NO_TITLE_MARK,
                                            NO_TITLE_MARK};

// The read buffer of the user's resource files.
unsigned char resource_buffer[RESOURCE_FILE_MAX_SIZE];

// A resource that does not fit would otherwise be missing from a file
// reported as written. source names the -res source it came from, if any.
[[noreturn]] void report_refused(const Database& db, const char* type, uint16_t id,
                                 const char* source = nullptr) {
  if (db->count() >= PRC_MAX_ENTRIES && source)
    report_fatal("Too many resources: a database holds at most %d, and \"%s\" goes past it",
                 PRC_MAX_ENTRIES, source);
  if (db->count() >= PRC_MAX_ENTRIES)
    report_fatal("Too many resources: a database holds at most %d", PRC_MAX_ENTRIES);
  report_fatal("Not enough memory for resource %.4s %u", type, static_cast<unsigned>(id));
}

// Data that changes or goes away before the write: copied.
void add_resource(Database& db, const void* data, size_t size, const char* type, uint16_t id,
                  const char* source = nullptr) {
  if (prc_add_resource(db.get(), data, size, type, id) < 0) report_refused(db, type, id, source);
}

// Data that stays as it is until the write: not copied. source as for
// report_refused.
void add_lasting_resource(Database& db, const void* data, size_t size, const char* type,
                          uint16_t id, const char* source = nullptr) {
  if (prc_add_lasting_resource(db.get(), data, size, type, id) < 0)
    report_refused(db, type, id, source);
}

// Who gave each resource of the user's or of the options: a resource given
// twice is refused, naming both (the device would see only the first).
class ResourceOrigins {
 public:
  // origin is an option word or a quoted path.
  void note(const char* type, uint16_t id, std::string origin) {
    origins_.emplace(key(type, id), std::move(origin));
  }
  void refuse_twice_given(const char* type, uint16_t id, const char* source) const {
    const auto found = origins_.find(key(type, id));
    if (found != origins_.end())
      report_fatal("Resource \"%.4s\" %u given twice, again by \"%s\", first by %s", type,
                   unsigned(id), source, found->second.c_str());
  }

 private:
  static uint64_t key(const char* type, uint16_t id) {
    uint32_t code;
    std::memcpy(&code, type, 4);
    return uint64_t{code} << 16 | id;
  }
  std::unordered_map<uint64_t, std::string> origins_;
};

std::string quoted(const char* path) { return std::string("\"") + path + "\""; }

// Why the output step failed, after the text that scripts may match on.
[[noreturn]] void report_output_failure(const char* path, int error) {
  report_fatal("Can not create PRC \"%s\": %s", path, std::strerror(error));
}

// The text and its closing zero byte make one resource, held to the size
// of every other.
void refuse_long_version(const char* version_text) {
  const size_t length = std::strlen(version_text);
  if (length >= RESOURCE_FILE_MAX_SIZE)
    report_fatal("Version text of -ver is too long: %zu bytes; a resource holds at most %zu, "
                 "the text's closing zero byte included",
                 length, RESOURCE_FILE_MAX_SIZE);
}

// Palm OS keeps a category name in 16 bytes, its closing zero byte included.
constexpr size_t CATEGORY_NAME_MAX_LENGTH = 15;
// The launcher reads the category it files an application under on install
// from this resource: the name and its zero byte.
constexpr uint16_t LAUNCHER_CATEGORY_ID = 1000;

void refuse_long_category(const char* name) {
  const size_t length = std::strlen(name);
  if (length > CATEGORY_NAME_MAX_LENGTH)
    report_fatal("Category name \"%s\" of -category is too long: %zu bytes; Palm OS holds at "
                 "most %zu in a category name",
                 name, length, CATEGORY_NAME_MAX_LENGTH);
}

// Resource and backup unless -attr said otherwise; -attr cannot clear the
// resource bit.
uint16_t database_attributes(const RunOptions& options) {
  const unsigned set = PRC_ATTR_RESOURCE_DB | PRC_ATTR_BACKUP | options.attributes_set;
  return static_cast<uint16_t>(set & ~unsigned{options.attributes_cleared});
}

bool is_icon(const char* type, uint16_t id, uint16_t icon_id) {
  return same_code(type, "tAIB") && id == icon_id;
}

// One run's database, built in the order of its resources: the launcher,
// the chunk and the resources of the options; the user's resource files,
// pictures and -res sources; the default icons the user did not replace.
class PackageBuilder {
 public:
  PackageBuilder(const RunOptions& options, const NameList& names)
      : options_(options), names_(names), application_(!options.build_library) {}

  void refuse_bad_options() const {
    refuse_long_version(options_.version_text);
    if (options_.launcher_category) refuse_long_category(options_.launcher_category);
    if (options_.launcher_category && !application_)
      report_warning("-category is left out of a library (-lib): the launcher shows only "
                     "applications, so only they have a launcher category");
  }

  void create_database() {
    char creator[4];
    creator_bytes(options_.creator_code, creator);
    db_.reset(prc_create_at(options_.out_path, options_.db_name, creator,
                            application_ ? "appl" : "LuaL", database_attributes(options_),
                            database_clock_reading()));
    if (!db_) report_output_failure(options_.out_path, ENOMEM);
    prc_set_version(db_.get(), options_.database_version);
    prc_set_modification_number(db_.get(), options_.modification_number);
  }

  // The launcher (applications only), the chunk, and what the options give:
  // the version, the no-title marker, the launcher category.
  void add_tool_resources(const unsigned char* chunk, size_t chunk_size) {
    if (application_) {
      add_lasting_resource(db_, template_code0, TEMPLATE_CODE0_SIZE, "code", 0);
      add_lasting_resource(db_, template_code1, TEMPLATE_CODE1_SIZE, "code", 1);
      add_lasting_resource(db_, template_data0, TEMPLATE_DATA0_SIZE, "data", 0);
      add_lasting_resource(db_, template_pref0, TEMPLATE_PREF0_SIZE, "pref", 0);
    }
    add_lasting_resource(db_, chunk, chunk_size, "LuaP", 1);
    add_option_resource(options_.version_text, std::strlen(options_.version_text) + 1, "tver", 1,
                        "-ver");
    if (application_ && options_.hide_title)
      add_option_resource(NO_TITLE_DATA, sizeof NO_TITLE_DATA, "ScrT", 1, "-nt");
    if (application_ && options_.launcher_category)
      add_option_resource(options_.launcher_category, std::strlen(options_.launcher_category) + 1,
                          "taic", LAUNCHER_CATEGORY_ID, "-category");
  }

  void add_resource_files(const std::vector<PictureResource>& pictures) {
    for (int i = 0; i < names_.count; ++i) {
      const char* name = names_.names[i];
      if (!names_resource_file(name)) continue;
      ResourceName resource;
      if (!parse_resource_name(name, &resource))
        report_fatal_explained(resource_name_rule(name), "Invalid resource \"%s\"", name);
      const size_t size = read_resource_file(name, resource_buffer, InputKinds::any);
      warn_about_resource(warnings_, resource.type, resource.id, resource_buffer, size,
                          ResourceOrigin{name, false});
      if (size == 0) continue;
      for (const PictureResource& picture : pictures)
        if (same_code(picture.type, resource.type) && picture.id == resource.id)
          report_fatal("Picture \"%s\" and resource file \"%s\" both give resource \"%.4s\" %u",
                       picture.path(), name, resource.type, unsigned(resource.id));
      add_user_resource(resource.type, resource.id, resource_buffer, size, name);
    }
  }

  void add_pictures(const std::vector<PictureResource>& pictures) {
    for (const PictureResource& picture : pictures) {
      // Refused before the picture is read, as add_user_resource would after.
      origins_.refuse_twice_given(picture.type, picture.id, picture.path());
      const std::vector<uint8_t> family = make_picture_family(picture);
      add_user_resource(picture.type, picture.id, family.data(), family.size(), picture.path());
    }
  }

  void add_resource_sources() {
    for (const char* path : options_.resource_paths)
      visit_resource_source(
          path, warnings_,
          [&](const ResourceName& resource, const unsigned char* data, size_t size,
              const ResourceOrigin& origin) {
            warn_about_resource(warnings_, resource.type, resource.id, data, size, origin);
            if (size == 0) return;
            last_source_path_ = path;
            add_user_resource(resource.type, resource.id, data, size, origin.path, path);
          });
    warnings_.finish();
  }

  // When the default icons no longer fit, the -res source that added the
  // last resource is the one that went past the limit.
  void add_default_icons() {
    if (!application_) return;
    if (!large_icon_given_)
      add_lasting_resource(db_, default_large_icon, DEFAULT_LARGE_ICON_SIZE, "tAIB", LARGE_ICON_ID,
                           last_source_path_);
    if (!small_icon_given_)
      add_lasting_resource(db_, default_small_icon, DEFAULT_SMALL_ICON_SIZE, "tAIB", SMALL_ICON_ID,
                           last_source_path_);
  }

  void write() {
    report_stop_after_warnings(options_.warnings_are_errors);
    if (prc_write(db_.release()) != 0) report_output_failure(options_.out_path, errno);
  }

 private:
  void add_option_resource(const void* data, size_t size, const char* type, uint16_t id,
                           const char* option) {
    add_lasting_resource(db_, data, size, type, id);
    origins_.note(type, id, option);
  }

  // A resource of the user's, given by source (a file, picture or -res
  // entry): refused when given before, added, and noted as given by it.
  // source_path names the -res source when the entry limit is passed.
  void add_user_resource(const char* type, uint16_t id, const void* data, size_t size,
                         const char* source, const char* source_path = nullptr) {
    origins_.refuse_twice_given(type, id, source);
    add_resource(db_, data, size, type, id, source_path);
    origins_.note(type, id, quoted(source));
    if (is_icon(type, id, LARGE_ICON_ID)) large_icon_given_ = true;
    if (is_icon(type, id, SMALL_ICON_ID)) small_icon_given_ = true;
  }

  const RunOptions& options_;
  const NameList& names_;
  const bool application_;
  Database db_;
  ResourceOrigins origins_;
  WarningTally warnings_;
  bool large_icon_given_ = false;
  bool small_icon_given_ = false;
  const char* last_source_path_ = nullptr;
};

}  // namespace

void build_package(const RunOptions& options, const NameList& names, const unsigned char* chunk,
                   size_t chunk_size) {
  PackageBuilder builder(options, names);
  builder.refuse_bad_options();
  const std::vector<PictureResource> pictures = group_picture_options(options.pictures);
  builder.create_database();
  builder.add_tool_resources(chunk, chunk_size);
  builder.add_resource_files(pictures);
  builder.add_pictures(pictures);
  builder.add_resource_sources();
  builder.add_default_icons();
  builder.write();
}
