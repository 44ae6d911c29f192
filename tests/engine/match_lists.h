// The header matches of a buffer as lists of positions: found by a plain
// search of one header, or taken from the one-pass scan's queue, so that
// the two can be compared.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/header_scanner.h"
#include "finders/common/byte_search.h"

namespace salvik::test {

/// Every position before `limit` where `header` starts in `buf`.
inline std::vector<uint64_t> plain_matches(ByteView buf,
                                           std::string_view header,
                                           uint64_t limit = UINT64_MAX) {
  std::vector<uint64_t> out;
  for (uint64_t p = find_bytes(buf, 0, header); p < buf.size() && p < limit;
       p = find_bytes(buf, p + 1, header))
    out.push_back(p);
  return out;
}

/// Every position queued in `q`, in order.
inline std::vector<uint64_t> drain(MatchQueue& q) {
  std::vector<uint64_t> out;
  for (uint64_t p = q.next_at_or_after(0, UINT64_MAX); p != UINT64_MAX;
       p = q.next_at_or_after(p + 1, UINT64_MAX))
    out.push_back(p);
  return out;
}

}  // namespace salvik::test
