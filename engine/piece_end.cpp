// The small end rules: the ZIP record and the closing line break.
#include "engine/piece_end.h"

#include <algorithm>
#include <cstring>

#include "finders/bounded_reader.h"

namespace salvik {

namespace {

// Signature (4) + disk numbers (2 + 2) + entry counts (2 + 2) + directory
// size (4) + directory offset (4) + comment length (2).
constexpr uint64_t EOCD_FIXED_SIZE = 22;
constexpr uint64_t EOCD_COMMENT_LENGTH_AT = 20;

}  // namespace

PieceEnd zip_local_header(ByteView buf, uint64_t idx) {
  // Local file header: signature, version needed (2), flags (2), method (2),
  // time and date (4), CRC-32 (4), sizes (4 + 4), name and extra lengths.
  constexpr uint64_t LOCAL_HEADER_SIZE = 30;
  if (!has_bytes(buf, idx, LOCAL_HEADER_SIZE)) return PieceEnd::open();
  const uint64_t version = *le16(buf, idx + 4) & 0xFF;
  const uint64_t method = *le16(buf, idx + 8);
  const uint64_t name_length = *le16(buf, idx + 26);
  // The methods of PKWARE's APPNOTE 4.4.5, 0 (stored) to 99 (AE-x).
  constexpr uint16_t METHODS[] = {0,  1,  2,  3,  4,  5,  6,  8,
                                  9,  10, 12, 14, 16, 18, 19, 20,
                                  93, 94, 95, 96, 97, 98, 99};
  const bool known_method = std::find(std::begin(METHODS), std::end(METHODS),
                                      method) != std::end(METHODS);
  if (version > 63 || !known_method || name_length == 0)
    return PieceEnd::none();
  // No archiver writes a NUL into a name; machine code and noise do.
  if (!has_bytes(buf, idx + LOCAL_HEADER_SIZE, name_length))
    return PieceEnd::open();
  const uint8_t* name = buf.data() + idx + LOCAL_HEADER_SIZE;
  if (std::memchr(name, 0, name_length) != nullptr) return PieceEnd::none();
  return PieceEnd::at(idx);
}

PieceEnd png_first_chunk(ByteView buf, uint64_t idx) {
  // The 8-byte signature, then IHDR's length (13) and type.
  static constexpr uint8_t OPENING[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A,
                                        '\n', 0,    0,   0,   13,  'I',  'H',
                                        'D',  'R'};
  const uint64_t have = std::min<uint64_t>(sizeof OPENING, buf.size() - idx);
  if (std::memcmp(buf.data() + idx, OPENING, have) != 0)
    return PieceEnd::none();
  return have == sizeof OPENING ? PieceEnd::at(idx) : PieceEnd::open();
}

PieceEnd pdf_version(ByteView buf, uint64_t idx) {
  // "%PDF-" and a version "1.7", "2.0": its digits, a dot, a digit.
  constexpr uint64_t AFTER = 5;
  constexpr uint64_t SIZE = AFTER + 3;
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  for (uint64_t i = AFTER; i < SIZE; ++i) {
    if (idx + i >= buf.size()) return PieceEnd::open();
    const uint8_t c = buf[idx + i];
    if (i == AFTER + 1 ? c != '.' : !digit(c)) return PieceEnd::none();
  }
  return PieceEnd::at(idx);
}

PieceEnd zip_record_end(ByteView buf, uint64_t footer_pos, bool final) {
  auto comment_length = le16(buf, footer_pos + EOCD_COMMENT_LENGTH_AT);
  if (comment_length) {
    uint64_t end = footer_pos + EOCD_FIXED_SIZE + *comment_length;
    if (end <= buf.size()) return PieceEnd::at(end);
  }
  // The sweep keeps what there is: a short record still carries the members.
  return final ? PieceEnd::at(buf.size()) : PieceEnd::open();
}

std::optional<uint64_t> zip_archive_start(ByteView buf, uint64_t footer_pos) {
  constexpr uint64_t DIRECTORY_SIZE_AT = 12;
  constexpr uint64_t DIRECTORY_OFFSET_AT = 16;
  const auto size = le32(buf, footer_pos + DIRECTORY_SIZE_AT);
  const auto offset = le32(buf, footer_pos + DIRECTORY_OFFSET_AT);
  if (!size || !offset || *size == 0xFFFFFFFF || *offset == 0xFFFFFFFF)
    return std::nullopt;
  const uint64_t before = uint64_t{*size} + *offset;
  if (before > footer_pos) return std::nullopt;
  return footer_pos - before;
}

PieceEnd take_line_break(ByteView buf, uint64_t end, bool final) {
  if (end >= buf.size()) return final ? PieceEnd::at(end) : PieceEnd::open();
  if (buf[end] == '\n') return PieceEnd::at(end + 1);
  if (buf[end] != '\r') return PieceEnd::at(end);
  if (end + 1 < buf.size())
    return PieceEnd::at(buf[end + 1] == '\n' ? end + 2 : end + 1);
  // A CR at the buffer's last byte may be the first half of CR LF.
  return final ? PieceEnd::at(end + 1) : PieceEnd::open();
}

}  // namespace salvik
