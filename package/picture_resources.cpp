// Each picture option is checked against the sizes its resource takes, the
// picture read only once its header shows a size that can fit; the standard
// and double-density pictures of one resource are paired (the standard one
// made by halving where only the dense one is given) into one family.
#include "package/picture_resources.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "package/bitmap_family.h"
#include "package/png_picture.h"
#include "prc/four_char_code.h"
#include "prc/input_file.h"
#include "report/report.h"

namespace {

const char DOUBLE_DENSITY_SUFFIX[] = "@2x.png";

// The sizes an option takes at standard density; twice each at double
// density. -bitmap takes any size whose family fits in a resource.
struct SizeRange {
  // Completes the message in check_size, hence the article in the text.
  const char* what;
  int min_width, min_height, max_width, max_height;
};

// Palm OS draws the large icon in a 32x32 cell; 22x22 is the smallest large
// icon it documents, which also keeps a small icon from passing for a large
// one. The small icon is drawn in a 15x9 cell.
const SizeRange LARGE_ICON_SIZES = {"a large icon", 22, 22, 32, 32};
const SizeRange SMALL_ICON_SIZES = {"a small icon", 1, 1, 15, 9};

const char* option_word(PictureKind kind) {
  switch (kind) {
    case PictureKind::large_icon:
      return "-icon";
    case PictureKind::small_icon:
      return "-smallicon";
    case PictureKind::bitmap:
      return "-bitmap";
  }
  return "";
}

bool same_resource(const PictureResource& r, const PictureOption& o) {
  return same_code(r.type, o.type) && r.id == o.id;
}

[[noreturn]] void refuse_too_large(const char* path, const Picture& picture) {
  report_fatal("Picture \"%s\" is %dx%d: its bitmap family would not fit in a resource of at "
               "most %zu bytes",
               path, picture.width, picture.height, BITMAP_FAMILY_MAX_SIZE);
}

// Why a small icon's double-density picture may not be the default's 30x21.
const char* const SMALL_ICON_RULE =
    "a double-density picture is halved to the standard one, or must be exactly twice it; the "
    "default small icon's 30x21 double-density member was drawn apart from its 15x9 one";

void check_size(const PictureResource& resource, const char* path, const Picture& picture,
                bool dense) {
  const char* explanation =
      dense && resource.kind == PictureKind::small_icon ? SMALL_ICON_RULE : nullptr;
  if (dense && (picture.width % 2 || picture.height % 2))
    report_fatal_explained(explanation,
                           "Picture \"%s\" is %dx%d: a double-density picture needs an even "
                           "width and height",
                           path, picture.width, picture.height);
  if (resource.kind == PictureKind::bitmap) return;
  const SizeRange& range =
      resource.kind == PictureKind::large_icon ? LARGE_ICON_SIZES : SMALL_ICON_SIZES;
  const int scale = dense ? 2 : 1;
  if (picture.width >= range.min_width * scale && picture.width <= range.max_width * scale &&
      picture.height >= range.min_height * scale && picture.height <= range.max_height * scale)
    return;
  report_fatal_explained(explanation, "Picture \"%s\" is %dx%d: %s at %s density is %dx%d to %dx%d",
                         path, picture.width, picture.height, range.what,
                         dense ? "double" : "standard", range.min_width * scale,
                         range.min_height * scale, range.max_width * scale,
                         range.max_height * scale);
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Reading the whole picture costs memory in proportion to its pixels: a
// picture with more pixels than a resource has bytes can never fit. One of
// the wrong size is refused as soon as its header is read.
Picture load_picture(const PictureResource& resource, const char* path, bool dense) {
  const OpenedInput input = open_input(path, InputKinds::any);
  if (input.fd < 0) report_fatal("Can not open picture \"%s\": %s", path, input.fault.c_str());
  File file(::fdopen(input.fd, "rb"), std::fclose);
  if (!file) {
    const int error = errno;
    ::close(input.fd);
    report_fatal("Can not open picture \"%s\": %s", path, std::strerror(error));
  }
  Picture picture;
  std::string detail;
  const PngStatus status =
      read_png_picture(file.get(), BITMAP_FAMILY_MAX_SIZE, &picture, &detail,
                       [&](const Picture& sized) { check_size(resource, path, sized, dense); });
  file.reset();
  switch (status) {
    case PngStatus::ok:
      return picture;
    case PngStatus::read_failed:
      report_fatal("Can not read picture \"%s\": %s", path, detail.c_str());
    case PngStatus::not_png:
      report_fatal("Picture \"%s\" is not a PNG file", path);
    case PngStatus::truncated:
      report_fatal("Picture \"%s\" is cut short: the PNG file ends early", path);
    case PngStatus::damaged:
      report_fatal("Picture \"%s\" is a damaged PNG file: %s", path, detail.c_str());
    case PngStatus::out_of_memory:
      throw std::bad_alloc();
    case PngStatus::too_large:
      break;
  }
  refuse_too_large(path, picture);
}

}  // namespace

bool is_double_density_path(const char* path) {
  // sizeof counts the closing zero byte, hence the - 1. The compare is case-sensitive: a path
  // ending in "@2X.PNG" counts as standard density.
  const size_t length = std::strlen(path), suffix = sizeof DOUBLE_DENSITY_SUFFIX - 1;
  return length >= suffix && std::strcmp(path + length - suffix, DOUBLE_DENSITY_SUFFIX) == 0;
}

std::vector<PictureResource> group_picture_options(const std::vector<PictureOption>& options) {
  std::vector<PictureResource> resources;
  for (const PictureOption& option : options) {
    // Points into the vector, which may move its elements when it grows, so it is looked up afresh
    // for each option and taken again after the push.
    PictureResource* resource = nullptr;
    for (PictureResource& r : resources)
      if (same_resource(r, option)) resource = &r;
    if (!resource) {
      // The type is copied separately, as four bytes without a closing zero. The paths start out
      // null, which the test of the slot relies on.
      resources.push_back({option.kind, {}, option.id});
      resource = &resources.back();
      std::memcpy(resource->type, option.type, 4);
    }
    // One resource can't follow two size rules, so -icon and -bitmap may not share a type and id
    // even at different densities. A resource just made passes, having taken the option's kind.
    if (resource->kind != option.kind)
      report_fatal("Resource \"%.4s\" %u given twice: by %s \"%s\" and by %s \"%s\"", option.type,
                   unsigned(option.id), option_word(resource->kind), resource->path(),
                   option_word(option.kind), option.path);
    const bool dense = is_double_density_path(option.path);
    const char*& slot = dense ? resource->dense_path : resource->standard_path;
    if (slot)
      report_fatal("Resource \"%.4s\" %u given twice at %s density: \"%s\" and \"%s\"", option.type,
                   unsigned(option.id), dense ? "double" : "standard", slot, option.path);
    // Only the pointer is kept: the option's text must outlive the resources returned.
    slot = option.path;
  }
  return resources;
}

// Needs at least one path, which grouping ensures by filling a slot for each resource it makes.
std::vector<uint8_t> make_picture_family(const PictureResource& resource) {
  Picture standard, dense;
  if (resource.standard_path) {
    standard = load_picture(resource, resource.standard_path, false);
  }
  if (resource.dense_path) {
    dense = load_picture(resource, resource.dense_path, true);
  }
  // Each picture may be in range and the pair still not match: with a 22x22 large icon, a dense
  // one of 46x46 passes its own check and is refused here.
  if (resource.standard_path && resource.dense_path &&
      (dense.width != 2 * standard.width || dense.height != 2 * standard.height))
    report_fatal("Picture \"%s\" is %dx%d: it must be exactly twice \"%s\" (%dx%d), so %dx%d",
                 resource.dense_path, dense.width, dense.height, resource.standard_path,
                 standard.width, standard.height, 2 * standard.width, 2 * standard.height);
  // The dense picture's even size was checked while loading, so each pixel of the half has a full
  // 2x2 block.
  if (!resource.standard_path) standard = halve_picture(dense);

  // The family is named by its double-density picture when it has one.
  const bool with_dense = resource.dense_path != nullptr;
  const char* named = with_dense ? resource.dense_path : resource.standard_path;
  const Picture& largest = with_dense ? dense : standard;
  FittedFamily family = make_bitmap_family(standard, with_dense ? &dense : nullptr);
  // Empty bytes mean that no form of the family fitted. The pixel limit in load_picture is only a
  // first bound, so a picture can pass it and still end here.
  if (family.bytes.empty()) refuse_too_large(named, largest);
  if (!family.form.direct_colour)
    report_warning(
        "Picture \"%s\" is %dx%d: its bitmap family leaves out its 16-bit colour members to "
        "fit in a resource of at most %zu bytes",
        named, largest.width, largest.height, BITMAP_FAMILY_MAX_SIZE);
  // A member of a local variable is not moved by a plain return; without the move the bytes would
  // be copied.
  return std::move(family.bytes);
}
