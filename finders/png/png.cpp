// The png row's opening check, end rule and check: walks over the chunk
// chain.
//
// Why a chunk walk with CRCs proves a PNG whole: every byte after the
// signature lies in a chunk, and every chunk's type and data are covered by
// its CRC-32. A piece cut short loses IEND, so the chain runs past its end.
// A foreign block written over the file changes bytes under some CRC. A
// block inserted between two chunks puts its own bytes where the next length
// and type must stand, and one inserted inside a chunk moves that chunk's
// CRC away from where its length places it. Each fails with the odds of a
// CRC-32 collision, 1 in 2^32. A full decode (libpng) would also inflate the
// image data, which costs far more and adds little: the CRCs already cover
// every byte of it.
#include "finders/png/png.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "finders/common/bounded_reader.h"
#include "finders/common/byte_search.h"
#include "finders/common/bytes.h"
#include "finders/common/crc32.h"

namespace salvik {
namespace {

constexpr uint64_t SIGNATURE_SIZE = 8;
// Length (4) and type (4) before the data, the CRC (4) behind it.
constexpr uint64_t CHUNK_HEAD = 8;
constexpr uint64_t CHUNK_FRAME = 12;
constexpr uint64_t MAX_CHUNK_LENGTH = 0x7FFFFFFF;
constexpr uint64_t IHDR_LENGTH = 13;

bool is_letter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The four bytes at `at` make a chunk type.
bool is_chunk_type(ByteView buf, uint64_t at) {
  return is_letter(buf[at]) && is_letter(buf[at + 1]) &&
         is_letter(buf[at + 2]) && is_letter(buf[at + 3]);
}

// Where a piece whose chain broke at `pos` stops: at the first signature
// of another image after its own, when one begins before `pos`, else at
// `pos`. A cut image's last chunk states a length its bytes no longer
// fill, and the walk jumps over whatever follows on the disk, often the
// next image: the search goes on behind the piece, which must not hold it.
uint64_t break_or_next_image(ByteView buf, uint64_t idx, uint64_t pos) {
  const std::string_view signature = PNG_KIND.row.entry.header;
  const ByteView before =
      buf.first(std::min<uint64_t>(buf.size(), pos + signature.size() - 1));
  return std::min(pos, find_bytes(before, idx + 1, signature));
}

}  // namespace

PieceEnd png_first_chunk(ByteView buf, uint64_t idx) {
  // The 8-byte signature, then IHDR's length (13) and type.
  static constexpr uint8_t OPENING[] = {0x89, 'P',  'N', 'G', '\r', '\n',
                                        0x1A, '\n', 0,   0,   0,    13,
                                        'I',  'H',  'D', 'R'};
  const uint64_t have = std::min<uint64_t>(sizeof OPENING, buf.size() - idx);
  if (std::memcmp(buf.data() + idx, OPENING, have) != 0)
    return PieceEnd::none();
  return have == sizeof OPENING ? PieceEnd::at(idx) : PieceEnd::open();
}

PieceEnd find_png_end(ByteView buf, uint64_t idx, bool /*final*/,
                      PngProgress* progress) {
  // The sweep decides as a round does: a chain that runs past the buffer's
  // end is a cut file, and the engine cuts it there, incomplete.
  PngProgress fresh{idx, idx + SIGNATURE_SIZE};
  PngProgress& at = progress != nullptr ? *progress : fresh;
  if (at.idx != idx) at = fresh;
  for (;;) {
    if (!has_bytes(buf, at.pos, CHUNK_HEAD)) return PieceEnd::open();
    const uint64_t length = *be32(buf, at.pos);
    if (length > MAX_CHUNK_LENGTH || !is_chunk_type(buf, at.pos + 4))
      return PieceEnd::cut_short(break_or_next_image(buf, idx, at.pos));
    const bool last = holds_at(buf, at.pos + 4, "IEND");
    const uint64_t next = at.pos + CHUNK_FRAME + length;
    if (last) return next <= buf.size() ? PieceEnd::at(next) : PieceEnd::open();
    at.pos = next;
  }
}

CarveStatus png_verdict(ByteView piece) {
  if (!starts_with(piece, PNG_KIND.row.entry.header))
    return CarveStatus::corrupted;
  uint64_t pos = SIGNATURE_SIZE;
  bool has_image_data = false;
  for (;;) {
    if (!has_bytes(piece, pos, CHUNK_FRAME)) return CarveStatus::corrupted;
    const uint64_t length = *be32(piece, pos);
    if (length > MAX_CHUNK_LENGTH || !is_chunk_type(piece, pos + 4) ||
        !has_bytes(piece, pos, CHUNK_FRAME + length))
      return CarveStatus::corrupted;
    // The CRC covers the type and the data, not the length.
    const uint8_t* typed = piece.data() + pos + 4;
    const uint64_t crc = crc32_more(0, typed, 4 + length);
    if (crc != *be32(piece, pos + CHUNK_HEAD + length))
      return CarveStatus::corrupted;
    const std::string_view type(reinterpret_cast<const char*>(typed), 4);
    // IHDR comes first, and only there.
    const bool first = pos == SIGNATURE_SIZE;
    if ((type == "IHDR") != first || (first && length != IHDR_LENGTH))
      return CarveStatus::corrupted;
    has_image_data = has_image_data || type == "IDAT";
    pos += CHUNK_FRAME + length;
    if (type == "IEND") {
      const bool whole = length == 0 && has_image_data && pos == piece.size();
      return whole ? CarveStatus::valid : CarveStatus::corrupted;
    }
  }
}

}  // namespace salvik
