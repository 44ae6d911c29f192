// The ZIP end rule and the opening check of a local file header.
#include "finders/zip.h"

#include <algorithm>
#include <cstring>

#include "finders/bounded_reader.h"
#include "finders/bytes.h"

namespace salvik {
namespace {

// Signature (4) + disk numbers (2 + 2) + entry counts (2 + 2) + directory
// size (4) + directory offset (4) + comment length (2).
constexpr uint64_t EOCD_FIXED_SIZE = 22;
constexpr uint64_t EOCD_COMMENT_LENGTH_AT = 20;

class ZipEnd final : public EndRule {
 public:
  ZipEnd(const Kind& kind, bool carry)
      : header_(kind.row.entry.header), footer_(kind, carry) {}

  PieceEnd end_of(ByteView buf, uint64_t idx, bool final) override {
    const uint64_t p = footer_.find_footer(buf, idx);
    if (p == buf.size()) return PieceEnd::open();
    const PieceEnd end = zip_record_end(buf, p, final);
    if (!end.found()) {
      footer_.resume_at(idx, p);
      return end;
    }
    const std::optional<uint64_t> start = zip_archive_start(buf, p);
    if (start && *start > idx && holds_at(buf, *start, header_) &&
        zip_local_header(buf, *start).found())
      return PieceEnd::cut_short(*start);
    return end;
  }

  void shift(uint64_t count) override { footer_.shift(count); }

 private:
  std::string_view header_;
  FooterSearch footer_;
};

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

std::unique_ptr<EndRule> make_zip_end(const Kind& kind, bool carry) {
  return std::make_unique<ZipEnd>(kind, carry);
}

CarveStatus zip_verdict(ByteView piece) {
  const bool whole = check_zip(piece) == ZipFault::none;
  return whole ? CarveStatus::valid : CarveStatus::corrupted;
}

}  // namespace salvik
