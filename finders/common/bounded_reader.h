// Bounds-checked reads of fixed-width integers from a byte buffer.
//
// Every field a finder reads goes through here, so that no field value, and
// no position built from one, can make a finder read past the buffer: a
// short read is an outcome (the finder answers need_more), not a fault.
#pragma once

#include <cstdint>
#include <optional>

#include "finders/common/finder_result.h"

namespace salvik {

/// True when the `len` bytes from `pos` on all lie inside `buf`. Written so
/// that no `pos` or `len`, however large, wraps around.
inline bool has_bytes(ByteView buf, uint64_t pos, uint64_t len) {
  return pos <= buf.size() && buf.size() - pos >= len;
}

/// Reads `width` bytes at `pos` as an unsigned integer; nullopt when they
/// are not all inside `buf`.
inline std::optional<uint64_t> read_le(ByteView buf, uint64_t pos,
                                       unsigned width) {
  if (!has_bytes(buf, pos, width)) return std::nullopt;
  uint64_t v = 0;
  for (unsigned i = width; i-- > 0;) v = (v << 8) | buf[pos + i];
  return v;
}

inline std::optional<uint64_t> read_be(ByteView buf, uint64_t pos,
                                       unsigned width) {
  if (!has_bytes(buf, pos, width)) return std::nullopt;
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | buf[pos + i];
  return v;
}

inline std::optional<uint64_t> le16(ByteView b, uint64_t p) {
  return read_le(b, p, 2);
}
inline std::optional<uint64_t> le32(ByteView b, uint64_t p) {
  return read_le(b, p, 4);
}
inline std::optional<uint64_t> le64(ByteView b, uint64_t p) {
  return read_le(b, p, 8);
}
inline std::optional<uint64_t> be16(ByteView b, uint64_t p) {
  return read_be(b, p, 2);
}
inline std::optional<uint64_t> be32(ByteView b, uint64_t p) {
  return read_be(b, p, 4);
}
inline std::optional<uint64_t> be64(ByteView b, uint64_t p) {
  return read_be(b, p, 8);
}

}  // namespace salvik
