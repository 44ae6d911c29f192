// Putting a 7z archive split in two back together. The archive carries its
// own map: the start header, always in the first piece, gives the end
// header's place, size and CRC-32. In a split archive the end header lies
// moved on by the gap between the pieces, a whole number of clusters, and a
// CRC-32 over its bytes tells the place it moved to from any other. The
// break then lies in the packed data before it; 7-Zip records no CRC of a
// packed stream, only of each member's unpacked bytes, so libarchive
// decoding the join of each candidate boundary decides where it lies.
#include <algorithm>
#include <optional>
#include <vector>

#include "finders/archive/sevenzip.h"
#include "finders/archive/sevenzip_layout.h"
#include "finders/common/bounded_reader.h"
#include "finders/common/crc32.h"

namespace salvik {
namespace {

using namespace sevenzip_layout;

// The end header's first byte: a header (kHeader), or one that is packed
// itself (kEncodedHeader), which its pack information (kPackInfo) follows.
constexpr uint8_t HEADER = 0x01;
constexpr uint8_t ENCODED_HEADER = 0x17;
constexpr uint8_t PACK_INFO = 0x06;
// Each trial decodes the whole archive: a large one gets fewer than
// MAX_TRIALS.
constexpr uint64_t MOST_CHECKED_BYTES = 512 * MiB;

// Where the end header lies, counted from the archive's first byte.
struct EndHeader {
  uint64_t at = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
  uint64_t archive_length() const { return at + size; }
};

// The start header at `start`, when its CRC holds and the end it states
// fits the kind's longest piece; nullopt otherwise, or when it is unread.
std::optional<EndHeader> _read_start_header(uint64_t start,
                                            FragmentSource& source) {
  std::vector<uint8_t> bytes;
  if (!source.read(start, START_HEADER, bytes)) return std::nullopt;
  const ByteView head(bytes.data(), bytes.size());
  if (!has_bytes(head, 0, START_HEADER) ||
      crc32_of(head, NEXT_OFFSET_AT, START_HEADER - NEXT_OFFSET_AT) !=
          *le32(head, CRC_AT))
    return std::nullopt;
  const uint64_t offset = *le64(head, NEXT_OFFSET_AT);
  const uint64_t size = *le64(head, NEXT_SIZE_AT);
  constexpr uint64_t room = SEVENZIP_KIND.row.entry.max_size - START_HEADER;
  if (size == 0 || offset > room || size > room - offset) return std::nullopt;
  return EndHeader{START_HEADER + offset, size,
                   static_cast<uint32_t>(*le32(head, NEXT_CRC_AT))};
}

enum class Probe { match, differs, unreadable };

// Whether the end header lies at `at` in the source: reads its first two
// bytes, and all of them, for the CRC, only when those two can open one.
Probe _probe_end_header(const EndHeader& header, uint64_t at,
                        FragmentSource& source, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const uint64_t lead = std::min<uint64_t>(header.size, 2);
  if (!source.read(at, lead, bytes)) return Probe::unreadable;
  if (bytes.size() < lead) return Probe::differs;
  if (bytes[0] != HEADER && bytes[0] != ENCODED_HEADER) return Probe::differs;
  if (bytes[0] == ENCODED_HEADER && lead == 2 && bytes[1] != PACK_INFO)
    return Probe::differs;
  bytes.clear();
  if (!source.read(at, header.size, bytes)) return Probe::unreadable;
  if (bytes.size() < header.size) return Probe::differs;
  return crc32_of(ByteView(bytes.data(), bytes.size()), 0, header.size) ==
                 header.crc
             ? Probe::match
             : Probe::differs;
}

// How far the end header lies moved on from its place in a contiguous
// archive, looking from `from` clusters on: 0 when it is in place, a number
// of clusters when it lies in a free cluster that far on; nullopt when it
// is nowhere within MAX_GAP_CLUSTERS clusters, or a read failed.
std::optional<uint64_t> _find_gap(uint64_t start, const EndHeader& header,
                                  uint64_t from, FragmentSource& source) {
  const uint64_t step = source.cluster_size();
  const uint64_t place = start + header.at;
  std::vector<uint8_t> bytes;
  for (uint64_t n = from; n <= MAX_GAP_CLUSTERS; ++n) {
    const uint64_t at = place + n * step;
    if (at + header.size > source.size()) break;
    // Moved, the end header lies in the archive's rest, which no other
    // file holds or begins in.
    if (n > 0 && !source.is_free(cluster_at_or_before(source, at))) continue;
    switch (_probe_end_header(header, at, source, bytes)) {
      case Probe::match:
        return n;
      case Probe::unreadable:
        return std::nullopt;
      case Probe::differs:
        break;
    }
  }
  return std::nullopt;
}

// The cluster starts where the first piece may end, [lo, hi]: after the
// archive's first cluster, at or before the end header's place, with no
// cluster that another file holds or begins at in the first piece
// [start, b) nor in the rest from b + gap to the end header.
struct BreakRange {
  uint64_t lo = 0;
  uint64_t hi = 0;
};

std::optional<BreakRange> _break_range(uint64_t start, const EndHeader& header,
                                       uint64_t gap,
                                       const FragmentSource& source) {
  const uint64_t step = source.cluster_size();
  const uint64_t last = cluster_at_or_before(source, start + header.at);
  if (last <= start) return std::nullopt;
  BreakRange range{start + step, last};
  for (uint64_t at = start + step; at <= last; at += step)
    if (!source.is_free(at)) {
      range.hi = at;
      break;
    }
  for (uint64_t at = last + gap; at >= range.lo + gap; at -= step)
    if (!source.is_free(at)) {
      range.lo = at + step - gap;
      break;
    }
  if (range.lo > range.hi) return std::nullopt;
  return range;
}

// The boundaries to try, from both ends of the range inwards: a first piece
// is most often followed by another file, and a rest most often follows
// one, so the nearest cluster another file holds on either side is the
// likeliest.
std::vector<uint64_t> _boundaries(const BreakRange& range, uint64_t step) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; out.size() < static_cast<size_t>(MAX_TRIALS); ++i) {
    const uint64_t down = range.hi - std::min(range.hi, i * step);
    const uint64_t up = range.lo + i * step;
    if (up > down) break;
    out.push_back(down);
    if (up != down && out.size() < static_cast<size_t>(MAX_TRIALS))
      out.push_back(up);
  }
  return out;
}

// Where the bytes of an archive whose end header was not found stop being
// its own: the first cluster in its carved stretch where another carved
// file begins. A cluster that a file only holds part of says less: on an
// image whose files do not start on the clusters the engine inferred, the
// archive's bytes may run on well into it.
Reassembly _cut_at_foreign_file(uint64_t start, const EndHeader& header,
                                const FragmentSource& source) {
  const uint64_t end = std::min(start + header.archive_length(), source.size());
  if (end <= start + 1) return Reassembly::no_break();
  if (const std::optional<uint64_t> other =
          source.file_start_in(start, end - 1))
    return Reassembly::broken_at(*other - start);
  return Reassembly::no_break();
}

// The join of the first piece [start, b) and the rest from b + gap on that
// libarchive reads whole, trying the range's boundaries in turn; `trials`
// and `checked` count what all gaps tried.
std::optional<Reassembly> _join(uint64_t start, const EndHeader& header,
                                uint64_t gap, const BreakRange& range,
                                FragmentSource& source, int& trials,
                                uint64_t& checked, bool& unreadable) {
  // The first piece at its longest and the rest at its longest, read once;
  // each trial joins a part of each.
  const uint64_t length = header.archive_length();
  std::vector<uint8_t> first;
  std::vector<uint8_t> rest;
  if (!source.read(start, range.hi - start, first) ||
      !source.read(range.lo + gap, start + length - range.lo, rest)) {
    unreadable = true;
    return std::nullopt;
  }
  if (first.size() != range.hi - start ||
      rest.size() != start + length - range.lo)
    return std::nullopt;
  std::vector<uint8_t> joined;
  joined.reserve(length);
  for (uint64_t b : _boundaries(range, source.cluster_size())) {
    if (trials >= MAX_TRIALS || checked >= MOST_CHECKED_BYTES) break;
    ++trials;
    checked += length;
    const uint64_t head = b - start;
    joined.assign(first.begin(), first.begin() + static_cast<ptrdiff_t>(head));
    joined.insert(joined.end(),
                  rest.begin() + static_cast<ptrdiff_t>(b - range.lo),
                  rest.end());
    if (sevenzip_verdict(ByteView(joined.data(), joined.size())) ==
        CarveStatus::valid)
      return Reassembly::found({{start, head}, {b + gap, length - head}});
  }
  return std::nullopt;
}

}  // namespace

Reassembly sevenzip_reassemble(uint64_t start, uint64_t /*carved_length*/,
                               FragmentSource& source) {
  const std::optional<EndHeader> header = _read_start_header(start, source);
  if (!header) return Reassembly::no_break();
  const uint64_t step = source.cluster_size();
  std::optional<uint64_t> n = _find_gap(start, *header, 0, source);
  if (!n) return _cut_at_foreign_file(start, *header, source);
  // The end header in place: the archive is contiguous, damaged otherwise.
  if (*n == 0) return Reassembly::no_break();

  // A nearer copy of the end header (an older copy of the archive's rest)
  // may fail every join; the search then goes on past it.
  std::optional<Reassembly> cut;
  int trials = 0;
  uint64_t checked = 0;
  for (; n && trials < MAX_TRIALS && checked < MOST_CHECKED_BYTES;
       n = _find_gap(start, *header, *n + 1, source)) {
    const uint64_t gap = *n * step;
    const std::optional<BreakRange> range =
        _break_range(start, *header, gap, source);
    if (!range) continue;
    if (!cut) cut = Reassembly::broken_at(range->lo - start);
    bool unreadable = false;
    if (std::optional<Reassembly> found = _join(
            start, *header, gap, *range, source, trials, checked, unreadable))
      return *found;
    if (unreadable) break;
  }
  return cut ? *cut : _cut_at_foreign_file(start, *header, source);
}

}  // namespace salvik
