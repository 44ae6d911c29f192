// Small tests of a run of bytes against a text of bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "finders/common/finder_result.h"

namespace salvik {

/// The bytes of `text`, exactly, at `pos` of `buf`.
inline bool holds_at(ByteView buf, uint64_t pos, std::string_view text) {
  return pos <= buf.size() && buf.size() - pos >= text.size() &&
         std::memcmp(buf.data() + pos, text.data(), text.size()) == 0;
}

inline bool starts_with(ByteView buf, std::string_view text) {
  return holds_at(buf, 0, text);
}

inline bool ends_with(ByteView buf, std::string_view text) {
  return buf.size() >= text.size() &&
         holds_at(buf, buf.size() - text.size(), text);
}

/// The first `n` bytes of `buf`, or all of it when it is shorter.
inline ByteView head_of(ByteView buf, uint64_t n) {
  return buf.first(n < buf.size() ? n : buf.size());
}

/// The last `n` bytes of `buf`, or all of it when it is shorter.
inline ByteView tail_of(ByteView buf, uint64_t n) {
  return buf.last(n < buf.size() ? n : buf.size());
}

/// Whether `v` is one of `values`: a field that may hold only a few, a
/// brand of a short list. `v` takes the type of the list's values.
template <typename T, size_t N>
constexpr bool is_one_of(const std::type_identity_t<T>& v,
                         const std::array<T, N>& values) {
  for (const T& x : values)
    if (x == v) return true;
  return false;
}

}  // namespace salvik
