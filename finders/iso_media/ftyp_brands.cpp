// ISO base media files: the brands of the file-type box.
#include "finders/iso_media/ftyp_brands.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/iso_media/boxes.h"

namespace salvik {
namespace {

using namespace std::string_view_literals;

// A file-type box holds a major brand, a minor version and 4-byte compatible
// brands. Real ones list a handful; 512 bytes leaves room for over a hundred
// while a size read from the bytes before a stray "ftyp" in other data,
// typically hundreds of MiB, is refused.
constexpr uint64_t FTYP_MIN_SIZE = 16;
constexpr uint64_t FTYP_MAX_SIZE = 512;

// The HEIF brands (ISO/IEC 23008-12: images, HEVC images and sequences,
// image sequences) and AVIF's (AV1 Image File Format: still, sequence).
constexpr std::array<std::string_view, 5> HEIF_BRANDS = {
    "heic"sv, "heix"sv, "mif1"sv, "msf1"sv, "avif"sv};
constexpr std::array<std::string_view, 2> HEVC_BRANDS = {"heic"sv, "heix"sv};
constexpr std::array<std::string_view, 2> AVIF_MAJOR_BRANDS = {"avif"sv,
                                                               "avis"sv};

bool is_printable(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

FileType read_file_type(ByteView buf, uint64_t idx) {
  constexpr uint64_t SIZE_FIELD = 4;
  if (idx < SIZE_FIELD) return {};
  const uint64_t box_start = idx - SIZE_FIELD;
  if (!has_bytes(buf, idx, 8)) return {FinderOutcome::need_more};
  const uint64_t size = *be32(buf, box_start);
  const std::string_view major = four_bytes(buf, idx + 4);
  if (size < FTYP_MIN_SIZE || size > FTYP_MAX_SIZE || size % 4 != 0 ||
      !is_printable(major))
    return {};
  if (!has_bytes(buf, box_start, size)) return {FinderOutcome::need_more};

  if (major == "qt  "sv) return {FinderOutcome::located, FtypFamily::quicktime};
  // The major brand, then the compatible brands behind the minor version.
  bool heif = is_one_of(major, HEIF_BRANDS);
  bool hevc = is_one_of(major, HEVC_BRANDS);
  bool lists_avif = major == "avif"sv;
  for (uint64_t at = box_start + 16; at < box_start + size; at += 4) {
    const std::string_view brand = four_bytes(buf, at);
    heif = heif || is_one_of(brand, HEIF_BRANDS);
    hevc = hevc || is_one_of(brand, HEVC_BRANDS);
    lists_avif = lists_avif || brand == "avif"sv;
  }
  if (is_one_of(major, AVIF_MAJOR_BRANDS) || (heif && lists_avif && !hevc))
    return {FinderOutcome::located, FtypFamily::avif};
  if (heif) return {FinderOutcome::located, FtypFamily::heif};
  return {FinderOutcome::located, FtypFamily::iso_media};
}

}  // namespace salvik
