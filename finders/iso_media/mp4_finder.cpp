// MP4 and M4A: the file-type box check and the top-level box walk.
#include <algorithm>
#include <array>
#include <string_view>

#include "finders/common/bounded_reader.h"
#include "finders/iso_media/boxes.h"
#include "finders/iso_media/ftyp_brands.h"
#include "finders/iso_media/mp4.h"

namespace salvik {
namespace {

using namespace std::string_view_literals;

// Box types that stand at the top level of a file. Sources: ISO/IEC
// 14496-12:2022, Table 1, the boxes whose container is the file (ftyp, pdin,
// moov, moof, mfra, mdat, imda, free, skip, meta, meco, styp, sidx, ssix,
// prft, etyp, otyp, and uuid for user extensions); ISO/IEC 23009-1 (DASH)
// for emsg; Apple's QuickTime File Format for wide and pnot. A printable
// type alone is no mark of a box: about one time in fifty the eight bytes
// behind a file read as one, and the walk would run into the noise.
constexpr std::array<std::string_view, 21> TOP_LEVEL_BOX_TYPES = {
    "ftyp"sv, "pdin"sv, "moov"sv, "moof"sv, "mfra"sv, "mdat"sv, "imda"sv,
    "free"sv, "skip"sv, "meta"sv, "meco"sv, "styp"sv, "sidx"sv, "ssix"sv,
    "prft"sv, "etyp"sv, "otyp"sv, "uuid"sv, "emsg"sv, "wide"sv, "pnot"sv,
};

constexpr std::array<std::string_view, 3> AUDIO_BRANDS = {"M4A "sv, "M4B "sv,
                                                          "M4P "sv};

}  // namespace

bool is_mp4_top_level_type(std::string_view type) {
  return std::find(TOP_LEVEL_BOX_TYPES.begin(), TOP_LEVEL_BOX_TYPES.end(),
                   type) != TOP_LEVEL_BOX_TYPES.end();
}

FinderResult find_mp4_container(ByteView buf, uint64_t idx) {
  // The box starts with its size field, right before its type.
  constexpr uint64_t SIZE_FIELD = MP4_KIND.header_at;
  const FileType type = read_file_type(buf, idx);
  if (type.outcome == FinderOutcome::need_more)
    return FinderResult::need_more(idx - SIZE_FIELD);
  // HEIF images and QuickTime movies are their own rows' files.
  if (type.outcome != FinderOutcome::located ||
      type.family != FtypFamily::iso_media)
    return FinderResult::not_a_file();
  const uint64_t box_start = idx - SIZE_FIELD;
  const std::string_view major_brand = four_bytes(buf, idx + 4);
  const bool audio = std::find(AUDIO_BRANDS.begin(), AUDIO_BRANDS.end(),
                               major_brand) != AUDIO_BRANDS.end();

  FinderResult walked = find_mp4_end(buf, box_start);
  if (walked.outcome == FinderOutcome::located)
    walked.ext_used = audio ? "m4a"sv : "mp4"sv;
  return walked;
}

FinderResult find_mp4_end(ByteView buf, uint64_t idx) {
  uint64_t pos = idx;
  uint64_t boxes_seen = 0;
  bool movie_seen = false;
  // The header at `pos` is no box: the file ends before it, if it began.
  const auto ends_here = [&] {
    return boxes_seen > 0 ? FinderResult::located(idx, pos)
                          : FinderResult::not_a_file();
  };
  for (;;) {
    if (!has_bytes(buf, pos, 8)) return FinderResult::need_more(idx);
    uint64_t size = *be32(buf, pos);
    const std::string_view type = four_bytes(buf, pos + 4);
    if (!is_mp4_top_level_type(type)) return ends_here();
    // A file has one file-type box, its first, and one movie box: another
    // is the next file, stored right behind this one.
    if (boxes_seen > 0 && type == "ftyp") return ends_here();
    if (type == "moov") {
      if (movie_seen) return ends_here();
      movie_seen = true;
    }
    uint64_t header_len = 8;
    if (size == 1) {
      if (!has_bytes(buf, pos, 16)) return FinderResult::need_more(idx);
      size = *be64(buf, pos + 8);
      header_len = 16;
    }
    if (size != 0 && size < header_len) return ends_here();
    ++boxes_seen;
    // A size of 0 runs the box to the end of the file, which no header
    // states: the file stays unfinished and the scan bounds it.
    if (size == 0) return FinderResult::need_more(idx);
    // A box past the buffer's end leaves the next header out of it too;
    // testing here keeps a 64-bit size from wrapping `pos`.
    if (!has_bytes(buf, pos, size)) return FinderResult::need_more(idx);
    pos += size;
  }
}

}  // namespace salvik
