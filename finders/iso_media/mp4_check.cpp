// MP4 and M4A: the verdict on a carved piece, from its box tree and the
// sample tables that place every sample's bytes.
//
// libavformat reads MP4s, but as a player does: it skips what it cannot
// read, resyncs and plays a file whose chunks point past its end. What is
// asked here is narrower and stricter (does every byte range the tables
// name lie inside this piece's media data?), which is a walk of a few
// tables, not a demuxer.
#include <algorithm>
#include <bit>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "finders/common/bounded_reader.h"
#include "finders/iso_media/boxes.h"
#include "finders/iso_media/mp4.h"
#include "finders/iso_media/mp4_samples.h"

namespace salvik {
namespace {

using namespace std::string_view_literals;

using Box = IsoBox;
using Boxes = std::vector<Box>;

// [begin, end) of each media data box's payload, in file order.
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

constexpr CarveStatus VALID = CarveStatus::valid;
constexpr CarveStatus CORRUPTED = CarveStatus::corrupted;
constexpr CarveStatus UNCERTAIN = CarveStatus::uncertain;

// The boxes that fill [begin, end): at the top level a size of 0 runs the
// last box to the end; inside a box QuickTime writers may close the list
// with a 4-byte zero terminator.
std::optional<Boxes> read_boxes(ByteView p, uint64_t begin, uint64_t end,
                                bool top_level) {
  return read_iso_boxes(
      p, begin, end, top_level ? BoxRun::top_level : BoxRun::closed_by_zeros);
}

// The children of the `type` child of `parent`, or nullopt when it has no
// such child or its children are malformed.
std::optional<Boxes> children_of(ByteView p, const Boxes& parent,
                                 std::string_view type) {
  const Box* box = find_box(parent, type);
  if (box == nullptr) return std::nullopt;
  return read_boxes(p, box->body, box->end, false);
}

// True when the `len` bytes at `pos` lie inside `range`.
bool inside(std::pair<uint64_t, uint64_t> range, uint64_t pos, uint64_t len) {
  return pos >= range.first && pos <= range.second && range.second - pos >= len;
}

// True when they lie inside one media data payload.
bool inside_media(const Ranges& media, uint64_t pos, uint64_t len) {
  return std::any_of(media.begin(), media.end(), [&](const auto& range) {
    return inside(range, pos, len);
  });
}

// A full box's table: the entry count at `count_at` (from the box's body),
// then entries of `width` bytes that must all lie inside the box.
struct Table {
  uint64_t first = 0;  // the first entry
  uint64_t count = 0;
  bool fits = false;
};

Table table_of(ByteView p, const Box& box, uint64_t count_at, unsigned width) {
  const std::optional<uint64_t> count = be32(p, box.body + count_at);
  const uint64_t first = box.body + count_at + 4;
  if (!count || first > box.end) return {};
  return {first, *count, (box.end - first) / width >= *count};
}

// The sizes of a track's samples, from "stsz" (one size for all, or one
// 32-bit size each) or "stz2" (4-, 8- or 16-bit sizes).
struct SampleSizes {
  uint64_t constant = 0;  // every sample's size when nonzero
  unsigned bits = 32;     // the width of an entry otherwise
  Table table;

  uint64_t at(ByteView p, uint64_t i) const {
    if (constant != 0) return constant;
    if (bits == 4) {
      const uint8_t b = p[table.first + i / 2];
      return i % 2 == 0 ? b >> 4 : b & 15;
    }
    return *read_be(p, table.first + i * (bits / 8), bits / 8);
  }
};

std::optional<SampleSizes> sample_sizes(ByteView p, const Boxes& stbl) {
  SampleSizes s;
  const Box* box = find_box(stbl, "stsz");
  if (box != nullptr) {
    const std::optional<uint64_t> constant = be32(p, box->body + 4);
    if (!constant) return std::nullopt;
    s.constant = *constant;
  } else if ((box = find_box(stbl, "stz2")) != nullptr) {
    const std::optional<uint64_t> bits = read_be(p, box->body + 7, 1);
    if (!bits || (*bits != 4 && *bits != 8 && *bits != 16)) return std::nullopt;
    s.bits = static_cast<unsigned>(*bits);
  } else {
    return std::nullopt;
  }
  s.table = table_of(p, *box, 8, 1);
  // Entries of 4 bits go two to a byte; one size for all takes none.
  const uint64_t needed =
      s.constant != 0 ? 0 : (s.table.count * s.bits + 7) / 8;
  if (s.table.first == 0 || box->end - s.table.first < needed)
    return std::nullopt;
  return s;
}

// A track whose data reference names another file keeps its samples there:
// an entry of "dref" without the flag 1 ("the media data is in the same
// file").
bool media_elsewhere(ByteView p, const Boxes& minf) {
  const std::optional<Boxes> dinf = children_of(p, minf, "dinf");
  if (!dinf) return false;
  const Box* dref = find_box(*dinf, "dref");
  if (dref == nullptr) return false;
  const std::optional<Boxes> entries =
      read_boxes(p, std::min(dref->body + 8, dref->end), dref->end, false);
  if (!entries) return true;
  for (const Box& e : *entries) {
    const std::optional<uint64_t> flags = be32(p, e.body);
    if (!flags || (*flags & 1) == 0) return true;
  }
  return false;
}

// One track of the movie box: every chunk its tables name (offset from
// "stco" or "co64", samples per chunk from "stsc", sizes from "stsz" or
// "stz2") lies in a media data payload, and the chunks hold exactly the
// samples the size table counts.
CarveStatus check_track(ByteView p, const Box& trak, const Ranges& media) {
  const std::optional<Boxes> trak_boxes =
      read_boxes(p, trak.body, trak.end, false);
  if (!trak_boxes) return CORRUPTED;
  const std::optional<Boxes> mdia = children_of(p, *trak_boxes, "mdia");
  if (!mdia) return CORRUPTED;
  const std::optional<Boxes> minf = children_of(p, *mdia, "minf");
  if (!minf) return CORRUPTED;
  if (media_elsewhere(p, *minf)) return UNCERTAIN;
  const std::optional<Boxes> stbl = children_of(p, *minf, "stbl");
  if (!stbl) return CORRUPTED;

  const Box* stco = find_box(*stbl, "stco");
  const Box* co64 = find_box(*stbl, "co64");
  const Box* stsc = find_box(*stbl, "stsc");
  const std::optional<SampleSizes> sizes = sample_sizes(p, *stbl);
  if ((stco == nullptr) == (co64 == nullptr) || stsc == nullptr || !sizes)
    return CORRUPTED;
  const unsigned offset_width = stco != nullptr ? 4 : 8;
  const Table offsets = table_of(p, stco ? *stco : *co64, 4, offset_width);
  const Table runs = table_of(p, *stsc, 4, 12);
  if (!offsets.fits || !runs.fits) return CORRUPTED;
  if (runs.count == 0)
    return offsets.count == 0 && sizes->table.count == 0 ? VALID : CORRUPTED;

  // Run r gives its samples per chunk to the chunks from its first chunk
  // up to the next run's; the first run starts at chunk 1.
  uint64_t sample = 0;
  uint64_t chunk = 1;
  for (uint64_t r = 0; r < runs.count; ++r) {
    const uint64_t at = runs.first + r * 12;
    const uint64_t first = *be32(p, at);
    const uint64_t per_chunk = *be32(p, at + 4);
    const uint64_t next =
        r + 1 < runs.count ? *be32(p, at + 12) : offsets.count + 1;
    if (first != chunk || next <= first || next > offsets.count + 1)
      return CORRUPTED;
    for (; chunk < next; ++chunk) {
      if (per_chunk > sizes->table.count - sample) return CORRUPTED;
      uint64_t len = 0;
      if (sizes->constant != 0) {
        // A hostile count times a size could wrap: no chunk is longer
        // than the piece.
        if (per_chunk > p.size() / sizes->constant) return CORRUPTED;
        len = per_chunk * sizes->constant;
      } else {
        for (uint64_t i = 0; i < per_chunk; ++i)
          len += sizes->at(p, sample + i);
      }
      const uint64_t offset =
          *read_be(p, offsets.first + (chunk - 1) * offset_width, offset_width);
      if (len != 0 && !inside_media(media, offset, len)) return CORRUPTED;
      sample += per_chunk;
    }
  }
  return sample == sizes->table.count ? VALID : CORRUPTED;
}

// The default sample size of each track ("trex" in "mvex"), by track ID.
using TrackDefaults = std::vector<std::pair<uint64_t, uint64_t>>;

TrackDefaults track_defaults(ByteView p, const Boxes& mvex) {
  TrackDefaults out;
  for (const Box& b : mvex) {
    if (b.type != "trex"sv) continue;
    const std::optional<uint64_t> id = be32(p, b.body + 4);
    const std::optional<uint64_t> size = be32(p, b.body + 16);
    if (id && size && b.body + 24 <= b.end) out.emplace_back(*id, *size);
  }
  return out;
}

std::optional<uint64_t> default_size_of(const TrackDefaults& d, uint64_t id) {
  for (const auto& [track, size] : d)
    if (track == id) return size;
  return std::nullopt;
}

// Flags of "tfhd" and "trun" (ISO/IEC 14496-12, 8.8.7 and 8.8.8).
constexpr uint64_t TFHD_BASE_DATA_OFFSET = 0x01;
constexpr uint64_t TFHD_SAMPLE_DESCRIPTION = 0x02;
constexpr uint64_t TFHD_DEFAULT_DURATION = 0x08;
constexpr uint64_t TFHD_DEFAULT_SIZE = 0x10;
constexpr uint64_t TFHD_DEFAULT_FLAGS = 0x20;
constexpr uint64_t TFHD_BASE_IS_MOOF = 0x020000;
constexpr uint64_t TRUN_DATA_OFFSET = 0x01;
constexpr uint64_t TRUN_FIRST_FLAGS = 0x04;
constexpr uint64_t TRUN_DURATION = 0x100;
constexpr uint64_t TRUN_SIZE = 0x200;
constexpr uint64_t TRUN_SAMPLE_FIELDS = 0xF00;  // 4 bytes each, per sample

// One movie fragment: every track run's bytes lie inside `data`, the
// payload of the media data box behind the fragment (empty when none is).
CarveStatus check_fragment(ByteView p, const Box& moof,
                           std::pair<uint64_t, uint64_t> data,
                           const TrackDefaults& defaults) {
  const std::optional<Boxes> boxes = read_boxes(p, moof.body, moof.end, false);
  if (!boxes) return CORRUPTED;
  // Without a stated base, the first track fragment counts from the
  // fragment's first byte and each later one from the end of the data of
  // the one before.
  uint64_t data_end = moof.start;
  for (const Box& traf : *boxes) {
    if (traf.type != "traf"sv) continue;
    const std::optional<Boxes> parts =
        read_boxes(p, traf.body, traf.end, false);
    if (!parts) return CORRUPTED;
    const Box* tfhd = find_box(*parts, "tfhd");
    if (tfhd == nullptr) return CORRUPTED;
    const std::optional<uint64_t> flags = be32(p, tfhd->body);
    const std::optional<uint64_t> track = be32(p, tfhd->body + 4);
    if (!flags || !track) return CORRUPTED;
    uint64_t at = tfhd->body + 8;
    uint64_t base = *flags & TFHD_BASE_IS_MOOF ? moof.start : data_end;
    if (*flags & TFHD_BASE_DATA_OFFSET) {
      const std::optional<uint64_t> stated = be64(p, at);
      if (!stated) return CORRUPTED;
      base = *stated;
      at += 8;
    }
    if (*flags & TFHD_SAMPLE_DESCRIPTION) at += 4;
    if (*flags & TFHD_DEFAULT_DURATION) at += 4;
    std::optional<uint64_t> default_size = default_size_of(defaults, *track);
    if (*flags & TFHD_DEFAULT_SIZE) {
      default_size = be32(p, at);
      at += 4;
    }
    if (*flags & TFHD_DEFAULT_FLAGS) at += 4;
    if (at > tfhd->end || base > p.size()) return CORRUPTED;

    // A run without a data offset starts where the one before ended.
    uint64_t cursor = base;
    for (const Box& trun : *parts) {
      if (trun.type != "trun"sv) continue;
      const std::optional<uint64_t> run_flags = be32(p, trun.body);
      const std::optional<uint64_t> count = be32(p, trun.body + 4);
      if (!run_flags || !count) return CORRUPTED;
      at = trun.body + 8;
      uint64_t start = cursor;
      if (*run_flags & TRUN_DATA_OFFSET) {
        const std::optional<uint64_t> offset = be32(p, at);
        if (!offset) return CORRUPTED;
        const int64_t signed_offset = static_cast<int32_t>(*offset);
        if (signed_offset < 0 && static_cast<uint64_t>(-signed_offset) > base)
          return CORRUPTED;
        start = base + static_cast<uint64_t>(signed_offset);
        at += 4;
      }
      if (*run_flags & TRUN_FIRST_FLAGS) at += 4;
      const uint64_t stride =
          4 *
          static_cast<uint64_t>(std::popcount(*run_flags & TRUN_SAMPLE_FIELDS));
      if (at > trun.end || (stride != 0 && (trun.end - at) / stride < *count))
        return CORRUPTED;
      uint64_t len = 0;
      if (*run_flags & TRUN_SIZE) {
        const uint64_t size_at = at + (*run_flags & TRUN_DURATION ? 4 : 0);
        for (uint64_t i = 0; i < *count; ++i)
          len += *be32(p, size_at + i * stride);
      } else {
        if (!default_size) return CORRUPTED;
        if (*default_size != 0 && *count > p.size() / *default_size)
          return CORRUPTED;
        len = *count * *default_size;
      }
      if (len != 0 && !inside(data, start, len)) return CORRUPTED;
      cursor = start + len;
    }
    data_end = cursor;
  }
  return VALID;
}

// Every movie fragment of the piece, each with the media data box that
// follows it before the next fragment.
CarveStatus check_fragments(ByteView p, const Boxes& top,
                            const TrackDefaults& defaults) {
  for (size_t i = 0; i < top.size(); ++i) {
    if (top[i].type != "moof"sv) continue;
    std::pair<uint64_t, uint64_t> data = {0, 0};
    for (size_t j = i + 1; j < top.size() && top[j].type != "moof"sv; ++j)
      if (top[j].type == "mdat"sv) {
        data = {top[j].body, top[j].end};
        break;
      }
    if (check_fragment(p, top[i], data, defaults) == CORRUPTED)
      return CORRUPTED;
  }
  return VALID;
}

// Whether every chunk of the tracks whose codec gives a strong test (H.264,
// HEVC, MPEG-4 Visual) opens with a sample that looks like its codec's:
// foreign bytes carried into a media data box, as a fragmented file's
// piece carries them, fail it. AAC's test is too weak to judge a whole
// file by (a quarter of byte pairs pass) and is left to the reassembly.
bool chunks_look_like_their_codec(ByteView p, const Box& moov) {
  const std::optional<std::vector<mp4::Track>> tracks =
      mp4::read_tracks(p.subspan(moov.start, moov.end - moov.start));
  if (!tracks) return true;  // the tables were judged above
  const mp4::ReadAt read = [&](uint64_t at, size_t n, uint8_t* out) {
    if (!has_bytes(p, at, n)) return false;
    std::copy_n(p.begin() + static_cast<ptrdiff_t>(at), n, out);
    return true;
  };
  for (const mp4::Track& t : *tracks) {
    if (t.codec != mp4::Codec::avc && t.codec != mp4::Codec::hevc &&
        t.codec != mp4::Codec::mpeg4_visual)
      continue;
    for (const mp4::Chunk& c : t.chunks) {
      const uint64_t size = t.size_of(c.first_sample);
      if (size != 0 && mp4::look_of_sample(t, c.offset, size, read) < 0)
        return false;
    }
  }
  return true;
}

// The verdict on a piece whose top-level boxes `top` fill it.
CarveStatus movie_verdict(ByteView piece, const Boxes& top) {
  Ranges media;
  for (const Box& b : top)
    if (b.type == "mdat"sv) media.emplace_back(b.body, b.end);
  const auto moovs = std::count_if(
      top.begin(), top.end(), [](const Box& b) { return b.type == "moov"sv; });
  // A file with a "meta" box and no movie is an image (HEIF, AVIF), whose
  // items this check does not place.
  if (moovs == 0 && find_box(top, "meta") != nullptr) return UNCERTAIN;
  if (moovs != 1) return CORRUPTED;

  const std::optional<Boxes> moov = children_of(piece, top, "moov");
  if (!moov) return CORRUPTED;
  // A compressed movie box (QuickTime's "cmov") hides the tables.
  if (find_box(*moov, "cmov") != nullptr) return UNCERTAIN;
  CarveStatus verdict = VALID;
  for (const Box& b : *moov)
    if (b.type == "trak"sv)
      verdict = worse(verdict, check_track(piece, b, media));
  if (verdict == CORRUPTED) return verdict;
  if (!chunks_look_like_their_codec(piece, *find_box(top, "moov")))
    return CORRUPTED;

  const std::optional<Boxes> mvex = children_of(piece, *moov, "mvex");
  const bool has_fragments = find_box(top, "moof") != nullptr;
  if (has_fragments && !mvex) return CORRUPTED;
  if (!has_fragments) return verdict;
  return worse(verdict,
               check_fragments(piece, top, track_defaults(piece, *mvex)));
}

}  // namespace

CarveStatus mp4_verdict(ByteView piece) {
  const std::optional<Boxes> top = read_boxes(piece, 0, piece.size(), true);
  if (!top || top->empty() || top->front().type != "ftyp"sv) return CORRUPTED;
  return movie_verdict(piece, *top);
}

CarveStatus quicktime_verdict(ByteView piece) {
  const std::optional<Boxes> top = read_boxes(piece, 0, piece.size(), true);
  if (!top || top->empty() || !is_mp4_top_level_type(top->front().type))
    return CORRUPTED;
  return movie_verdict(piece, *top);
}

}  // namespace salvik
