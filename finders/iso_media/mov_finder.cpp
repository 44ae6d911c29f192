// QuickTime movies: the file-type box of brand "qt  ", and the older files
// that open with a movie, media data, "wide" or "free" box.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "finders/common/bounded_reader.h"
#include "finders/iso_media/boxes.h"
#include "finders/iso_media/ftyp_brands.h"
#include "finders/iso_media/mov.h"
#include "finders/iso_media/mp4_samples.h"

namespace salvik {
namespace {

using namespace std::string_view_literals;

constexpr uint64_t SIZE_FIELD = 4;  // the box's size, before its type

// A movie header is 108 bytes in version 0 and 120 in version 1 (32- or
// 64-bit times and duration).
constexpr uint64_t MVHD_SIZES[] = {108, 120};

// The media data first: see find_quicktime_mdat in mov.h.
constexpr uint64_t MDAT_FIRST_MOST = 64 * MiB;

// The boxes QuickTime put in front of the media: a "wide" box (room for a
// 64-bit size, should the media data outgrow 4 GiB), free space. They are
// a few bytes long; 64 KiB rules out sizes read from text.
constexpr uint64_t SPACER_MOST = 65536;
constexpr int SPACERS_MOST = 5;
constexpr std::array<std::string_view, 3> SPACER_TYPES = {"wide"sv, "free"sv,
                                                          "skip"sv};

struct TopBox {
  std::string_view type;
  uint64_t start = 0;  // its size field
  uint64_t body = 0;   // behind its header
  uint64_t end = 0;
};

bool is_spacer(std::string_view type) {
  return std::find(SPACER_TYPES.begin(), SPACER_TYPES.end(), type) !=
         SPACER_TYPES.end();
}

// The run of top-level boxes from `start`, as find_mp4_end walks it, into
// `boxes`; located at the walk's end. A box of size 0 runs to an end that
// no header states: without a file-type box nothing tells such a file from
// noise, so it is none.
FinderResult walk_boxes(ByteView buf, uint64_t start,
                        std::vector<TopBox>& boxes) {
  uint64_t pos = start;
  for (;;) {
    if (!has_bytes(buf, pos, 8)) return FinderResult::need_more(start);
    uint64_t size = *be32(buf, pos);
    const std::string_view type = four_bytes(buf, pos + 4);
    if (!is_mp4_top_level_type(type)) break;
    uint64_t header = 8;
    if (size == 1) {
      if (!has_bytes(buf, pos, 16)) return FinderResult::need_more(start);
      size = *be64(buf, pos + 8);
      header = 16;
    }
    if (size == 0) return FinderResult::not_a_file();
    if (size < header) break;
    if (!has_bytes(buf, pos, size)) return FinderResult::need_more(start);
    boxes.push_back({type, pos, pos + header, pos + size});
    pos += size;
  }
  if (boxes.empty()) return FinderResult::not_a_file();
  return FinderResult::located(start, pos);
}

// Whether the `len` bytes at `at` lie in the payload of one media data box.
bool in_media(const std::vector<TopBox>& boxes, uint64_t at, uint64_t len) {
  return std::any_of(boxes.begin(), boxes.end(), [&](const TopBox& b) {
    return b.type == "mdat"sv && at >= b.body && at <= b.end &&
           b.end - at >= len;
  });
}

// The file that starts at `start`, whose opening box its row has checked:
// the walk, then its movie box's chunks, each inside a media data box.
FinderResult find_older_movie(ByteView buf, uint64_t start) {
  std::vector<TopBox> boxes;
  const FinderResult walked = walk_boxes(buf, start, boxes);
  if (walked.outcome != FinderOutcome::located) return walked;
  const auto moov = std::find_if(boxes.begin(), boxes.end(),
                                 [](auto& b) { return b.type == "moov"sv; });
  if (moov == boxes.end()) return FinderResult::not_a_file();
  const std::optional<std::vector<mp4::Track>> tracks =
      mp4::read_tracks(buf.subspan(moov->start, moov->end - moov->start));
  if (!tracks) return FinderResult::not_a_file();
  uint64_t placed = 0;
  for (const mp4::Track& t : *tracks)
    for (const mp4::Chunk& c : t.chunks) {
      if (c.length == 0) continue;
      if (c.offset > buf.size() - start ||
          !in_media(boxes, start + c.offset, c.length))
        return FinderResult::not_a_file();
      ++placed;
    }
  return placed > 0 ? walked : FinderResult::not_a_file();
}

}  // namespace

FinderResult find_mov(ByteView buf, uint64_t idx) {
  const FileType type = read_file_type(buf, idx);
  if (type.outcome == FinderOutcome::need_more)
    return FinderResult::need_more(idx - SIZE_FIELD);
  if (type.outcome != FinderOutcome::located ||
      type.family != FtypFamily::quicktime)
    return FinderResult::not_a_file();
  return find_mp4_end(buf, idx - SIZE_FIELD);
}

FinderResult find_quicktime_moov(ByteView buf, uint64_t idx) {
  if (idx < SIZE_FIELD) return FinderResult::not_a_file();
  const uint64_t start = idx - SIZE_FIELD;
  if (!has_bytes(buf, start, 16)) return FinderResult::need_more(start);
  const uint64_t size = *be32(buf, start);
  const uint64_t mvhd_size = *be32(buf, start + 8);
  if (four_bytes(buf, start + 12) != "mvhd"sv ||
      std::find(std::begin(MVHD_SIZES), std::end(MVHD_SIZES), mvhd_size) ==
          std::end(MVHD_SIZES) ||
      size < 8 + mvhd_size)
    return FinderResult::not_a_file();
  return find_older_movie(buf, start);
}

FinderResult find_quicktime_mdat(ByteView buf, uint64_t idx) {
  if (idx < SIZE_FIELD) return FinderResult::not_a_file();
  const uint64_t start = idx - SIZE_FIELD;
  if (!has_bytes(buf, start, 16)) return FinderResult::need_more(start);
  uint64_t size = *be32(buf, start);
  if (size == 1) size = *be64(buf, start + 8);
  if (size < 16 || size > MDAT_FIRST_MOST) return FinderResult::not_a_file();
  return find_older_movie(buf, start);
}

FinderResult find_quicktime_spacer(ByteView buf, uint64_t idx) {
  if (idx < SIZE_FIELD) return FinderResult::not_a_file();
  const uint64_t start = idx - SIZE_FIELD;
  uint64_t pos = start;
  for (int spacers = 0;; ++spacers) {
    if (!has_bytes(buf, pos, 8)) return FinderResult::need_more(start);
    const std::string_view type = four_bytes(buf, pos + 4);
    if (spacers > 0 && (type == "moov"sv || type == "mdat"sv)) break;
    const uint64_t size = *be32(buf, pos);
    if (spacers == SPACERS_MOST || !is_spacer(type) || size < 8 ||
        size >= SPACER_MOST)
      return FinderResult::not_a_file();
    pos += size;
  }
  return find_older_movie(buf, start);
}

}  // namespace salvik
