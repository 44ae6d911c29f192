// The png row's opening check and check.
#include "finders/png.h"

#include <algorithm>
#include <cstring>

#include "finders/bytes.h"

namespace salvik {

PieceEnd png_first_chunk(ByteView buf, uint64_t idx) {
  // The 8-byte signature, then IHDR's length (13) and type.
  static constexpr uint8_t OPENING[] = {0x89, 'P',  'N', 'G', '\r', '\n',
                                        0x1A, '\n', 0,   0,   0,    13,
                                        'I',  'H',  'D', 'R'};
  // Near the buffer's end only the bytes at hand are compared. `idx` must not lie past the end, or
  // the unsigned subtraction wraps.
  const uint64_t have = std::min<uint64_t>(sizeof OPENING, buf.size() - idx);
  if (std::memcmp(buf.data() + idx, OPENING, have) != 0)
    return PieceEnd::none();
  // Ten matching bytes at the buffer's end leave the answer open; all sixteen settle it.
  return have == sizeof OPENING ? PieceEnd::at(idx) : PieceEnd::open();
}

CarveStatus png_verdict(ByteView piece) {
  // Only the two ends are compared; no byte between them is read.
  const bool whole = starts_with(piece, PNG_KIND.row.entry.header) &&
                     ends_with(piece, PNG_KIND.row.entry.footer);
  return whole ? CarveStatus::valid : CarveStatus::corrupted;
}

}  // namespace salvik
