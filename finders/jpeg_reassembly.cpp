// Putting a fragmented JPEG back together. A photo's bytes are marker
// segments, then entropy-coded data in which every FF is followed by 00, a
// restart marker or a marker that may stand between scans. Other files'
// clusters almost always break that rule within a few hundred bytes, or
// begin with a carved file's header; so the first cluster that breaks it is
// where the photo's first piece ended, and a cluster that keeps it may be
// where its rest begins. libjpeg decoding the joined bytes to an
// end-of-image marker, with no warning, decides.
#include <algorithm>
#include <optional>

#include "finders/bounded_reader.h"
#include "finders/jpeg.h"

namespace salvik {
namespace {

constexpr uint8_t MARKER = 0xFF;
constexpr uint8_t SOS = 0xDA;
constexpr uint8_t EOI = 0xD9;

// The most boundaries tried for one photo, and the most candidate clusters
// for its rest looked at after each.
constexpr size_t MOST_BOUNDARIES = 8;
constexpr size_t MOST_CANDIDATES = 256;
// Each probe decodes the photo's first piece again, as libjpeg cannot
// resume a decoder: the likeliest boundary gets most of them, and a photo
// whose rest is not there costs a bounded number of decodes.
constexpr int PROBES_AT_FIRST_BOUNDARY = 12;
constexpr int PROBES_AT_OTHER_BOUNDARIES = 3;
constexpr int MOST_PROBES = 32;
// A candidate rest is first decoded this far past the join: libjpeg meets
// damage within a few hundred bytes of a wrong one.
constexpr uint64_t PROBE = 64 * 1024;
// Read past the carved piece: the main pass may have cut it where the scan
// data last gave way to a marker, short of the foreign cluster.
constexpr uint64_t READ_PAST_PIECE = 64 * 1024;

// A marker that entropy-coded data may hold: a stuffed 00, fill, a restart
// marker, the end of the image, or one that may stand between two scans of
// a progressive photo (tables, the next scan, application data).
bool _may_stand_in_scan_data(uint8_t m) {
  return m == 0x00 || m == MARKER || (m >= 0xD0 && m <= 0xD7) || m == EOI ||
         m == 0xC4 || m == SOS || m == 0xDB || m == 0xDD ||
         (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

// Whether `bytes` (one cluster, or its part before the photo's end) may be
// entropy-coded data: every FF followed by a marker scan data may hold, and
// at least one byte with its high bit set, which text and zeros lack and a
// Huffman-coded cluster never does. A cluster that holds the end-of-image
// marker is judged only up to it.
bool _may_be_scan_data(ByteView bytes) {
  bool high = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (b < 0x80) continue;
    high = true;
    if (b != MARKER || i + 1 >= bytes.size()) continue;
    const uint8_t m = bytes[i + 1];
    if (!_may_stand_in_scan_data(m)) return false;
    if (m == EOI) return true;
  }
  return high;
}

// Where the first scan's entropy-coded data begins, walking the marker
// segments by their lengths; nullopt when the walk breaks first, with
// `broke_at` where it broke.
std::optional<uint64_t> _scan_data_start(ByteView head, uint64_t& broke_at) {
  uint64_t p = 2;
  for (;;) {
    broke_at = p;
    if (!has_bytes(head, p, 4) || head[p] != MARKER) return std::nullopt;
    const uint8_t m = head[p + 1];
    if (m == MARKER) {  // fill before a marker
      ++p;
      continue;
    }
    const uint64_t length = *be16(head, p + 2);
    if (length < 2) return std::nullopt;
    if (m == SOS) return p + 2 + length;
    p += 2 + length;
  }
}

// The range in which the photo's first piece ends: the boundary is a
// cluster start in [lo, hi].
struct BreakRange {
  uint64_t lo = 0;
  uint64_t hi = 0;
  bool in_scan_data = false;
};

std::optional<BreakRange> _find_break(ByteView head, uint64_t start,
                                      FragmentSource& source) {
  uint64_t broke_at = 0;
  const std::optional<uint64_t> data = _scan_data_start(head, broke_at);
  if (!data) {
    // Inside the segments: the last segment whose marker was read right
    // ran over the boundary.
    if (broke_at >= head.size()) return std::nullopt;
    return BreakRange{start + 1, start + broke_at, false};
  }
  if (*data >= head.size()) return std::nullopt;
  // A photo whole within the bytes read has no break: its piece was
  // judged for other reasons.
  const PieceEnd whole = find_jpeg_end(head, 0, true);
  if (whole.found() && whole.whole &&
      jpeg_verdict(head.first(whole.end)) == CarveStatus::valid)
    return std::nullopt;
  // The first cluster that cannot be scan data bounds the break from above;
  // libjpeg's first fault does too, later.
  uint64_t hi = start + std::min<uint64_t>(jpeg_read_before_fault(head) + 64,
                                           head.size());
  const uint64_t step = source.cluster_size();
  for (uint64_t at = cluster_at_or_after(source, start + *data); at < hi;
       at += step) {
    const uint64_t from = at - start;
    const ByteView cluster =
        head.subspan(from, std::min<uint64_t>(step, head.size() - from));
    if (!_may_be_scan_data(cluster)) {
      hi = at;
      break;
    }
  }
  // Bytes that decode to the last one read show no break: the source or
  // the piece ends there.
  if (hi + 16 >= start + head.size()) return std::nullopt;
  return BreakRange{start + *data, hi, true};
}

// The boundaries to try, likeliest first: where another carved file
// begins, then the upper bound, then the cluster starts below it.
std::vector<uint64_t> _boundaries(const BreakRange& range, uint64_t start,
                                  FragmentSource& source) {
  std::vector<uint64_t> out;
  auto add = [&](uint64_t at) {
    if (at <= start || at < range.lo || at > range.hi) return;
    if (std::find(out.begin(), out.end(), at) == out.end()) out.push_back(at);
  };
  if (auto other =
          source.file_start_in(range.lo > 0 ? range.lo - 1 : 0, range.hi))
    add(*other);
  for (uint64_t at = cluster_at_or_before(source, range.hi);
       out.size() < MOST_BOUNDARIES && at >= range.lo && at > start;
       at -= source.cluster_size())
    add(at);
  return out;
}

// Reads the rest from `from` on behind `joined` until the walk finds the
// photo's end; answers the end within `joined`, or nullopt.
std::optional<uint64_t> _read_to_end(std::vector<uint8_t>& joined,
                                     uint64_t from, uint64_t most,
                                     FragmentSource& source) {
  uint64_t chunk = 256 * 1024;
  uint64_t read = 0;
  JpegProgress progress;
  while (read < most) {
    const uint64_t want = std::min(chunk, most - read);
    const bool last =
        read + want >= most || from + read + want >= source.size();
    if (!source.read(from + read, want, joined)) return std::nullopt;
    read += want;
    const PieceEnd end = find_jpeg_end(ByteView(joined.data(), joined.size()),
                                       0, last, &progress);
    if (end.found()) {
      if (!end.whole) return std::nullopt;
      return end.end;
    }
    if (end.no_file() || last) return std::nullopt;
    chunk *= 2;
  }
  return std::nullopt;
}

}  // namespace

Reassembly jpeg_reassemble(uint64_t start, uint64_t carved_length,
                           FragmentSource& source) {
  const uint64_t most = JPEG_KIND.row.entry.max_size;
  std::vector<uint8_t> head;
  if (!source.read(start, std::min(carved_length + READ_PAST_PIECE, most),
                   head) &&
      !source.read(start, std::min(carved_length, most), head))
    return Reassembly::no_break();
  const ByteView head_view(head.data(), head.size());
  const std::optional<BreakRange> range = _find_break(head_view, start, source);
  if (!range) return Reassembly::no_break();
  const std::vector<uint64_t> boundaries = _boundaries(*range, start, source);
  if (boundaries.empty()) return Reassembly::no_break();

  static_assert(MOST_PROBES <= MAX_TRIALS);
  int probes = 0;
  std::vector<uint8_t> cluster;
  std::vector<uint8_t> joined;
  for (uint64_t boundary : boundaries) {
    const uint64_t first = boundary - start;
    const int probes_here = boundary == boundaries.front()
                                ? PROBES_AT_FIRST_BOUNDARY
                                : PROBES_AT_OTHER_BOUNDARIES;
    const int stop_at = std::min(MOST_PROBES, probes + probes_here);
    for (uint64_t c : free_clusters_after(source, boundary, MOST_CANDIDATES)) {
      if (probes >= stop_at) break;
      if (range->in_scan_data) {
        cluster.clear();
        if (!source.read(c, source.cluster_size(), cluster))
          return Reassembly::broken_at(boundaries.front() - start);
        if (!_may_be_scan_data(ByteView(cluster.data(), cluster.size())))
          continue;
      }
      ++probes;
      joined.assign(head.begin(), head.begin() + static_cast<ptrdiff_t>(first));
      if (!source.read(c, std::min(PROBE, most - first), joined))
        return Reassembly::broken_at(boundaries.front() - start);
      const uint64_t clean =
          jpeg_read_before_fault(ByteView(joined.data(), joined.size()));
      if (clean + PROBE / 2 < joined.size()) continue;
      joined.resize(first);
      const std::optional<uint64_t> end =
          _read_to_end(joined, c, most - first, source);
      if (!end || *end <= first) continue;
      const ByteView photo(joined.data(), *end);
      if (jpeg_verdict(photo) != CarveStatus::valid) continue;
      return Reassembly::found({{start, first}, {c, *end - first}});
    }
  }
  return Reassembly::broken_at(boundaries.front() - start);
}

}  // namespace salvik
