// The ZIP end rule and the opening check of a local file header.
#include "finders/zip/zip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "finders/common/bounded_reader.h"
#include "finders/common/byte_search.h"
#include "finders/common/bytes.h"
#include "finders/zip/zip_layout.h"

namespace salvik {
namespace {

using namespace zip_layout;

constexpr uint64_t EOCD_COMMENT_LENGTH_AT = 20;

// Whether `start` is where the data of a stored member begins: a local
// header at or after `from` whose name and extra field end right there.
// An archive stored in an archive (a jar in a jar, "zip outer inner.zip")
// lies there, and its end record comes before the outer one's.
bool is_stored_member_data(ByteView buf, uint64_t from, uint64_t start) {
  constexpr uint64_t LONGEST_NAMES = 2 * 0xFFFF;  // name and extra field
  if (start < from + LOCAL_HEADER_SIZE) return false;
  const uint64_t lowest = start - LOCAL_HEADER_SIZE >= from + LONGEST_NAMES
                              ? start - LOCAL_HEADER_SIZE - LONGEST_NAMES
                              : from;
  for (uint64_t q = start - LOCAL_HEADER_SIZE + 1; q-- > lowest;) {
    if (buf[q] != 'P' || !holds_at(buf, q, "PK\x03\x04"sv)) continue;
    const uint64_t method = *le16(buf, q + 8);
    const uint64_t names = *le16(buf, q + 26) + *le16(buf, q + 28);
    if (method == STORED && q + LOCAL_HEADER_SIZE + names == start) return true;
  }
  return false;
}

// The end records after the match, in order: the first one whose archive
// starts at the match ends the piece. One that closes an archive stored
// inside (its start is a stored member's data) is passed over and that
// archive kept to be carved too; one that closes a later archive means the
// match's archive lost its end, and the piece stops where that one begins.
class ZipEnd final : public EndRule {
 public:
  ZipEnd(const Kind& kind, bool carry)
      : header_(kind.row.entry.header),
        footer_(kind.row.entry.footer),
        carry_(carry) {}

  PieceEnd end_of(ByteView buf, uint64_t idx, bool final) override {
    if (!carry_ || state_.idx != idx) state_ = {idx, idx + header_.size(), {}};
    for (;;) {
      const uint64_t p = find_bytes(buf, state_.from, footer_);
      if (p == buf.size()) {
        const uint64_t tail = footer_.size() - 1;
        state_.from = std::max(state_.from, p > tail ? p - tail : 0);
        return PieceEnd::open();
      }
      const PieceEnd record = zip_record_end(buf, p, final);
      if (!record.found()) {
        state_.from = p;
        return record;
      }
      const std::optional<uint64_t> start = zip_archive_start(buf, p);
      if (!start || *start <= idx || !holds_at(buf, *start, header_) ||
          !zip_local_header(buf, *start).found()) {
        inside_ = state_.inner;
        state_ = {};
        return record;
      }
      if (!is_stored_member_data(buf, idx, *start)) {
        state_ = {};
        inside_.clear();
        return PieceEnd::cut_short(*start);
      }
      state_.inner.push_back({*start, record.end});
      state_.from = record.end;
    }
  }

  void shift(uint64_t count) override {
    if (state_.idx == UINT64_MAX) return;
    if (state_.idx < count) {
      state_ = {};
      return;
    }
    state_.idx -= count;
    state_.from -= count;
    for (FileSpan& f : state_.inner) f = {f.begin - count, f.end - count};
  }

  std::span<const FileSpan> files_inside() const override { return inside_; }

 private:
  struct State {
    uint64_t idx = UINT64_MAX;
    uint64_t from = 0;  // where the search for the next end record goes on
    std::vector<FileSpan> inner;  // archives stored inside, found so far
  };
  std::string_view header_;
  std::string_view footer_;
  bool carry_;
  State state_;
  std::vector<FileSpan> inside_;  // of the last piece located
};

}  // namespace

PieceEnd zip_local_header(ByteView buf, uint64_t idx) {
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
    uint64_t end = footer_pos + END_RECORD_SIZE + *comment_length;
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
