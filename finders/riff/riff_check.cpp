// The check of a carved RIFF or RF64 file: its chunk chains, and what each
// form requires of them.
//
// Written by hand for WAV and AVI: libsndfile and libavformat read both,
// but they take a file cut inside its sound or its movie for a shorter
// whole one (they are readers, made to play what is there), so they would
// tell less than the chunk sizes do. WebP is decoded by libwebp.
#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/riff/pcm_look.h"
#include "finders/riff/riff.h"
#include "finders/riff/riff_chunks.h"

namespace salvik {
namespace {

using riff::Chunk;
using riff::CHUNK_HEADER;
using riff::Ds64;
using riff::FILE_HEADER;

constexpr CarveStatus CORRUPTED = CarveStatus::corrupted;
constexpr int MAX_DEPTH = 16;  // real files nest LISTs three deep
constexpr uint64_t FMT_MIN = 16;
constexpr uint64_t INDEX_ENTRY = 16;

bool lists_fit(ByteView b, const Chunk& c, const Ds64* ds64, int depth);

// Whether the chain of [from, to) fits, and every LIST inside it.
bool chain_fits(ByteView b, uint64_t from, uint64_t to, const Ds64* ds64,
                int depth) {
  return riff::walk_chain(b, from, to, ds64, [&](const Chunk& c) {
    return lists_fit(b, c, ds64, depth);
  });
}

// True for a chunk that is no LIST; for a LIST, whether its type and its
// chain fit its data.
bool lists_fit(ByteView b, const Chunk& c, const Ds64* ds64, int depth) {
  if (c.id != "LIST") return true;
  if (c.size < 4 || !riff::is_fourcc(b, c.data_at()) || depth >= MAX_DEPTH)
    return false;
  return chain_fits(b, c.data_at() + 4, c.data_end(), ds64, depth + 1);
}

bool is_list(ByteView b, const Chunk& c, std::string_view type) {
  return c.id == "LIST" && c.size >= 4 && holds_at(b, c.data_at(), type);
}

// The chain of a WAVE file from 12 to `end`: one format before one data
// chunk, the data whole blocks, and integer PCM samples that look like
// sound.
bool wave_is_whole(ByteView b, uint64_t end, const Ds64* ds64) {
  PcmFormat format;
  bool integer_pcm = false;
  std::optional<Chunk> data;
  const bool fits =
      riff::walk_chain(b, FILE_HEADER, end, ds64, [&](const Chunk& c) {
        if (!lists_fit(b, c, ds64, 0)) return false;
        if (c.id == "fmt ") {
          if (format.block_align != 0 || data || c.size < FMT_MIN) return false;
          const uint64_t at = c.data_at();
          uint64_t tag = *le16(b, at);
          // WAVE_FORMAT_EXTENSIBLE names its format in its sub-format.
          if (tag == 0xFFFE && c.size >= 26) tag = *le16(b, at + 24);
          integer_pcm = tag == 1;
          format.channels = static_cast<unsigned>(*le16(b, at + 2));
          format.block_align = static_cast<unsigned>(*le16(b, at + 12));
          format.bits_per_sample = static_cast<unsigned>(*le16(b, at + 14));
          return format.channels != 0 && format.block_align != 0;
        }
        if (c.id == "data") {
          if (format.block_align == 0 || data) return false;
          data = c;
          return c.size % format.block_align == 0;
        }
        return true;
      });
  if (!fits || !data) return false;
  return !integer_pcm ||
         pcm_looks_like_sound(ByteView(b.data() + data->data_at(), data->size),
                              data->data_at(), format);
}

// Whether the idx1 chunk `index` names chunks of the movi list `movi`, each
// by its id and size. Offsets count from movi's list type; some writers
// count from the file's start instead, which the first entry tells.
bool index_matches(ByteView b, const Chunk& index, const Chunk& movi) {
  if (index.size % INDEX_ENTRY != 0) return false;
  const uint64_t entries = index.size / INDEX_ENTRY;
  const uint64_t first_chunk = movi.data_at() + 4;
  auto names = [&](uint64_t entry, uint64_t base) {
    const uint64_t at = base + *le32(b, entry + 8);
    if (at < first_chunk || at > movi.data_end() ||
        movi.data_end() - at < CHUNK_HEADER)
      return false;
    const uint64_t size = *le32(b, at + 4);
    if (size > movi.data_end() - at - CHUNK_HEADER) return false;
    if (holds_at(b, entry, "rec "))  // a LIST rec of chunks played together
      return holds_at(b, at, "LIST") && holds_at(b, at + 8, "rec ");
    return std::memcmp(b.data() + entry, b.data() + at, 4) == 0 &&
           size == *le32(b, entry + 12);
  };
  if (entries == 0) return true;
  const uint64_t base =
      names(index.data_at(), movi.data_at()) ? movi.data_at() : 0;
  for (uint64_t i = 0; i < entries; ++i)
    if (!names(index.data_at() + i * INDEX_ENTRY, base)) return false;
  return true;
}

// The RIFF of an AVI at `at` (its first, or an AVIX part) up to `end`: the
// header list first in the first, a movi list in each, and the index.
bool avi_riff_is_whole(ByteView b, uint64_t at, uint64_t end, bool first) {
  bool header = !first;
  bool seen_any = false;
  Chunk movi;
  bool has_movi = false;
  const bool fits =
      riff::walk_chain(b, at + FILE_HEADER, end, nullptr, [&](const Chunk& c) {
        if (!lists_fit(b, c, nullptr, 0)) return false;
        const bool opening = !seen_any;
        seen_any = true;
        if (first && opening) {
          header = is_list(b, c, "hdrl") && c.size >= 4 + CHUNK_HEADER &&
                   holds_at(b, c.data_at() + 4, "avih");
          return header;
        }
        if (is_list(b, c, "movi") && !has_movi) {
          movi = c;
          has_movi = true;
        }
        if (c.id == "idx1") return has_movi && index_matches(b, c, movi);
        return true;
      });
  return fits && header && has_movi;
}

// An AVI: its first RIFF, then each "RIFF" "AVIX" part, to the piece's end.
bool avi_is_whole(ByteView b, uint64_t first_end) {
  if (!avi_riff_is_whole(b, 0, first_end, true)) return false;
  for (uint64_t at = first_end; at < b.size();) {
    if (!holds_at(b, at, "RIFF") || !holds_at(b, at + 8, "AVIX")) return false;
    const uint64_t size = *le32(b, at + 4);
    if (size < 4 || size > b.size() - at - 8) return false;
    if (!avi_riff_is_whole(b, at, at + 8 + size, false)) return false;
    at += 8 + size;
  }
  return true;
}

// A WebP's chain: a simple file's one image chunk, or VP8X and its chunks.
bool webp_chain_fits(ByteView b) {
  const uint64_t first = FILE_HEADER;
  if (holds_at(b, first, "VP8X"))
    return riff::walk_chain(b, first, b.size(), nullptr,
                            [](const Chunk&) { return true; });
  if (!holds_at(b, first, "VP8 ") && !holds_at(b, first, "VP8L")) return false;
  uint64_t chunks = 0;
  return riff::walk_chain(b, first, b.size(), nullptr,
                          [&](const Chunk&) { return ++chunks == 1; });
}

CarveStatus rf64_verdict(ByteView piece) {
  if (*le32(piece, 4) != riff::SIZE_UNSTATED || !holds_at(piece, 8, "WAVE"))
    return CORRUPTED;
  const auto ds64 = riff::read_ds64(piece, FILE_HEADER);
  if (!ds64 || ds64->riff_size != piece.size() - 8) return CORRUPTED;
  return wave_is_whole(piece, piece.size(), &*ds64) ? CarveStatus::valid
                                                    : CORRUPTED;
}

}  // namespace

CarveStatus riff_verdict(ByteView piece) {
  if (!has_bytes(piece, 0, FILE_HEADER + CHUNK_HEADER)) return CORRUPTED;
  if (starts_with(piece, RF64_KIND.row.entry.header))
    return rf64_verdict(piece);
  if (!starts_with(piece, RIFF_KIND.row.entry.header)) return CORRUPTED;
  const uint64_t size = *le32(piece, 4);
  const uint64_t end = 8 + size;
  if (size == riff::SIZE_UNSTATED || end > piece.size()) return CORRUPTED;
  if (holds_at(piece, 8, "AVI "))
    return avi_is_whole(piece, end) ? CarveStatus::valid : CORRUPTED;
  if (end != piece.size()) return CORRUPTED;
  if (holds_at(piece, 8, "WAVE"))
    return wave_is_whole(piece, end, nullptr) ? CarveStatus::valid : CORRUPTED;
  if (holds_at(piece, 8, "WEBP"))
    return webp_chain_fits(piece) ? riff::webp_image_verdict(piece) : CORRUPTED;
  return CORRUPTED;
}

}  // namespace salvik
