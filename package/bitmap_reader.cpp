/*
 * Walks the chain of members in a bitmap family held in memory and checks it as it goes, then
 * turns an accepted member's pixels into plain rows. For each member a fresh reader takes the
 * header, the colours, the pixels and the link in that order, since each step needs offsets or
 * fields set by the one before. The link then gives the start of the next member, and 0 ends the
 * walk. Faults travel back as text, with an empty string for success. Unpacking rows does no
 * checks on offsets, so it depends on the walk having accepted the same bytes first.
 */
#include "package/bitmap_reader.h"

#include "package/bitmap_rows.h"
#include "prc/byte_order.h"

namespace {

constexpr size_t SHORT_HEADER_SIZE = BITMAP_SHORT_HEADER_SIZE;
constexpr size_t LONG_HEADER_SIZE = BITMAP_LONG_HEADER_SIZE;
constexpr size_t DIRECT_INFO_SIZE = BITMAP_DIRECT_INFO_SIZE;
constexpr unsigned INDEXED = BITMAP_INDEXED, RGB565_BE = BITMAP_RGB565_BE,
                   RGB565_LE = BITMAP_RGB565_LE, INDEXED_LE = BITMAP_INDEXED_LE;

std::string number(size_t n) { return std::to_string(n); }

// Version 0 may store a depth of 0 as well as 1; read_header turns both into 1 after this test, so
// later sizes are worked out from a real depth.
bool known_depth(unsigned version, unsigned bits) {
  if (version == 0) return bits == 0 || bits == 1;
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

bool known_density(unsigned density) {
  for (unsigned d : BITMAP_DENSITIES)
    if (d == density) return true;
  return false;
}

bool pixel_format_fits(unsigned format, unsigned bits) {
  return bits == 16 ? format == RGB565_BE || format == RGB565_LE
                    : format == INDEXED || format == INDEXED_LE;
}

// The size field in front of compressed rows: 4 bytes in version 3, else 2.
size_t size_field_bytes(unsigned version) { return version == 3 ? 4 : 2; }

// Reads one member at a given offset; every fault names the member and
// where it starts. Members count from 0, as -info lists them.
class MemberReader {
 public:
  // Expects at to be no greater than size: the short-header fault subtracts the two and would wrap
  // otherwise. The walk keeps to this, because a separator's 16 bytes were found to fit and
  // check_link refuses a target at or past the end.
  MemberReader(const uint8_t* bytes, size_t size, size_t at, size_t ordinal)
      : bytes_(bytes), size_(size), at_(at), ordinal_(ordinal) {}

  // Fills m and the link to the next member (bytes from this one, 0 when it
  // is the last); returns the fault, or "".
  std::string read(FamilyMember* m, size_t* link);

 private:
  std::string fault(const std::string& what) const {
    return "member " + number(ordinal_) + " at offset " + number(at_) + ": " + what;
  }
  // Compares length with the bytes left instead of adding it to offset, so a huge stored length
  // cannot wrap round and pass. The offset test has to come first, or the subtraction itself could
  // wrap.
  bool fits(size_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // part names what overruns and where it starts; verb agrees with it.
  std::string past_end(const std::string& part, const char* verb = "runs") const {
    return fault(part + " " + verb + " past the end of the resource (" + number(size_) + " bytes)");
  }
  std::string read_header(FamilyMember* m, size_t* link);
  std::string read_version3(const uint8_t* header, FamilyMember* m, size_t* link);
  std::string read_colours(FamilyMember* m, size_t* at);
  std::string read_pixels(FamilyMember* m, size_t header_end);
  std::string check_link(const FamilyMember& m, size_t link) const;

  const uint8_t* bytes_;
  size_t size_;
  size_t at_;
  size_t ordinal_;
};

// A separator returns before the colours, pixels and link check, as it has none of the first two
// and its link is set here, not read from the bytes. The link check comes last because it needs
// data_size, which read_pixels works out.
std::string MemberReader::read(FamilyMember* m, size_t* link) {
  std::string problem = read_header(m, link);
  if (!problem.empty() || m->separator) return problem;
  size_t at = at_ + (m->version == 3 ? LONG_HEADER_SIZE : SHORT_HEADER_SIZE);
  const size_t header_end = at;
  problem = read_colours(m, &at);
  if (!problem.empty()) return problem;
  m->data_offset = at;
  problem = read_pixels(m, header_end);
  if (!problem.empty()) return problem;
  return check_link(*m, *link);
}

std::string MemberReader::read_header(FamilyMember* m, size_t* link) {
  if (!fits(at_, SHORT_HEADER_SIZE))
    return fault("too short for a header: " + number(size_ - at_) + " bytes left, 16 needed");
  const uint8_t* header = bytes_ + at_;
  m->offset = at_;
  m->width = static_cast<int16_t>(get_u16_be(header));
  m->height = static_cast<int16_t>(get_u16_be(header + 2));
  m->row_bytes = get_u16_be(header + 4);
  m->flags = get_u16_be(header + 6);
  m->pixel_size = header[8];
  m->version = header[9];
  m->transparent = (m->flags & BITMAP_HAS_TRANSPARENCY) != 0;
  *link = 0;
  // Older systems stop at the separator; the next member follows it directly.
  if (m->pixel_size == BITMAP_SEPARATOR_PIXEL_SIZE && (m->version == 1 || m->version == 2)) {
    // Returning here keeps the separator away from the depth test below, which would refuse its
    // pixel size of 255.
    m->separator = true;
    m->data_offset = at_ + SHORT_HEADER_SIZE;
    *link = SHORT_HEADER_SIZE;
    return "";
  }
  if (m->version > 3) return fault("unknown version " + number(m->version));
  if (!known_depth(m->version, m->pixel_size))
    return fault("version " + number(m->version) + " does not allow " + number(m->pixel_size) +
                 " bits a pixel");
  if (m->version == 0) m->pixel_size = 1;
  // The fields are read as signed, so a stored 0x8000 or more comes out negative and is refused
  // here. The casts to size_t further on rely on that.
  if (m->width <= 0 || m->height <= 0)
    return fault("its width and height (" + std::to_string(m->width) + " x " +
                 std::to_string(m->height) + ") must both be above 0");
  // Rounds the row's bits up to whole bytes: 17 pixels of 1 bit give (17 + 7) / 8 = 3 bytes. A
  // larger rowBytes is accepted as padding.
  const size_t least_row_bytes = (size_t(m->width) * m->pixel_size + 7) / 8;
  if (m->row_bytes < least_row_bytes)
    return fault("rowBytes " + number(m->row_bytes) + " is too small for " + number(m->width) +
                 " pixels of " + number(m->pixel_size) + " bits");
  if (m->version == 3) return read_version3(header, m, link);
  // Below version 3 the flag says whether the direct-colour block is there.
  const bool direct = (m->flags & BITMAP_DIRECT_COLOUR) != 0;
  if (direct != (m->pixel_size == 16))
    return fault(direct ? "the direct-colour flag on a member of " + number(m->pixel_size) +
                              " bits a pixel"
                        : "16 bits a pixel without the direct-colour flag");
  // The stored link counts units of 4 bytes, so 10 means 40 bytes on. Version 0 keeps the link of
  // 0 and so ends the chain.
  if (m->version >= 1) *link = size_t(get_u16_be(header + 10)) * 4;
  // At 16 bits a pixel this index is replaced later by the colour from the direct-colour block.
  if (m->version == 2) m->transparent_value = header[12];
  return "";
}

std::string MemberReader::read_version3(const uint8_t* header, FamilyMember* m, size_t* link) {
  if (!fits(at_, LONG_HEADER_SIZE))
    return fault("too short for a version 3 header: " + number(size_ - at_) +
                 " bytes left, 24 needed");
  if (header[10] != LONG_HEADER_SIZE)
    return fault("its header size is " + number(header[10]) + ", not 24");
  m->pixel_format = header[11];
  if (m->pixel_format > INDEXED_LE) return fault("unknown pixel format " + number(m->pixel_format));
  if (!pixel_format_fits(m->pixel_format, m->pixel_size))
    return fault("pixel format " + number(m->pixel_format) + " does not fit " +
                 number(m->pixel_size) + " bits a pixel");
  m->density = get_u16_be(header + 14);
  if (!known_density(m->density)) return fault("unknown density " + number(m->density));
  m->transparent_value = get_u32_be(header + 16) & (m->pixel_size == 16 ? 0xFFFF : 0xFF);
  *link = get_u32_be(header + 20);
  return "";
}

// The colour table, then below version 3 the direct-colour block.
std::string MemberReader::read_colours(FamilyMember* m, size_t* at) {
  if (m->flags & BITMAP_HAS_COLOUR_TABLE) {
    if (!fits(*at, 2)) return past_end("its colour table at offset " + number(*at));
    m->colour_entries = get_u16_be(bytes_ + *at);
    // The table is a 2-byte count and 4 bytes an entry, so 256 entries take 1026 bytes. Its full
    // length is checked before the offset moves past it.
    if (!fits(*at, 2 + uint64_t(m->colour_entries) * 4))
      return past_end("its colour table of " + number(m->colour_entries) + " entries at offset " +
                      number(*at));
    *at += 2 + size_t(m->colour_entries) * 4;
  }
  // Below version 3, read_header has already matched the direct-colour flag to 16 bits a pixel, so
  // the depth alone tells whether the block follows.
  if (m->version == 3 || m->pixel_size != 16) return "";
  if (!fits(*at, DIRECT_INFO_SIZE))
    return past_end("its direct-colour block at offset " + number(*at));
  const uint8_t* info = bytes_ + *at;
  if (info[0] != 5 || info[1] != 6 || info[2] != 5)
    return fault("its direct colour has " + number(info[0]) + ", " + number(info[1]) + ", " +
                 number(info[2]) + " bits, not 5, 6, 5");
  m->transparent_value = rgb565_of_channels(info + 5);
  *at += DIRECT_INFO_SIZE;
  return "";
}

// The stored size counts its own field and the rows; some writers also
// count the colour table and the direct-colour block in front of it, so a
// size that overruns the resource from the field is measured again from the
// end of the header.
std::string MemberReader::read_pixels(FamilyMember* m, size_t header_end) {
  if (!(m->flags & BITMAP_COMPRESSED)) {
    m->data_size = size_t(m->row_bytes) * size_t(m->height);
    if (!fits(m->data_offset, m->data_size))
      return past_end(
          "its rows (" + number(m->data_size) + " bytes at offset " + number(m->data_offset) + ")",
          "run");
    return "";
  }
  m->compressed = true;
  // Versions 0 and 1 know only scan-line compression; the flag says it.
  const unsigned type = m->version >= 2 ? bytes_[at_ + 13] : 0;
  // This also refuses a stored 0xFF, which would otherwise become the value for no compression.
  if (type > static_cast<unsigned>(BitmapCompression::packbits))
    return fault("unknown compression type " + number(type));
  m->compression = static_cast<BitmapCompression>(type);
  const size_t field = size_field_bytes(m->version);
  if (!fits(m->data_offset, field))
    return past_end("its compressed size field at offset " + number(m->data_offset));
  const uint8_t* stored = bytes_ + m->data_offset;
  m->compressed_size = field == 4 ? get_u32_be(stored) : get_u16_be(stored);
  // A smaller size would put the end of the rows before their start, and the length handed to the
  // decoder would wrap.
  if (m->compressed_size < field)
    return fault("its compressed size " + number(m->compressed_size) + " does not count its own " +
                 number(field) + " bytes");
  const size_t rows_at = m->data_offset + field;
  size_t rows_end = m->data_offset + m->compressed_size;
  if (!fits(m->data_offset, m->compressed_size)) {
    // With no table or block in between, measuring from the header's end would change nothing.
    // Example: header end 16, a 1026-byte table, size field at 1042, stored size 1126, resource of
    // 1142 bytes. From 1042 only 100 bytes are left, but 16 + 1126 = 1142 fits. The last test
    // keeps the rows' end from falling before their start.
    if (header_end == m->data_offset || !fits(header_end, m->compressed_size) ||
        header_end + m->compressed_size < rows_at)
      return past_end("its compressed data (" + number(m->compressed_size) + " bytes at offset " +
                      number(m->data_offset) + ")");
    rows_end = header_end + m->compressed_size;
  }
  // The null output makes this a trial run that checks the rows and counts the bytes they take,
  // without storing pixels.
  const RowsDecoded decoded =
      decompress_rows(m->compression, m->pixel_size, bytes_ + rows_at, rows_end - rows_at, rows_at,
                      m->row_bytes, m->height, nullptr);
  if (!decoded.fault.empty())
    return fault("its compressed data (" + number(m->compressed_size) + " bytes) does not give " +
                 number(m->height) + " rows of " + number(m->row_bytes) +
                 " bytes: " + decoded.fault);
  // Uses the bytes the rows really took, not the stored size, so a size that counts too much does
  // not make a good link look as if it points back into the member.
  m->data_size = field + decoded.consumed;
  return "";
}

// A link leads forward past the member's pixels to where a member can start.
std::string MemberReader::check_link(const FamilyMember& m, size_t link) const {
  if (link == 0) return "";
  const size_t end = m.data_offset + m.data_size;
  const uint64_t target = uint64_t(at_) + link;
  // A target equal to the end is fine: the next member may follow directly, or after a gap.
  if (target < end)
    return fault("its link to offset " + number(target) +
                 " points back into the member, which ends at offset " + number(end));
  if (target >= size_)
    return fault("its link to offset " + number(target) + " points outside the resource (" +
                 number(size_) + " bytes)");
  return "";
}

}  // namespace

// The walk must end, since a separator moves it 16 bytes on and other links lead past the member's
// own data. Empty input gives the short-header fault, not an empty list. A member with a fault is
// left out of the list.
std::string read_family_members(const uint8_t* bytes, size_t size,
                                std::vector<FamilyMember>* members) {
  members->clear();
  size_t at = 0;
  for (size_t ordinal = 0;; ++ordinal) {
    FamilyMember member;
    size_t link = 0;
    const std::string problem = MemberReader(bytes, size, at, ordinal).read(&member, &link);
    if (!problem.empty()) return problem;
    members->push_back(member);
    if (link == 0) return "";
    at += link;
  }
}

// Gives no rows for a separator or when decoding fails. The compressed input is cut to the bytes
// counted in the trial run, so the decoder sees the same rows again, this time with a place to
// write them.
std::vector<uint8_t> family_member_rows(const uint8_t* bytes, const FamilyMember& member) {
  if (member.separator) return {};
  const uint8_t* data = bytes + member.data_offset;
  if (!member.compressed) return {data, data + member.data_size};
  std::vector<uint8_t> rows(size_t(member.row_bytes) * size_t(member.height));
  const size_t field = size_field_bytes(member.version);
  const RowsDecoded decoded =
      decompress_rows(member.compression, member.pixel_size, data + field, member.data_size - field,
                      member.data_offset + field, member.row_bytes, member.height, rows.data());
  if (!decoded.fault.empty()) return {};
  return rows;
}
