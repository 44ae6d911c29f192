// MP4: the sample tables of a movie box, and the first bytes of a sample.
//
// libavformat reads these tables too, but from a whole file through its own
// I/O; here the movie box is read alone, before the file is put together,
// and only the chunk list is wanted.
#include "finders/iso_media/mp4_samples.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "finders/common/bounded_reader.h"
#include "finders/iso_media/boxes.h"

namespace salvik::mp4 {
namespace {

using namespace std::string_view_literals;

using Box = IsoBox;

std::optional<std::vector<Box>> read_boxes(ByteView p, uint64_t begin,
                                           uint64_t end) {
  return read_iso_boxes(p, begin, end, BoxRun::closed_by_zeros);
}

std::optional<std::vector<Box>> children(ByteView p,
                                         const std::vector<Box>& parent,
                                         std::string_view type) {
  const Box* box = find_box(parent, type);
  if (box == nullptr) return std::nullopt;
  return read_boxes(p, box->body, box->end);
}

// The position of the child box `type` in a sample entry, found by its
// type: the fields before the children differ between visual, audio and
// QuickTime's sound entries.
std::optional<uint64_t> child_in_entry(ByteView p, const Box& entry,
                                       std::string_view type) {
  const std::string_view body(
      reinterpret_cast<const char*>(p.data() + entry.body),
      entry.end - entry.body);
  const size_t at = body.find(type);
  if (at == std::string_view::npos || at < 4) return std::nullopt;
  return entry.body + at + 4;  // behind the child's header
}

// A descriptor of "esds" (ISO/IEC 14496-1): a tag, then a length in one to
// four bytes of 7 bits; answers the position behind the length.
std::optional<uint64_t> descriptor_body(ByteView p, uint64_t at, uint8_t tag) {
  if (p.size() <= at || p[at] != tag) return std::nullopt;
  for (int i = 1; i <= 4; ++i) {
    if (p.size() <= at + i) return std::nullopt;
    if ((p[at + i] & 0x80) == 0) return at + i + 1;
  }
  return std::nullopt;
}

Codec audio_codec(ByteView p, uint64_t esds_body) {
  // Version and flags, then the elementary stream descriptor: its ID and a
  // flags byte saying which optional fields follow.
  std::optional<uint64_t> at = descriptor_body(p, esds_body + 4, 0x03);
  if (!at || p.size() <= *at + 2) return Codec::unknown;
  const uint8_t flags = p[*at + 2];
  uint64_t pos = *at + 3;
  if (flags & 0x80) pos += 2;
  if (flags & 0x40) pos += 1 + (p.size() > pos ? p[pos] : 0);
  if (flags & 0x20) pos += 2;
  at = descriptor_body(p, pos, 0x04);
  if (!at || p.size() <= *at) return Codec::unknown;
  const uint8_t object_type = p[*at];
  if (object_type == 0x40 || (object_type >= 0x66 && object_type <= 0x68))
    return Codec::aac;
  if (object_type == 0x69 || object_type == 0x6B) return Codec::mp3;
  return Codec::unknown;
}

void read_codec(ByteView p, const Box& stsd, Track& t) {
  const std::optional<std::vector<Box>> entries =
      read_boxes(p, std::min(stsd.body + 8, stsd.end), stsd.end);
  if (!entries || entries->empty()) return;
  const Box& e = entries->front();
  if (e.type == "avc1"sv || e.type == "avc3"sv) {
    const std::optional<uint64_t> c = child_in_entry(p, e, "avcC");
    if (c && *c + 4 < e.end) {
      t.codec = Codec::avc;
      t.nal_length_size = (p[*c + 4] & 3) + 1;
    }
  } else if (e.type == "hvc1"sv || e.type == "hev1"sv) {
    const std::optional<uint64_t> c = child_in_entry(p, e, "hvcC");
    if (c && *c + 21 < e.end) {
      t.codec = Codec::hevc;
      t.nal_length_size = (p[*c + 21] & 3) + 1;
    }
  } else if (e.type == "mp4v"sv) {
    t.codec = Codec::mpeg4_visual;
  } else if (e.type == "mp4a"sv) {
    const std::optional<uint64_t> c = child_in_entry(p, e, "esds");
    if (c) t.codec = audio_codec(p, *c);
  } else if (e.type == ".mp3"sv) {
    t.codec = Codec::mp3;
  }
  // A length of 3 bytes is not allowed; treat the track as untestable.
  if ((t.codec == Codec::avc || t.codec == Codec::hevc) &&
      t.nal_length_size == 3)
    t.codec = Codec::unknown;
}

// The entry count at `count_at` in `box`'s body and the first entry's
// position; nullopt unless `width`-byte entries all lie inside the box.
std::optional<std::pair<uint64_t, uint64_t>> table(ByteView p, const Box& box,
                                                   uint64_t count_at,
                                                   unsigned width) {
  const std::optional<uint64_t> count = be32(p, box.body + count_at);
  const uint64_t first = box.body + count_at + 4;
  if (!count || first > box.end || (box.end - first) / width < *count)
    return std::nullopt;
  return std::pair{first, *count};
}

bool read_sizes(ByteView p, const std::vector<Box>& stbl, Track& t,
                uint64_t& count) {
  if (const Box* stsz = find_box(stbl, "stsz")) {
    const std::optional<uint64_t> constant = be32(p, stsz->body + 4);
    if (!constant) return false;
    t.constant_size = *constant;
    if (*constant != 0) {
      const std::optional<uint64_t> n = be32(p, stsz->body + 8);
      if (!n) return false;
      count = *n;
      return true;
    }
    const auto tab = table(p, *stsz, 8, 4);
    if (!tab) return false;
    count = tab->second;
    for (uint64_t i = 0; i < count; ++i)
      t.sizes.push_back(uint32_t(*be32(p, tab->first + 4 * i)));
    return true;
  }
  const Box* stz2 = find_box(stbl, "stz2");
  if (stz2 == nullptr) return false;
  const std::optional<uint64_t> bits = read_be(p, stz2->body + 7, 1);
  if (!bits || (*bits != 4 && *bits != 8 && *bits != 16)) return false;
  const std::optional<uint64_t> n = be32(p, stz2->body + 8);
  const uint64_t first = stz2->body + 12;
  if (!n || first > stz2->end || (stz2->end - first) * 8 / *bits < *n)
    return false;
  count = *n;
  for (uint64_t i = 0; i < count; ++i) {
    if (*bits == 4) {
      const uint8_t b = p[first + i / 2];
      t.sizes.push_back(i % 2 == 0 ? b >> 4 : b & 15);
    } else {
      t.sizes.push_back(
          uint32_t(*read_be(p, first + i * (*bits / 8), unsigned(*bits / 8))));
    }
  }
  return true;
}

std::optional<Track> read_track(ByteView p, const Box& trak) {
  const std::optional<std::vector<Box>> boxes =
      read_boxes(p, trak.body, trak.end);
  if (!boxes) return std::nullopt;
  const std::optional<std::vector<Box>> mdia = children(p, *boxes, "mdia");
  if (!mdia) return std::nullopt;
  const std::optional<std::vector<Box>> minf = children(p, *mdia, "minf");
  if (!minf) return std::nullopt;
  const std::optional<std::vector<Box>> stbl = children(p, *minf, "stbl");
  if (!stbl) return std::nullopt;

  Track t;
  if (const Box* stsd = find_box(*stbl, "stsd")) read_codec(p, *stsd, t);
  uint64_t sample_count = 0;
  if (!read_sizes(p, *stbl, t, sample_count)) return std::nullopt;
  const Box* stco = find_box(*stbl, "stco");
  const Box* co64 = find_box(*stbl, "co64");
  const Box* stsc = find_box(*stbl, "stsc");
  if ((stco == nullptr) == (co64 == nullptr) || stsc == nullptr)
    return std::nullopt;
  const unsigned width = stco != nullptr ? 4 : 8;
  const auto offsets = table(p, stco ? *stco : *co64, 4, width);
  const auto runs = table(p, *stsc, 4, 12);
  if (!offsets || !runs) return std::nullopt;

  // Run r gives its samples per chunk to the chunks from its first chunk up
  // to the next run's; the first run starts at chunk 1.
  const uint64_t chunks = offsets->second;
  uint64_t sample = 0;
  uint64_t chunk = 1;
  for (uint64_t r = 0; r < runs->second; ++r) {
    const uint64_t at = runs->first + r * 12;
    const uint64_t first = *be32(p, at);
    const uint64_t per_chunk = *be32(p, at + 4);
    const uint64_t next = r + 1 < runs->second ? *be32(p, at + 12) : chunks + 1;
    if (first != chunk || next <= first || next > chunks + 1)
      return std::nullopt;
    for (; chunk < next; ++chunk) {
      if (per_chunk > sample_count - sample) return std::nullopt;
      Chunk c{*read_be(p, offsets->first + (chunk - 1) * width, width), sample,
              per_chunk, 0};
      if (t.constant_size != 0) {
        // No chunk is longer than 2^40 bytes; the product cannot wrap.
        if (per_chunk > (uint64_t(1) << 40) / t.constant_size)
          return std::nullopt;
        c.length = per_chunk * t.constant_size;
      } else {
        for (uint64_t i = 0; i < per_chunk; ++i)
          c.length += t.sizes[sample + i];
      }
      if (c.length != 0) t.chunks.push_back(c);
      sample += per_chunk;
    }
  }
  if (chunk != chunks + 1 || sample != sample_count) return std::nullopt;
  return t;
}

// A NAL unit header: the forbidden bit clear, and for H.264 a type other
// than 0, which no stream carries (ITU-T H.264, Table 7-1); for HEVC a
// temporal ID plus one other than 0 (ITU-T H.265, 7.4.2.2). The types
// that the standards leave unspecified are allowed: Dolby Vision puts its
// metadata in them, and other layers than the base stand in MV-HEVC.
bool avc_header(uint8_t b) { return (b & 0x80) == 0 && (b & 0x1F) != 0; }

bool hevc_header(uint8_t b0, uint8_t b1) {
  return (b0 & 0x80) == 0 && (b1 & 7) != 0;
}

int look_of_nal_units(const Track& t, uint64_t offset, uint64_t size,
                      const ReadAt& read) {
  const unsigned n = t.nal_length_size;
  const unsigned header = t.codec == Codec::hevc ? 2 : 1;
  uint64_t pos = offset;
  const uint64_t end = offset + size;
  // A sample holds a handful of NAL units; past this many the walk stops
  // without judging.
  for (int units = 0; units < 64; ++units) {
    if (end - pos < n + header) return -1;
    uint8_t b[6];
    if (!read(pos, n + header, b)) return -1;
    uint64_t len = 0;
    for (unsigned i = 0; i < n; ++i) len = (len << 8) | b[i];
    const bool ok =
        header == 1 ? avc_header(b[n]) : hevc_header(b[n], b[n + 1]);
    if (!ok || len < header || len > end - pos - n) return -1;
    pos += n + len;
    if (pos == end) return 24;
  }
  return 0;
}

// The last byte of a raw AAC frame holds the end element (3 set bits)
// followed by zeros up to the byte's end (ISO/IEC 14496-3, 4.4.2.1).
bool aac_last_byte(uint8_t b) {
  if (b == 0) return false;
  const int zeros = std::countr_zero(b);
  const unsigned ones = 0x7u << zeros;
  return (b & ones & 0xFF) == (ones & 0xFF);
}

// The element a raw AAC frame opens with: a single or pair channel element
// or an LFE one with tag 0 (the first of its layout), or a data stream or
// fill element (encoders put their name in one).
bool aac_first_byte(uint8_t b) {
  const unsigned id = b >> 5;
  if (id == 0 || id == 1 || id == 3) return (b & 0x1E) == 0;
  return id == 4 || id == 6;
}

}  // namespace

std::optional<std::vector<Track>> read_tracks(ByteView moov) {
  const std::optional<std::vector<Box>> top = read_boxes(moov, 0, moov.size());
  if (!top || top->size() != 1 || top->front().type != "moov"sv)
    return std::nullopt;
  const std::optional<std::vector<Box>> boxes =
      read_boxes(moov, top->front().body, top->front().end);
  if (!boxes) return std::nullopt;
  std::vector<Track> tracks;
  for (const Box& b : *boxes) {
    if (b.type != "trak"sv) continue;
    std::optional<Track> t = read_track(moov, b);
    if (!t) return std::nullopt;
    tracks.push_back(std::move(*t));
  }
  return tracks;
}

int look_of_sample(const Track& t, uint64_t offset, uint64_t size,
                   const ReadAt& read) {
  uint8_t b[3];
  switch (t.codec) {
    case Codec::avc:
    case Codec::hevc:
      return look_of_nal_units(t, offset, size, read);
    case Codec::mpeg4_visual:
      if (size < 4 || !read(offset, 3, b)) return -1;
      return b[0] == 0 && b[1] == 0 && b[2] == 1 ? 24 : -1;
    case Codec::mp3:
      if (size < 4 || !read(offset, 2, b)) return -1;
      return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 ? 11 : -1;
    case Codec::aac:
      if (!read(offset, 1, b) || !read(offset + size - 1, 1, b + 1)) return -1;
      return aac_first_byte(b[0]) && aac_last_byte(b[1]) ? 4 : -1;
    case Codec::unknown:
      break;
  }
  return 0;
}

}  // namespace salvik::mp4
