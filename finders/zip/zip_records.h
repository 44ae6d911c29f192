// The records of a ZIP archive as its reassembly reads them from a fragment
// source: the central directory that the end record places, and each
// member's local record (header, data, data descriptor) checked against
// its CRC-32. Shared by the files of the ZIP reassembly only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "finders/common/reassembly.h"

namespace salvik::zip_records {

/// One member as the central directory lists it.
struct Entry {
  uint64_t offset = 0;  // of its local header, from the archive's start
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  std::string name;
};

/// An archive's map: its end record, its directory and where it lies.
struct Directory {
  uint64_t gap = 0;  // source bytes between `start` and where the end
                     // record places the archive's start
  uint64_t directory_offset = 0;  // from the archive's start
  uint64_t length = 0;            // the whole archive, through the comment
  std::vector<Entry> entries;     // by local header offset
};

/// Where file offsets lie in the source: from `from` on (up to the next
/// span's `from`), file offset x is the source's byte start + x + shift.
struct Span {
  uint64_t from = 0;
  uint64_t shift = 0;
};

/// The archive's bytes as a list of spans places them.
class Placed {
 public:
  Placed(FragmentSource& source, uint64_t start, std::vector<Span> spans)
      : source_(source), start_(start), spans_(std::move(spans)) {}

  /// Appends file bytes [x, x + length) to `out`, fewer where the source
  /// ends; false when the source cannot read them.
  bool read(uint64_t x, uint64_t length, std::vector<uint8_t>& out);

  /// The source offset of file offset `x`.
  uint64_t source_offset(uint64_t x) const;

 private:
  FragmentSource& source_;
  uint64_t start_;
  std::vector<Span> spans_;  // by `from`, the first from 0
};

/// What reading a record tells.
enum class Verdict {
  right,       // the record checks: header, CRC-32 and sizes
  wrong,       // it does not: no header there, another name, bad data
  unknown,     // it cannot be checked here (method, encryption, ZIP64)
  unreadable,  // the source failed a read
  cut,         // the source ended inside it
};

struct RecordCheck {
  Verdict verdict = Verdict::wrong;
  uint64_t end = 0;  // file offset after the record, when right
  // When wrong inside deflated data: the file offset of the compressed
  // byte at which inflating failed, which lies at or after the first
  // wrong byte. Otherwise the record's end or UINT64_MAX.
  uint64_t wrong_by = UINT64_MAX;
};

/// Reads the local header at file offset `x` (30 bytes and its name) and
/// answers whether it is the one of `entry`: its signature, the same name,
/// and, unless sizes follow the data, the same CRC-32 and sizes. Sets
/// `header_length` to 30 + name + extra field.
Verdict header_matches(Placed& placed, uint64_t x, const Entry& entry,
                       uint64_t& header_length);

/// Reads the whole local record at file offset `x`: with `entry` the header
/// must be that member's and the data its size and CRC-32; without, the
/// header's own fields (or its data descriptor's) are what the data must
/// match. Stored and deflated data are checked; other methods and
/// encrypted members are `unknown`. Reads the data in bounded chunks.
RecordCheck check_record(Placed& placed, uint64_t x, const Entry* entry);

/// Where a break inside one member's data lies.
struct MemberBreak {
  // right: exactly one candidate puts the data back together, at `at`;
  // wrong: none does; unknown: several do, the lowest at `at`;
  // unreadable: the source failed a read.
  Verdict verdict = Verdict::wrong;
  uint64_t at = 0;
};

/// Which of the breaks `breaks` (file offsets, ascending, each before the
/// data's end) puts back together the data of the stored or deflated
/// member `entry` whose data begins at file offset `data_at`: its bytes
/// are `first`'s up to the break and `rest`'s from there on (all `rest`'s
/// for a break at or before `data_at`), and must give the entry's CRC-32
/// and sizes. Stored data is read once through each view, in bounded
/// chunks, and every break's CRC-32 joined from running ones; deflated data
/// is inflated once through `first` as far as it goes, and on through
/// `rest` from the state kept at each of the 64 breaks nearest before
/// where it failed (when none is right, from the 64 before those, up to 8
/// times). A right break is the only one among those tried.
MemberBreak member_break(Placed& first, Placed& rest, uint64_t data_at,
                         const Entry& entry,
                         const std::vector<uint64_t>& breaks);

/// Parses the central directory `bytes` that the end record says holds
/// `count` entries. nullopt when the bytes are not exactly that many
/// central headers, or one is marked for ZIP64.
std::optional<std::vector<Entry>> parse_directory(
    const std::vector<uint8_t>& bytes, uint64_t count);

}  // namespace salvik::zip_records
