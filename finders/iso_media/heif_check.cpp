// HEIF and AVIF images: the verdict on a carved piece, from its meta box's
// items and the bytes each item's locations name.
#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "finders/common/bounded_reader.h"
#include "finders/iso_media/boxes.h"
#include "finders/iso_media/heif.h"
#include "finders/iso_media/heif_meta.h"
#include "finders/iso_media/hevc_decode.h"
#include "finders/iso_media/mp4.h"
#include "finders/iso_media/mp4_samples.h"

namespace salvik {
namespace {

using namespace std::string_view_literals;
using heif::Extent;
using heif::Item;
using heif::Meta;

constexpr CarveStatus VALID = CarveStatus::valid;
constexpr CarveStatus CORRUPTED = CarveStatus::corrupted;
constexpr CarveStatus UNCERTAIN = CarveStatus::uncertain;

using TopBox = IsoBox;

// [begin, end) of a payload in the piece.
using Range = std::pair<uint64_t, uint64_t>;

// The top-level boxes, which must fill the piece exactly (a size of 0 runs
// the last to its end).
std::optional<std::vector<TopBox>> top_boxes(ByteView p) {
  return read_iso_boxes(p, 0, p.size(), BoxRun::top_level);
}

bool inside(Range r, uint64_t at, uint64_t len) {
  return at >= r.first && at <= r.second && r.second - at >= len;
}

// The property of `type` among the item's associations, or nullptr.
const heif::Property* property_of(const Meta& meta, const Item& item,
                                  std::string_view type) {
  for (uint32_t index : item.properties)
    if (index != 0 && index <= meta.properties.size() &&
        meta.properties[index - 1].type == type)
      return &meta.properties[index - 1];
  return nullptr;
}

// An AV1 item's data (AV1 in ISOBMFF, 2.4): OBUs, each a header byte with
// the forbidden and reserved bits clear and a defined type, an extension
// byte when flagged, then its size (LEB128) when flagged; only the last may
// leave its size out and run to the end. True when the chain ends exactly
// at the extent's end.
bool obus_fill(ByteView p, uint64_t at, uint64_t end) {
  while (at < end) {
    const uint8_t header = p[at];
    const unsigned type = (header >> 3) & 15;
    if ((header & 0x81) != 0 || type == 0 || (type >= 9 && type <= 14))
      return false;
    at += header & 0x04 ? 2 : 1;
    if ((header & 0x02) == 0) return at <= end;
    uint64_t size = 0;
    for (int i = 0;; ++i) {
      if (at >= end || i == 8) return false;
      const uint8_t b = p[at++];
      size |= uint64_t(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    if (size > end - at) return false;
    at += size;
  }
  return at == end;
}

// Whether each extent's bytes open and end as the item's codec says.
bool data_looks_coded(ByteView p, const Meta& meta, const Item& item,
                      const std::vector<Range>& extents) {
  if (item.type == "av01"sv) {
    return std::all_of(extents.begin(), extents.end(), [&](const Range& r) {
      return obus_fill(p, r.first, r.second);
    });
  }
  const heif::Property* hvcc = property_of(meta, item, "hvcC");
  mp4::Track track;
  track.codec = mp4::Codec::hevc;
  track.nal_length_size = (p[hvcc->body + 21] & 3) + 1;
  const mp4::ReadAt read = [&](uint64_t at, size_t n, uint8_t* out) {
    if (!has_bytes(p, at, n)) return false;
    std::copy_n(p.begin() + static_cast<ptrdiff_t>(at), n, out);
    return true;
  };
  return std::all_of(extents.begin(), extents.end(), [&](const Range& r) {
    return mp4::look_of_sample(track, r.first, r.second - r.first, read) >= 0;
  });
}

// The verdict of libde265 on an HEVC item whose NAL chains hold.
CarveStatus decoded(ByteView p, const Meta& meta, const Item& item,
                    const std::vector<Range>& extents) {
  const heif::Property* hvcc = property_of(meta, item, "hvcC");
  switch (decode_hevc_item(p, hvcc->body, hvcc->end,
                           (p[hvcc->body + 21] & 3) + 1u, extents)) {
    case HevcDecoding::clean:
      return VALID;
    case HevcDecoding::damaged:
      return CORRUPTED;
    case HevcDecoding::not_decoded:
      return VALID;
  }
  return CORRUPTED;
}

// A grid's data: version 0, flags, rows and columns less one, then the
// output width and height in 16 bits, or 32 with flag 1. Its "dimg"
// reference names its tiles, row by row.
bool grid_is_whole(ByteView p, const Meta& meta, const Item& item,
                   const std::vector<Range>& extents) {
  if (extents.size() != 1) return false;
  const auto [at, end] = extents.front();
  if (end - at < 8 || p[at] != 0 || end - at != (p[at + 1] & 1 ? 12u : 8u))
    return false;
  const uint64_t tiles = uint64_t(p[at + 2] + 1) * (p[at + 3] + 1);
  return std::any_of(meta.references.begin(), meta.references.end(),
                     [&](const heif::Reference& r) {
                       return r.type == "dimg"sv && r.from == item.id &&
                              r.to.size() == tiles;
                     });
}

// One item: its extents inside the piece where its construction method
// puts them, then its coded data or grid whole.
CarveStatus check_item(ByteView p, const Meta& meta, const Item& item,
                       const std::vector<Range>& media) {
  if (!item.listed) return CORRUPTED;
  const bool coded = item.type == "hvc1"sv || item.type == "av01"sv;
  if (coded &&
      (!item.located ||
       property_of(meta, item, item.type == "hvc1"sv ? "hvcC"sv : "av1C"sv) ==
           nullptr))
    return CORRUPTED;
  for (uint32_t index : item.properties)
    if (index > meta.properties.size()) return CORRUPTED;
  if (item.type == "hvc1"sv) {
    const heif::Property* hvcc = property_of(meta, item, "hvcC");
    if (hvcc->end - hvcc->body < 23) return CORRUPTED;
  }
  if (!item.located) return VALID;
  if (item.data_reference != 0 || item.construction_method == 2)
    return UNCERTAIN;
  if (item.construction_method > 2) return CORRUPTED;

  std::vector<Range> extents;
  for (const Extent& e : item.extents) {
    // A length of 0 stands for the whole file or idat.
    if (e.length == 0) return UNCERTAIN;
    uint64_t at = e.offset;
    if (item.construction_method == 1) {
      if (!meta.idat || e.offset > UINT64_MAX - meta.idat->first)
        return CORRUPTED;
      at = meta.idat->first + e.offset;
      if (!inside(*meta.idat, at, e.length)) return CORRUPTED;
    } else if (!std::any_of(media.begin(), media.end(), [&](const Range& r) {
                 return inside(r, at, e.length);
               })) {
      return CORRUPTED;
    }
    extents.emplace_back(at, at + e.length);
  }
  if (coded && !data_looks_coded(p, meta, item, extents)) return CORRUPTED;
  if (item.type == "hvc1"sv) return decoded(p, meta, item, extents);
  if (item.type == "grid"sv && !grid_is_whole(p, meta, item, extents))
    return CORRUPTED;
  return VALID;
}

CarveStatus check_meta(ByteView p, const TopBox& box,
                       const std::vector<Range>& media) {
  const std::optional<Meta> meta = heif::read_meta(p, box.body, box.end);
  if (!meta || meta->handler != "pict"sv || !meta->primary) return CORRUPTED;
  const Item* primary = heif::find_item(*meta, *meta->primary);
  if (primary == nullptr || !primary->listed) return CORRUPTED;
  for (const heif::Reference& r : meta->references) {
    const auto listed = [&](uint32_t id) {
      const Item* item = heif::find_item(*meta, id);
      return item != nullptr && item->listed;
    };
    if (!listed(r.from) || !std::all_of(r.to.begin(), r.to.end(), listed))
      return CORRUPTED;
  }
  if (meta->unsupported) return UNCERTAIN;
  CarveStatus verdict = VALID;
  for (const Item& item : meta->items) {
    verdict = worse(verdict, check_item(p, *meta, item, media));
    if (verdict == CORRUPTED) break;
  }
  return verdict;
}

}  // namespace

CarveStatus heif_verdict(ByteView piece) {
  const std::optional<std::vector<TopBox>> top = top_boxes(piece);
  if (!top || top->empty() || top->front().type != "ftyp"sv) return CORRUPTED;
  std::vector<Range> media;
  const TopBox* meta = nullptr;
  bool movie = false;
  for (const TopBox& b : *top) {
    if (b.type == "mdat"sv) media.emplace_back(b.body, b.end);
    if (b.type == "moov"sv) movie = true;
    if (b.type != "meta"sv) continue;
    if (meta != nullptr) return CORRUPTED;
    meta = &b;
  }
  // An image sequence keeps its frames in a movie box's tracks.
  if (meta == nullptr) return movie ? mp4_verdict(piece) : CORRUPTED;
  const CarveStatus verdict = check_meta(piece, *meta, media);
  return movie ? worse(verdict, mp4_verdict(piece)) : verdict;
}

}  // namespace salvik
