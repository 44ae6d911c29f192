// Finding where a break lies inside one member's data in one pass, rather
// than reading the whole member again at each cluster start: a member of a
// photo or a video spans hundreds of clusters, any of which may be the
// break. zlib gives both what stored data needs (CRC-32s joined by
// crc32_combine) and what deflated data needs (inflate states copied with
// inflateCopy and resumed over another stretch).
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "finders/common/crc32.h"
#include "finders/zip/zip_layout.h"
#include "finders/zip/zip_records.h"

namespace salvik::zip_records {
namespace {

using namespace zip_layout;

using Bytes = std::vector<uint8_t>;

constexpr uint64_t CHUNK = 65536;
// The first read of a candidate's rest: wrong rests fail to inflate within
// a few hundred bytes, so a cluster's worth decides most of them.
constexpr uint64_t FIRST_STEP = 4096;
// Inflate states kept, each with its 32 KiB window: some 2.5 MiB in all.
constexpr size_t MOST_KEPT = 64;
// Earlier stretches of MOST_KEPT breaks tried when the last is wrong.
constexpr size_t MOST_WINDOWS = 8;

// The CRC-32 of B, from that of A and of A followed by B.
uLong crc_of_tail(uLong whole, uLong head, uint64_t tail_length) {
  return whole ^ crc32_combine(head, 0, static_cast<z_off_t>(tail_length));
}

// The candidates' data for a stored member: the CRC-32 of the first
// piece's bytes up to each break (one pass over `first`), of the rest's
// bytes from each break to the end (one pass over `rest`, whose running
// CRCs give each tail), joined.
MemberBreak stored_break(Placed& first, Placed& rest, uint64_t d,
                         const Entry& entry,
                         const std::vector<uint64_t>& breaks) {
  const uint64_t e = d + entry.compressed;
  auto from = [&](size_t i) { return std::max(breaks[i], d); };
  const size_t n = breaks.size();
  std::vector<uint32_t> head(n), running(n);
  size_t held = 0;  // candidates whose first part the source holds
  uint32_t crc = 0;
  for (uint64_t pos = d;;) {
    while (held < n && from(held) == pos) head[held++] = crc;
    if (held == n) break;
    const uint64_t stop = std::min(from(held), pos + CHUNK);
    Bytes b;
    if (!first.read(pos, stop - pos, b)) return {Verdict::unreadable};
    crc = crc32_more(crc, b.data(), b.size());
    if (b.size() < stop - pos) break;  // the source ended
    pos = stop;
  }
  crc = 0;
  size_t i = 0;
  for (uint64_t pos = from(0);;) {
    while (i < n && from(i) == pos) running[i++] = crc;
    if (pos == e) break;
    const uint64_t stop = std::min({e, pos + CHUNK, i < n ? from(i) : e});
    Bytes b;
    if (!rest.read(pos, stop - pos, b)) return {Verdict::unreadable};
    if (b.size() < stop - pos) return {Verdict::wrong};  // no rest is whole
    crc = crc32_more(crc, b.data(), b.size());
    pos = stop;
  }
  MemberBreak answer{Verdict::wrong, 0};
  for (size_t k = 0; k < held; ++k) {
    const uint64_t tail = e - from(k);
    const uLong whole =
        crc32_combine(head[k], crc_of_tail(crc, running[k], tail),
                      static_cast<z_off_t>(tail));
    if (whole != entry.crc) continue;
    if (answer.verdict == Verdict::right) return {Verdict::unknown, answer.at};
    answer = {Verdict::right, breaks[k]};
  }
  return answer;
}

// An inflate stream over a member's data and the CRC-32 of what it gave.
// Held by pointer: zlib's state points back at its stream.
struct Inflater {
  z_stream z{};
  uint32_t crc = 0;
  uint64_t pos = 0;    // file offset of the next byte to feed
  uint64_t at = 0;     // the break it was kept for
  bool ready = false;  // z holds a state to end
  bool ended = false;  // the stream's last block ended

  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }

  /// Feeds `b` whole, or up to the stream's end or an error; false on an
  /// error. Moves `pos` past the bytes taken.
  bool feed(const Bytes& b, Bytes& out) {
    z.next_in = const_cast<uint8_t*>(b.data());
    z.avail_in = static_cast<uInt>(b.size());
    const uLong before = z.total_in;
    int rc = Z_OK;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      crc = crc32_more(crc, out.data(), out.size() - z.avail_out);
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    pos += z.total_in - before;
    ended = rc == Z_STREAM_END;
    return rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR;
  }
};

std::unique_ptr<Inflater> copy_of(Inflater& from, uint64_t at) {
  auto copy = std::make_unique<Inflater>();
  if (inflateCopy(&copy->z, &from.z) != Z_OK) return nullptr;
  copy->ready = true;
  copy->crc = from.crc;
  copy->pos = from.pos;
  copy->at = at;
  return copy;
}

// Inflates `s` on over `rest` up to the data's end `e`: right when the
// stream ends there with the member's size and CRC-32.
Verdict run_rest(Inflater& s, Placed& rest, uint64_t e, const Entry& entry,
                 Bytes& out) {
  for (uint64_t step = FIRST_STEP; s.pos < e && !s.ended;
       step = std::min(CHUNK, 2 * step)) {
    const uint64_t want = std::min(step, e - s.pos);
    Bytes b;
    if (!rest.read(s.pos, want, b)) return Verdict::unreadable;
    if (b.empty() || !s.feed(b, out)) return Verdict::wrong;
  }
  return s.ended && s.pos == e && s.z.total_out == entry.size &&
                 s.crc == entry.crc
             ? Verdict::right
             : Verdict::wrong;
}

using States = std::deque<std::unique_ptr<Inflater>>;

// Inflates `s` on over `first`, at most up to the data's end `e`, keeping
// a copy of it at each of the breaks [i, to) it reaches (as `keep` says)
// and stopping after the last or where inflating fails or stops. False
// when the source fails a read or memory runs out.
template <typename Keep>
bool inflate_keeping(Inflater& s, Placed& first, uint64_t d, uint64_t e,
                     const std::vector<uint64_t>& breaks, size_t i, size_t to,
                     Bytes& out, Keep keep) {
  for (;;) {
    for (; i < to && std::max(breaks[i], d) == s.pos; ++i) {
      auto copy = copy_of(s, breaks[i]);
      if (!copy) return false;
      keep(i, std::move(copy));
    }
    if (s.pos >= e || i == to) return true;
    const uint64_t stop = std::min({e, s.pos + CHUNK, std::max(breaks[i], d)});
    Bytes b;
    if (!first.read(s.pos, stop - s.pos, b)) return false;
    if (b.empty() || !s.feed(b, out) || s.ended) return true;
    if (s.pos < stop) return true;  // the source ended
  }
}

// Which of `states` inflate on over `rest` to the member's data, nearest
// the end first.
MemberBreak try_states(States& states, Placed& rest, uint64_t e,
                       const Entry& entry, Bytes& out) {
  MemberBreak answer{Verdict::wrong, 0};
  for (auto it = states.rbegin(); it != states.rend(); ++it) {
    const Verdict v = run_rest(**it, rest, e, entry, out);
    if (v == Verdict::unreadable) return {v};
    if (v != Verdict::right) continue;
    answer = answer.verdict == Verdict::wrong
                 ? MemberBreak{Verdict::right, (*it)->at}
                 : MemberBreak{Verdict::unknown, (*it)->at};  // lower
  }
  return answer;
}

// The candidates' data for a deflated member: `first` is inflated as far
// as it goes (the break lies before where it fails or stops), the state at
// each of the last MOST_KEPT breaks before kept and each inflated on over
// `rest`, nearest the failure first. Foreign bytes such as zeros may
// inflate for a while before failing: when none of those is right, the
// MOST_KEPT breaks before them are tried, inflated again from a state kept
// at every MOST_KEPT-th break, up to MOST_WINDOWS times.
MemberBreak deflated_break(Placed& first, Placed& rest, uint64_t d,
                           const Entry& entry,
                           const std::vector<uint64_t>& breaks) {
  const uint64_t e = d + entry.compressed;
  Bytes out(CHUNK);
  Inflater main;
  if (inflateInit2(&main.z, -MAX_WBITS) != Z_OK) return {Verdict::wrong};
  main.ready = true;
  main.pos = d;
  States kept;
  std::deque<std::pair<size_t, std::unique_ptr<Inflater>>> checkpoints;
  size_t lowest = 0;  // the index of kept's first state
  auto keep = [&](size_t i, std::unique_ptr<Inflater> copy) {
    if (i % MOST_KEPT == 0) {
      auto again = copy_of(*copy, copy->at);
      if (again) checkpoints.emplace_back(i, std::move(again));
      if (checkpoints.size() > MOST_WINDOWS) checkpoints.pop_front();
    }
    if (kept.empty()) lowest = i;
    kept.push_back(std::move(copy));
    if (kept.size() > MOST_KEPT) {
      kept.pop_front();
      ++lowest;
    }
  };
  if (!inflate_keeping(main, first, d, e, breaks, 0, breaks.size(), out, keep))
    return {Verdict::unreadable};
  MemberBreak answer = try_states(kept, rest, e, entry, out);
  while (answer.verdict == Verdict::wrong && !checkpoints.empty()) {
    auto [from, state] = std::move(checkpoints.back());
    checkpoints.pop_back();
    if (from >= lowest) continue;
    const size_t to = lowest;
    kept.clear();
    lowest = from;
    if (!inflate_keeping(*state, first, d, e, breaks, from, to, out,
                         [&](size_t, std::unique_ptr<Inflater> copy) {
                           kept.push_back(std::move(copy));
                         }))
      return {Verdict::unreadable};
    answer = try_states(kept, rest, e, entry, out);
  }
  return answer;
}

}  // namespace

MemberBreak member_break(Placed& first, Placed& rest, uint64_t data_at,
                         const Entry& entry,
                         const std::vector<uint64_t>& breaks) {
  if (breaks.empty() || entry.compressed == 0) return {Verdict::wrong};
  return entry.method == STORED
             ? stored_break(first, rest, data_at, entry, breaks)
             : deflated_break(first, rest, data_at, entry, breaks);
}

}  // namespace salvik::zip_records
