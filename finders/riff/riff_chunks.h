// The chunks of a RIFF file, read for the RIFF finders and checks: chunk
// ids, the sizes RF64's "ds64" chunk states, and the walk of one chain.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/common/carve_status.h"

namespace salvik::riff {

inline constexpr uint64_t CHUNK_HEADER = 8;  // id and 32-bit size
inline constexpr uint64_t FILE_HEADER = 12;  // "RIFF", size, form type
inline constexpr uint64_t SIZE_UNSTATED = 0xFFFFFFFF;
inline constexpr uint64_t DS64_MIN = 28;  // three 64-bit sizes, a count

/// Whether the 4 bytes at `pos` are printable ASCII, as every chunk id and
/// list type is (a space pads a short one: "fmt ", "AVI "). False when they
/// are not all in `buf`.
inline bool is_fourcc(ByteView buf, uint64_t pos) {
  if (!has_bytes(buf, pos, 4)) return false;
  for (uint64_t i = 0; i < 4; ++i)
    if (buf[pos + i] < 0x20 || buf[pos + i] > 0x7E) return false;
  return true;
}

/// The 4 bytes at `pos` as text; the caller has checked they are in `buf`.
inline std::string_view fourcc_at(ByteView buf, uint64_t pos) {
  return {reinterpret_cast<const char*>(buf.data() + pos), 4};
}

/// The sizes an RF64 file states in its "ds64" chunk, and where the
/// chunk's table (12 bytes an entry: id, 64-bit size) lies.
struct Ds64 {
  uint64_t riff_size = 0;
  uint64_t data_size = 0;
  uint64_t table_at = 0;
  uint64_t table_entries = 0;
  uint64_t chunk_size = 0;  // the ds64 chunk's own data
};

/// The "ds64" chunk whose header is at `at`: nullopt when its bytes are
/// not all in `buf`, when the id is not "ds64", or when its size is below
/// 28 or cannot hold the table it counts.
inline std::optional<Ds64> read_ds64(ByteView buf, uint64_t at) {
  if (!holds_at(buf, at, "ds64") || !has_bytes(buf, at, 8 + DS64_MIN))
    return std::nullopt;
  Ds64 d;
  d.chunk_size = *le32(buf, at + 4);
  d.riff_size = *le64(buf, at + 8);
  d.data_size = *le64(buf, at + 16);
  d.table_entries = *le32(buf, at + 32);
  d.table_at = at + 8 + DS64_MIN;
  if (d.chunk_size < DS64_MIN ||
      d.table_entries > (d.chunk_size - DS64_MIN) / 12)
    return std::nullopt;
  return d;
}

/// One chunk of a chain: its header at `at`, its data's size.
struct Chunk {
  uint64_t at = 0;
  std::string_view id;
  uint64_t size = 0;
  uint64_t data_at() const { return at + CHUNK_HEADER; }
  uint64_t data_end() const { return at + CHUNK_HEADER + size; }
};

/// The real size of a chunk whose header at `at` states `stated`: with an
/// RF64 `ds64`, FFFFFFFF stands for the data size of "data" and for the
/// table's size of any other id (nullopt when the table has none).
inline std::optional<uint64_t> chunk_size(ByteView buf, uint64_t at,
                                          uint64_t stated, const Ds64* ds64) {
  if (stated != SIZE_UNSTATED || ds64 == nullptr) return stated;
  if (holds_at(buf, at, "data")) return ds64->data_size;
  for (uint64_t i = 0; i < ds64->table_entries; ++i) {
    const uint64_t entry = ds64->table_at + 12 * i;
    if (has_bytes(buf, entry, 12) &&
        std::memcmp(buf.data() + entry, buf.data() + at, 4) == 0)
      return *le64(buf, entry + 4);
  }
  return std::nullopt;
}

/// Walks the chain of chunks that must fill [from, to) of `buf` exactly,
/// calling `visit(const Chunk&)` on each in order; false as soon as one
/// returns false. A chunk's header must lie in the span and its id be
/// printable, its data end by `to`, and its pad byte (after odd data)
/// too, except for the last chunk, whose data may end at `to` itself.
/// False when the chain does not fill the span so; `to` must lie in `buf`.
template <typename Visit>
bool walk_chain(ByteView buf, uint64_t from, uint64_t to, const Ds64* ds64,
                Visit&& visit) {
  uint64_t at = from;
  while (at < to) {
    if (to - at < CHUNK_HEADER || !is_fourcc(buf, at)) return false;
    const auto size = chunk_size(buf, at, *le32(buf, at + 4), ds64);
    if (!size || *size > to - at - CHUNK_HEADER) return false;
    const Chunk chunk{at, fourcc_at(buf, at), *size};
    if (!visit(chunk)) return false;
    // The pad byte may be missing only where nothing follows it.
    const uint64_t end = chunk.data_end();
    at = *size % 2 == 1 && end != to ? end + 1 : end;
  }
  return at == to;
}

/// libwebp's verdict on the WebP file `file` (its RIFF header on, its
/// chain already walked): valid when WebPGetFeatures reads it and the image
/// decodes (WebPDecode, into an output scaled down to at most 64 x 64
/// pixels so that a large image needs no large buffer) or, for an
/// animation, every frame does (WebPAnimDecoder); corrupted when libwebp
/// reports an error. Uncertain for a lossless image or an animation of more
/// than 2^26 pixels, which libwebp would hold whole (256 MiB a copy).
CarveStatus webp_image_verdict(ByteView file);

}  // namespace salvik::riff
