// Putting a fragmented JPEG back together. A photo's bytes are marker
// segments, then entropy-coded data in which every FF is followed by 00, a
// restart marker or a marker that may stand between scans. Other files'
// clusters almost always break that rule within a few hundred bytes, or
// begin with a carved file's header; so the first cluster that breaks it is
// where the photo's first piece ended, and a cluster that keeps it may be
// where its rest begins. libjpeg decoding the joined bytes to an
// end-of-image marker, with no warning, decides. A rest that decodes on
// well past the join but breaks again is the photo's second piece of three
// or more: the search goes on from its break.
#include <algorithm>
#include <cstring>
#include <optional>

#include "finders/common/bounded_reader.h"
#include "finders/jpeg/jpeg.h"
#include "finders/jpeg/jpeg_markers.h"
#include "finders/jpeg/jpeg_scan.h"

namespace salvik {
namespace {

using namespace jpeg_markers;

// The most boundaries tried for one break: the break lies below where the
// decoding met damage, by as many clusters as foreign bytes decoded
// without any.
constexpr size_t MOST_BOUNDARIES = 24;
// A probe of a baseline photo resumes the scan decoder at the join and
// costs only the bytes after it. Other photos are probed with libjpeg,
// which decodes the pieces before the join again each time: the likeliest
// boundary gets most of those probes, and a photo whose rest is not there
// costs a bounded number of decodes.
constexpr int PROBES_AT_FIRST_BOUNDARY = 12;
constexpr int PROBES_AT_OTHER_BOUNDARIES = 2;
constexpr int MOST_LIBJPEG_PROBES = MAX_TRIALS;
constexpr int MOST_SCAN_PROBES = 6144;
// A further piece is looked for with a share of them, so that a rest that
// only seemed right (another copy of the photo's data, broken off) leaves
// the search for the right one probes enough.
constexpr int PROBES_FOR_A_FURTHER_PIECE = MOST_SCAN_PROBES / 3;
constexpr size_t MOST_PIECES = 4;
// Enough of a cluster for the test of scan data: noise holds a marker no
// scan can within a few hundred bytes (all but one cluster in 3 million),
// text no byte above 7F.
constexpr uint64_t LOOK = 4096;
// A candidate rest is first decoded this far past the join: the decoding
// meets damage within a few kilobytes of a wrong one's start.
constexpr uint64_t PROBE = 64 * 1024;
// The scan decoder's states are kept this far apart.
constexpr uint64_t STATE_EVERY = 1024;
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
  const uint8_t* const begin = bytes.data();
  const uint8_t* const end = begin + bytes.size();
  const uint8_t* p = begin;
  bool ff = false;  // a byte above 7F, as well
  while (p < end &&
         (p = static_cast<const uint8_t*>(std::memchr(p, MARKER, end - p)))) {
    ff = true;
    if (p + 1 >= end) break;
    const uint8_t m = p[1];
    if (!_may_stand_in_scan_data(m)) return false;
    if (m == EOI) return true;
    p += m == MARKER ? 1 : 2;
  }
  if (ff) return true;
  uint64_t any = 0;
  for (const uint8_t* q = begin; q < end; ++q) any |= *q;
  return (any & 0x80) != 0;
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

// A photo put together so far: its pieces before the last, the last one's
// first byte in the source and in the photo, and the photo's bytes from its
// start through what has been read of the last piece.
struct Partial {
  std::vector<Fragment> pieces;
  uint64_t last_at = 0;
  uint64_t last_from = 0;
  std::vector<uint8_t> bytes;
  // The scan decoder's states kept in the pieces before the last one.
  std::vector<ScanState> states;

  ByteView view() const { return ByteView(bytes.data(), bytes.size()); }
  // Where the photo's byte `x`, in the last piece, lies in the source.
  uint64_t source_of(uint64_t x) const { return last_at + (x - last_from); }
};

// Where the last piece of `p` breaks, in photo positions: a cluster start in
// [lo, hi], where hi is at most the first cluster that cannot be scan data
// and the `fault` where decoding met damage. nullopt when the bytes read
// show no break.
std::optional<BreakRange> _find_break(const Partial& p, uint64_t fault,
                                      bool ask_libjpeg_if_whole,
                                      FragmentSource& source) {
  const ByteView head = p.view();
  uint64_t broke_at = 0;
  const std::optional<uint64_t> data = _scan_data_start(head, broke_at);
  if (!data) {
    // Inside the segments: the last segment whose marker was read right
    // ran over the boundary.
    if (broke_at >= head.size() || p.last_from > 0) return std::nullopt;
    return BreakRange{1, broke_at, false};
  }
  if (*data >= head.size()) return std::nullopt;
  // A photo whole within the bytes read has no break: its piece was
  // judged for other reasons. (The scan decoder tells so by itself.)
  if (ask_libjpeg_if_whole) {
    const PieceEnd whole = find_jpeg_end(head, 0, true);
    if (whole.found() && whole.whole &&
        jpeg_verdict(head.first(whole.end)) == CarveStatus::valid)
      return std::nullopt;
  }
  // The first cluster that cannot be scan data bounds the break from above;
  // libjpeg's first fault does too, later.
  uint64_t hi = std::min<uint64_t>(fault + 64, head.size());
  const uint64_t lo = std::max(*data, p.last_from + 1);
  const uint64_t step = source.cluster_size();
  for (uint64_t at =
           p.last_from +
           (std::max(lo, p.last_from) - p.last_from + step - 1) / step * step;
       at < hi; at += step) {
    const ByteView cluster =
        head.subspan(at, std::min<uint64_t>(step, head.size() - at));
    if (!_may_be_scan_data(cluster)) {
      hi = at;
      break;
    }
  }
  // Bytes that decode to the last one read show no break: the source or
  // the piece ends there.
  if (hi + 16 >= head.size() || hi < lo) return std::nullopt;
  return BreakRange{lo, hi, true};
}

// The boundaries to try, in photo positions, likeliest first: where
// another carved file begins, then the upper bound, then the cluster
// starts below it.
std::vector<uint64_t> _boundaries(const BreakRange& range, const Partial& p,
                                  FragmentSource& source) {
  std::vector<uint64_t> out;
  const uint64_t step = source.cluster_size();
  auto add = [&](uint64_t x) {
    if (x <= p.last_from || x < range.lo || x > range.hi) return;
    if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
  };
  if (auto other = source.file_start_in(p.source_of(range.lo) - 1,
                                        p.source_of(range.hi)))
    add(p.last_from + (*other - p.last_at));
  const uint64_t top = p.last_from + (range.hi - p.last_from) / step * step;
  for (uint64_t x = top;
       out.size() < MOST_BOUNDARIES && x > p.last_from && x >= range.lo;
       x -= step)
    add(x);
  return out;
}

// The free clusters in [from, to) that may hold a rest, in source order,
// each looked at once for all the boundaries of a break.
class RestCandidates {
 public:
  RestCandidates(FragmentSource& source, bool scan_data, uint64_t from,
                 uint64_t to)
      : source_(source), scan_data_(scan_data), next_(from), to_(to) {}

  /// The `i`-th candidate; nullopt past the end, or when a read failed
  /// (`failed` then set).
  std::optional<uint64_t> at(size_t i) {
    while (i >= found_.size() && next_ < to_ && next_ < source_.size() &&
           !failed) {
      const uint64_t c = next_;
      next_ += source_.cluster_size();
      if (!source_.is_free(c)) continue;
      if (scan_data_) {
        look_.clear();
        if (!source_.read(c, std::min(LOOK, source_.cluster_size()), look_)) {
          failed = true;
          break;
        }
        if (!_may_be_scan_data(ByteView(look_.data(), look_.size()))) continue;
      }
      found_.push_back(c);
    }
    if (i < found_.size()) return found_[i];
    return std::nullopt;
  }
  bool failed = false;

 private:
  FragmentSource& source_;
  const bool scan_data_;
  uint64_t next_;
  const uint64_t to_;
  std::vector<uint64_t> found_;
  std::vector<uint8_t> look_;
};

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

// The search for one photo's pieces, within one budget of probes.
class Search {
 public:
  Search(FragmentSource& source, ByteView head)
      : source_(source), scan_(read_jpeg_scan(head)) {}

  /// The photo's fragments, when its pieces after `p`'s last break are
  /// found; else nullopt, with `cut` set to where its first break lies when
  /// one was found.
  std::optional<std::vector<Fragment>> go_on(const Partial& p) {
    std::vector<ScanState> states;
    const std::optional<uint64_t> fault = decode(p, states);
    if (!fault) return std::nullopt;
    const std::optional<BreakRange> range =
        _find_break(p, *fault, !scan_, source_);
    if (!range) return std::nullopt;
    const std::vector<uint64_t> boundaries = _boundaries(*range, p, source_);
    if (boundaries.empty()) return std::nullopt;
    if (p.pieces.empty()) cut = boundaries.front();
    const uint64_t step = source_.cluster_size();
    const uint64_t lowest =
        *std::min_element(boundaries.begin(), boundaries.end());
    const uint64_t highest =
        *std::max_element(boundaries.begin(), boundaries.end());
    RestCandidates rests(source_, range->in_scan_data,
                         p.source_of(lowest) + step,
                         p.source_of(highest) + (MAX_GAP_CLUSTERS + 1) * step);
    const int most =
        !scan_ ? MOST_LIBJPEG_PROBES
        : p.pieces.empty()
            ? MOST_SCAN_PROBES
            : std::min(MOST_SCAN_PROBES, probes_ + PROBES_FOR_A_FURTHER_PIECE);
    for (uint64_t x : boundaries) {
      int stop_at = most;
      if (!scan_)
        stop_at = std::min(most, probes_ + (x == boundaries.front()
                                                ? PROBES_AT_FIRST_BOUNDARY
                                                : PROBES_AT_OTHER_BOUNDARIES));
      const uint64_t b = p.source_of(x);
      for (size_t i = 0; probes_ < stop_at && trials_ < MAX_TRIALS; ++i) {
        const std::optional<uint64_t> c = rests.at(i);
        if (!c || *c > b + MAX_GAP_CLUSTERS * step) break;
        if (*c <= b || decoded_through(*c)) continue;
        ++probes_;
        if (auto found = try_rest(p, states, x, *c)) return found;
        if (failed_) return std::nullopt;
      }
      if (rests.failed || probes_ >= most || trials_ >= MAX_TRIALS) break;
    }
    return std::nullopt;
  }

  std::optional<uint64_t> cut;

 private:
  // Decodes `p`'s bytes, keeping the scan decoder's states in `states`;
  // answers where the decoding met damage (its size when it met none).
  // nullopt when the scan decoder decoded the photo whole.
  std::optional<uint64_t> decode(const Partial& p,
                                 std::vector<ScanState>& states) {
    if (!scan_) return jpeg_read_before_fault(p.view());
    states = p.states;
    if (states.empty()) {
      ScanState first;
      first.pos = scan_->data_start;
      states.push_back(first);
    }
    ScanState s = states.back();
    const ScanAnswer a =
        decode_jpeg_scan(*scan_, s, p.view(), &states, STATE_EVERY);
    if (a.stop == ScanStop::ended) return std::nullopt;
    return a.stop == ScanStop::damaged ? a.at : p.bytes.size();
  }

  // A photo libjpeg must decode: its bytes before `x`, then the rest at
  // `c`, for a probe's length. Wrong when damage comes within half of it.
  bool probe_with_libjpeg(const Partial& p, uint64_t x, uint64_t c) {
    const uint64_t most = JPEG_KIND.row.entry.max_size;
    joined_.assign(p.bytes.begin(),
                   p.bytes.begin() + static_cast<ptrdiff_t>(x));
    if (!source_.read(c, std::min(PROBE, most - x), joined_)) {
      failed_ = true;
      return false;
    }
    const uint64_t clean =
        jpeg_read_before_fault(ByteView(joined_.data(), joined_.size()));
    return clean + PROBE / 2 >= joined_.size();
  }

  // The photo's bytes before `x`, then the source's from `c` on.
  std::optional<std::vector<Fragment>> try_rest(
      const Partial& p, const std::vector<ScanState>& states, uint64_t x,
      uint64_t c) {
    if (scan_) return decode_rest(p, states, x, c);
    if (!probe_with_libjpeg(p, x, c) || failed_) return std::nullopt;
    ++trials_;
    const uint64_t most = JPEG_KIND.row.entry.max_size;
    joined_.assign(p.bytes.begin(),
                   p.bytes.begin() + static_cast<ptrdiff_t>(x));
    const std::optional<uint64_t> end =
        _read_to_end(joined_, c, most - x, source_);
    std::vector<Fragment> pieces = p.pieces;
    pieces.push_back({p.last_at, x - p.last_from});
    if (end && *end > x &&
        jpeg_verdict(ByteView(joined_.data(), *end)) == CarveStatus::valid) {
      pieces.push_back({c, *end - x});
      return pieces;
    }
    // Decoded well past the join and broken again: a further piece.
    if (pieces.size() + 1 >= MOST_PIECES || trials_ >= MAX_TRIALS ||
        jpeg_read_before_fault(ByteView(joined_.data(), joined_.size())) <
            x + 2 * source_.cluster_size())
      return std::nullopt;
    Partial next{std::move(pieces), c, x, joined_, {}};
    return go_on(next);
  }

  // A baseline photo's rest at `c`, decoded from the last state kept before
  // the join in reads that grow from a probe's length: a wrong rest costs
  // the few kilobytes up to its damage, a right one is read once.
  std::optional<std::vector<Fragment>> decode_rest(
      const Partial& p, const std::vector<ScanState>& states, uint64_t x,
      uint64_t c) {
    const uint64_t step = source_.cluster_size();
    auto it = std::upper_bound(
        states.begin(), states.end(), x,
        [](uint64_t at, const ScanState& s) { return at < s.pos; });
    if (it == states.begin()) return std::nullopt;
    // The bytes from that state on, the state's position made 0; the
    // photo's bytes before it are joined back only for a further piece.
    ScanState s = *(it - 1);
    const uint64_t from = s.pos;
    s.pos = 0;
    const uint64_t most = JPEG_KIND.row.entry.max_size;
    window_.assign(p.bytes.begin() + static_cast<ptrdiff_t>(from),
                   p.bytes.begin() + static_cast<ptrdiff_t>(x));
    ScanAnswer a;
    for (uint64_t chunk = PROBE, read = 0;; chunk *= 2) {
      const uint64_t want = std::min(chunk, most - x - read);
      if (want == 0 || c + read >= source_.size()) break;
      if (!source_.read(c + read, want, window_)) {
        failed_ = true;
        return std::nullopt;
      }
      // A rest read past the probe counts as a trial: at most so many are
      // decoded at length.
      if (read > 0 && ++trials_ > MAX_TRIALS) return std::nullopt;
      read += want;
      a = decode_jpeg_scan(*scan_, s, ByteView(window_.data(), window_.size()));
      if (a.stop != ScanStop::out_of_bytes) break;
    }
    a.at += from;
    if (a.at > x + 2 * step) decoded_.push_back({c, c + (a.at - x)});
    std::vector<Fragment> pieces = p.pieces;
    pieces.push_back({p.last_at, x - p.last_from});
    if (a.stop == ScanStop::ended) {
      // Every MCU decoded and the end marker right behind: the engine's
      // check decodes the whole photo once more with libjpeg.
      const uint64_t end = a.at + 2;
      if (end <= x) return std::nullopt;
      pieces.push_back({c, end - x});
      return pieces;
    }
    // Decoded well past the join and broken again: a further piece. The
    // clusters it decoded through are that piece's, no other rest's.
    if (a.stop != ScanStop::damaged || a.at < x + 2 * step ||
        pieces.size() + 1 >= MOST_PIECES || trials_ >= MAX_TRIALS)
      return std::nullopt;
    ++trials_;
    Partial next{std::move(pieces),
                 c,
                 x,
                 {},
                 std::vector<ScanState>(states.begin(), it)};
    next.bytes.reserve(from + window_.size());
    next.bytes.assign(p.bytes.begin(),
                      p.bytes.begin() + static_cast<ptrdiff_t>(from));
    next.bytes.insert(next.bytes.end(), window_.begin(), window_.end());
    next.bytes.resize(
        std::min<uint64_t>(next.bytes.size(), a.at + READ_PAST_PIECE));
    return go_on(next);
  }

  // Whether a rest decoded in step through the cluster at `c`: it belongs
  // to that rest.
  bool decoded_through(uint64_t c) const {
    for (auto [from, to] : decoded_)
      if (c > from && c < to) return true;
    return false;
  }

  FragmentSource& source_;
  const std::optional<JpegScan> scan_;
  int probes_ = 0;
  int trials_ = 0;
  bool failed_ = false;
  // Where rests decoded in step for clusters, as source offsets [from, to).
  std::vector<std::pair<uint64_t, uint64_t>> decoded_;
  std::vector<uint8_t> joined_;
  std::vector<uint8_t> window_;
};

}  // namespace

Reassembly jpeg_reassemble(uint64_t start, uint64_t carved_length,
                           FragmentSource& source) {
  const uint64_t most = JPEG_KIND.row.entry.max_size;
  Partial first{{}, start, 0, {}, {}};
  if (!source.read(start, std::min(carved_length + READ_PAST_PIECE, most),
                   first.bytes) &&
      !source.read(start, std::min(carved_length, most), first.bytes))
    return Reassembly::no_break();
  Search search(source, first.view());
  if (auto fragments = search.go_on(first))
    return Reassembly::found(std::move(*fragments));
  if (search.cut) return Reassembly::broken_at(*search.cut);
  return Reassembly::no_break();
}

}  // namespace salvik
