// libpng is asked to expand every colour type and depth to RGBA, and its
// three steps that may fail (header, row setup, rows) each run under their own
// setjmp with only plain data in their frames; memory comes through our own
// allocator, so that running out is told apart from a damaged file.
#include "package/png_picture.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t SIGNATURE_SIZE = 8;

// What the callbacks leave for the reader. Plain data only: libpng leaves a
// failed call by longjmp, which must not skip a destructor.
struct Decoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  bool read_failed = false;
  bool hit_end = false;
  bool out_of_memory = false;
  // Set once png_read_image has begun; rows_complete once every row of
  // every pass is in.
  bool reading_rows = false;
  bool rows_complete = false;
  png_uint_32 height = 0;
  int read_errno = 0;
  char message[256] = "";
};

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  Decoder* decoder = static_cast<Decoder*>(png_get_error_ptr(png));
  std::snprintf(decoder->message, sizeof decoder->message, "%s", text ? text : "");
  png_longjmp(png, 1);
}

// Warnings (a bad ancillary chunk, say) do not stop the picture.
void on_warning(png_structp, png_const_charp) {}

// libpng's memory, so that running out of it is told apart from a damaged
// file (libpng reports both alike).
png_voidp allocate(png_structp png, png_alloc_size_t size) {
  void* block = std::malloc(size);
  if (!block) static_cast<Decoder*>(png_get_mem_ptr(png))->out_of_memory = true;
  return block;
}

void release(png_structp, png_voidp block) { std::free(block); }

// After the last row libpng reads on to the end of the compressed data,
// which may hold gigabytes of surplus bytes that no row needs.
bool rows_are_complete(png_structp png, const Decoder& d) {
  return d.reading_rows &&
         (png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= d.height);
}

void read_from_file(png_structp png, png_bytep out, size_t count) {
  Decoder* decoder = static_cast<Decoder*>(png_get_io_ptr(png));
  if (rows_are_complete(png, *decoder)) {
    decoder->rows_complete = true;
    png_error(png, "the rows are complete");
  }
  if (std::fread(out, 1, count, decoder->file) == count) return;
  if (std::ferror(decoder->file)) {
    decoder->read_failed = true;
    decoder->read_errno = errno;
  } else {
    decoder->hit_end = true;
  }
  png_error(png, "the file ends early");
}

// The three steps that may fail inside libpng, each under its own setjmp.
// Nothing in their frames has a destructor.

bool read_header(Decoder* d, png_uint_32* width, png_uint_32* height) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  png_read_info(d->png, d->info);
  *width = png_get_image_width(d->png, d->info);
  *height = png_get_image_height(d->png, d->info);
  return true;
}

// Every kind of PNG becomes RGBA, at 8 or 16 bits a sample.
bool start_rgba_rows(Decoder* d, int* bit_depth, size_t* row_bytes) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  const int colour_type = png_get_color_type(d->png, d->info);
  const bool has_alpha =
      (colour_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(d->png, d->info, PNG_INFO_tRNS);
  png_set_expand(d->png);
  png_set_gray_to_rgb(d->png);
  if (!has_alpha) png_set_add_alpha(d->png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(d->png);
  png_read_update_info(d->png, d->info);
  *bit_depth = png_get_bit_depth(d->png, d->info);
  *row_bytes = png_get_rowbytes(d->png, d->info);
  return png_get_color_type(d->png, d->info) == PNG_COLOR_TYPE_RGB_ALPHA;
}

// Reads no further than the rows need: what follows them (the checksum of
// the compressed data, later chunks) is not looked at.
bool read_rows(Decoder* d, png_bytepp rows) {
  if (setjmp(png_jmpbuf(d->png))) return d->rows_complete;
  d->reading_rows = true;
  png_read_image(d->png, rows);
  return true;
}

// Frees libpng's structures however the reading ends.
class PngHandles {
 public:
  explicit PngHandles(Decoder* d) : d_(d) {}
  ~PngHandles() { png_destroy_read_struct(&d_->png, d_->info ? &d_->info : nullptr, nullptr); }
  PngHandles(const PngHandles&) = delete;
  PngHandles& operator=(const PngHandles&) = delete;

 private:
  Decoder* d_;
};

PngStatus failure(const Decoder& d, std::string* detail) {
  if (d.out_of_memory) return PngStatus::out_of_memory;
  if (d.read_failed) {
    *detail = std::strerror(d.read_errno);
    return PngStatus::read_failed;
  }
  if (d.hit_end) return PngStatus::truncated;
  *detail = d.message;
  return PngStatus::damaged;
}

// Rounds a 16-bit sample to the nearest 8-bit one.
uint8_t to_8_bits(const png_byte* sample) {
  const unsigned value = unsigned(sample[0]) << 8 | sample[1];
  return static_cast<uint8_t>((value * 255 + 32767) / 65535);
}

}  // namespace

PngStatus read_png_picture(std::FILE* file, size_t max_pixels, Picture* picture,
                           std::string* detail, const SizeCheck& check_size) {
  detail->clear();
  png_byte signature[SIGNATURE_SIZE];
  const size_t got = std::fread(signature, 1, SIGNATURE_SIZE, file);
  if (got < SIGNATURE_SIZE && std::ferror(file)) {
    *detail = std::strerror(errno);
    return PngStatus::read_failed;
  }
  if (got < SIGNATURE_SIZE || png_sig_cmp(signature, 0, SIGNATURE_SIZE) != 0)
    return PngStatus::not_png;

  Decoder d;
  d.file = file;
  d.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &d, on_error, on_warning, &d, allocate,
                                   release);
  if (!d.png) return PngStatus::out_of_memory;
  PngHandles handles(&d);
  d.info = png_create_info_struct(d.png);
  if (!d.info) return PngStatus::out_of_memory;
  png_set_read_fn(d.png, &d, read_from_file);
  png_set_sig_bytes(d.png, SIGNATURE_SIZE);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Mutated inputs would almost all stop at a checksum; let the fuzzer reach
  // the decoding behind it.
  png_set_crc_action(d.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(d.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif

  png_uint_32 width = 0, height = 0;
  if (!read_header(&d, &width, &height)) return failure(d, detail);
  picture->width = static_cast<int>(width);
  picture->height = static_cast<int>(height);
  picture->rgba.clear();
  if (uint64_t(width) * height > max_pixels) return PngStatus::too_large;
  if (check_size) check_size(*picture);
  d.height = height;

  int bit_depth = 0;
  size_t row_bytes = 0;
  if (!start_rgba_rows(&d, &bit_depth, &row_bytes)) {
    if (d.message[0] == '\0') std::snprintf(d.message, sizeof d.message, "unexpected pixel format");
    return failure(d, detail);
  }
  const size_t sample_bytes = bit_depth == 16 ? 2 : 1;
  if (row_bytes != size_t(width) * 4 * sample_bytes) {
    *detail = "unexpected row size";
    return PngStatus::damaged;
  }
  std::vector<png_byte> data(row_bytes * height);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = data.data() + y * row_bytes;
  if (!read_rows(&d, rows.data())) return failure(d, detail);

  picture->rgba.resize(size_t(width) * height * 4);
  for (size_t i = 0; i < picture->rgba.size(); ++i)
    picture->rgba[i] = sample_bytes == 2 ? to_8_bits(&data[2 * i]) : data[i];
  return PngStatus::ok;
}
