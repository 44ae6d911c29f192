// Putting a fragmented ZIP archive back together by its own map.
//
// The end record and the central directory give every member's local
// header offset, sizes and CRC-32, in the archive's own coordinates. The
// end record found after the start places the archive's start `gap` bytes
// further than the carved start: the fragments after the first moved the
// archive's later bytes that far. Each member's header then lies at its
// offset plus a shift that grows, cluster by cluster, from 0 to the gap;
// a break lies between the last member found at one shift and the first
// found at the next, on a cluster boundary, and is placed where the member
// read across it decompresses to its CRC-32 and sizes.
//
// What an assembly proves before it is answered: every member's local
// header is where the directory says and names that member with its CRC
// and sizes, every stored or deflated member's data (the ones read across
// a junction among them) gives its CRC-32 and size, and the directory lies
// where the end record says. The engine then reads the whole with libzip.
// What it cannot tell: a member of another method or encrypted is left to
// libzip, which fails it; a directory or end record split by a break, a
// piece holding no member header between two breaks, and ZIP64 archives
// are not put back together. Two archives whose members before the break
// are the same bytes cannot be told apart at the break: the nearer rest
// whose map and CRCs hold is taken.
//
// Cost: the end records are searched from the start up to the kind's
// longest piece (or the source's end) in 64 KiB reads, once per corrupted
// piece; each member costs one or two header reads. A break inside a
// member's data is placed in one pass over each side of it (stored: running
// CRC-32s; deflated: inflate states kept at the cluster starts before
// inflating fails), then read once across; a break in a header is placed
// by reading the member across each candidate (at most MAX_TRIALS). Every
// member is read once more over the assembly before it is answered. When
// several breaks inside a member's data give its CRC-32 (the bytes either
// side of them the same), the archive is cut at the lowest.
#include <algorithm>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/zip/zip.h"
#include "finders/zip/zip_layout.h"
#include "finders/zip/zip_records.h"

namespace salvik {
namespace {

using namespace zip_layout;
using namespace zip_records;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t SEARCH_CHUNK = 65536;
// Past this a directory is not read: 16 MiB holds some 200000 entries.
constexpr uint64_t LONGEST_DIRECTORY = 16 * MiB;
// End records of other archives (stored inside, or decoys) tried at most.
constexpr int MOST_DIRECTORIES = 8;
// Headers read at shifts between two known ones, for a third piece.
constexpr int MOST_PROBES = 1024;
// Break positions listed for one junction, nearest the failure first.
constexpr size_t MOST_CANDIDATES = 4096;

ByteView view(const Bytes& b) { return {b.data(), b.size()}; }

enum class Outcome { assembled, failed, contiguous, unreadable, ambiguous };

struct Budget {
  int trials = MAX_TRIALS;
  int probes = MOST_PROBES;
};

// The directory whose end record lies at source offset `at` (`record` its
// 22 bytes), when it places an archive at `start` plus a whole number of
// clusters and lists a first member at offset 0 whose header is at `start`.
std::optional<Directory> directory_at(FragmentSource& source, uint64_t start,
                                      uint64_t at, ByteView record,
                                      bool& unreadable) {
  const uint64_t count = *le16(record, 10);
  const uint64_t size = *le32(record, 12);
  const uint64_t offset = *le32(record, 16);
  if (*le16(record, 4) != 0 || *le16(record, 6) != 0 ||
      *le16(record, 8) != count || count == 0 || size > LONGEST_DIRECTORY ||
      size + offset > at - start)
    return std::nullopt;
  const uint64_t gap = at - size - offset - start;
  if (gap % source.cluster_size() != 0) return std::nullopt;
  const uint64_t length = offset + size + END_RECORD_SIZE + *le16(record, 20);
  if (start + gap + length > source.size()) return std::nullopt;
  Bytes bytes;
  if (!source.read(at - size, size, bytes)) {
    unreadable = true;
    return std::nullopt;
  }
  auto entries = parse_directory(bytes, count);
  if (!entries || entries->front().offset != 0 ||
      entries->back().offset >= offset)
    return std::nullopt;
  Placed placed(source, start, {{0, 0}});
  uint64_t header_length = 0;
  const Verdict first =
      header_matches(placed, 0, entries->front(), header_length);
  if (first == Verdict::unreadable) unreadable = true;
  if (first != Verdict::right) return std::nullopt;
  return Directory{gap, offset, length, std::move(*entries)};
}

// One member (or, last, the directory) and the shift it was found at.
struct Item {
  uint64_t offset = 0;
  const Entry* entry = nullptr;  // null for the directory
  std::optional<uint64_t> shift;
  // Its header is found both at the shift before and at the last piece's,
  // as when another copy of the archive lies right after the break: the
  // break is then placed by reading the member across it.
  bool either = false;
  uint64_t name_end = 0;  // file offset after its header's name
};

// The shift at which `item`'s header lies: the one before (`from`) or the
// last piece's (`gap`), else one between on a free cluster.
Outcome find_shift(FragmentSource& source, uint64_t start, uint64_t from,
                   uint64_t gap, Item& item, Budget& budget) {
  const uint64_t cluster = source.cluster_size();
  auto probe = [&](uint64_t shift) {
    Placed placed(source, start, {{0, shift}});
    uint64_t header_length = 0;
    return header_matches(placed, item.offset, *item.entry, header_length);
  };
  item.name_end = item.offset + LOCAL_HEADER_SIZE + item.entry->name.size();
  const Verdict before = probe(from);
  const Verdict last = from == gap ? before : probe(gap);
  if (before == Verdict::unreadable || last == Verdict::unreadable)
    return Outcome::unreadable;
  if (before == Verdict::right && last == Verdict::right && from != gap) {
    item.either = true;
    return Outcome::assembled;
  }
  if (before == Verdict::right) item.shift = from;
  if (last == Verdict::right) item.shift = gap;
  if (item.shift) return Outcome::assembled;
  for (uint64_t shift = from + cluster; shift < gap && budget.probes > 0;
       shift += cluster) {
    const uint64_t at = start + item.offset + shift;
    if (!source.is_free(cluster_at_or_before(source, at))) continue;
    --budget.probes;
    const Verdict v = probe(shift);
    if (v == Verdict::unreadable) return Outcome::unreadable;
    if (v == Verdict::right) {
      item.shift = shift;
      return Outcome::assembled;
    }
  }
  return Outcome::failed;
}

// The file offsets in [low, high] where a break from `before` to `after`
// may lie: on a cluster start, the later piece starting on a free cluster.
// Those where another carved file begins come first, then those whose
// cluster another file holds, then the rest from `high` down: inflating
// fails a little after a break, and `high` is where it failed.
std::vector<uint64_t> break_candidates(const FragmentSource& source,
                                       uint64_t start, uint64_t before,
                                       uint64_t after, uint64_t low,
                                       uint64_t high) {
  const uint64_t cluster = source.cluster_size();
  const uint64_t base = start + before;
  std::vector<uint64_t> starts, held, rest;
  if (high < low) return {};
  uint64_t c = cluster_at_or_before(source, base + high);
  for (; c >= base + low && rest.size() + held.size() < MOST_CANDIDATES;
       c -= cluster) {
    const uint64_t x = c - base;
    if (source.is_free(start + after + x))
      (source.is_free(c) ? rest : held).push_back(x);
    if (c < cluster) break;
  }
  for (uint64_t from = base + low - 1; starts.size() < MAX_TRIALS;) {
    const auto f = source.file_start_in(from, base + high);
    if (!f) break;
    if (source.is_free(start + after + (*f - base)))
      starts.push_back(*f - base);
    from = *f;
  }
  std::reverse(held.begin(), held.end());
  std::vector<uint64_t> all = starts;
  for (const auto* list : {&held, &rest})
    for (uint64_t x : *list)
      if (std::find(starts.begin(), starts.end(), x) == starts.end())
        all.push_back(x);
  return all;
}

// The file offsets in [low, high), ascending, where a break from `before`
// to `after` may lie inside one member's data: on a cluster start, the
// later piece starting on a free cluster.
std::vector<uint64_t> breaks_within(const FragmentSource& source,
                                    uint64_t start, uint64_t before,
                                    uint64_t after, uint64_t low,
                                    uint64_t high) {
  const uint64_t base = start + before;
  std::vector<uint64_t> breaks;
  for (uint64_t c = cluster_at_or_after(source, base + low); c < base + high;
       c += source.cluster_size())
    if (source.is_free(start + after + (c - base))) breaks.push_back(c - base);
  return breaks;
}

// Places the break between `items[a]` and `items[b]`, the first item found
// at a greater shift, and appends it to `spans`. The members from `a` on
// are read at the shift before until one is not right: the break lies in
// that one's record (or just before its header), and those after it lie at
// the shift after whatever the break. A break inside its data is placed
// by member_break in one pass; one in its header or data descriptor by
// reading the record across each candidate. Answers ambiguous, with the
// length of the archive's start known right in `right`, when several
// breaks inside the data give the member's CRC-32.
Outcome place_break(FragmentSource& source, uint64_t start,
                    const std::vector<Item>& items, size_t a, size_t b,
                    std::vector<Span>& spans, std::vector<bool>& checked,
                    Budget& budget, uint64_t& right) {
  const uint64_t before = *items[a].shift;
  const uint64_t after = *items[b].shift;
  uint64_t low = items[a].name_end;
  uint64_t high = items[b].offset;
  Placed placed(source, start, spans);
  size_t m = a;
  uint64_t data_at = 0;  // of member m, when its data is what is wrong
  for (; m < b; ++m) {
    uint64_t header_length = 0;
    const Verdict h =
        header_matches(placed, items[m].offset, *items[m].entry, header_length);
    if (h == Verdict::unreadable) return Outcome::unreadable;
    if (h != Verdict::right) {
      high = std::min(high, items[m].name_end);
      break;
    }
    const RecordCheck r = check_record(placed, items[m].offset, items[m].entry);
    if (r.verdict == Verdict::unreadable) return Outcome::unreadable;
    if (r.verdict == Verdict::unknown) return Outcome::failed;
    if (r.verdict == Verdict::right) {
      low = std::max(low, r.end);
      continue;
    }
    high = std::min(high, r.wrong_by);
    if (r.verdict == Verdict::wrong) data_at = items[m].offset + header_length;
    break;
  }
  if (m + 1 < b) {
    std::vector<Span> later = spans;
    later.push_back({items[m + 1].offset, after});
    Placed placed_later(source, start, later);
    for (size_t k = m + 1; k < b; ++k) {
      const Verdict v =
          check_record(placed_later, items[k].offset, items[k].entry).verdict;
      if (v == Verdict::unreadable) return Outcome::unreadable;
      if (v != Verdict::right) return Outcome::failed;
    }
  }
  auto accept = [&](std::vector<Span> trial) {
    for (size_t k = a; k < b; ++k) checked[k] = true;
    spans = std::move(trial);
    return Outcome::assembled;
  };
  if (data_at != 0) {
    const uint64_t data_end = data_at + items[m].entry->compressed;
    if (budget.trials <= 1) return Outcome::failed;
    budget.trials -= 2;  // the pass over the candidates, and the one read
    Placed rest(source, start, {{0, after}});
    const MemberBreak found =
        member_break(placed, rest, data_at, *items[m].entry,
                     breaks_within(source, start, before, after, low,
                                   std::min(high + 1, data_end)));
    if (found.verdict == Verdict::unreadable) return Outcome::unreadable;
    if (found.verdict == Verdict::unknown) {
      right = spans.size() > 1 ? spans[1].from : found.at;
      return Outcome::ambiguous;
    }
    if (found.verdict == Verdict::right) {
      std::vector<Span> trial = spans;
      trial.push_back({found.at, after});
      Placed joined(source, start, trial);
      const Verdict v =
          check_record(joined, items[m].offset, items[m].entry).verdict;
      if (v == Verdict::unreadable) return Outcome::unreadable;
      return v == Verdict::right ? accept(std::move(trial)) : Outcome::failed;
    }
    low = std::max(low, data_end);  // a break in its data descriptor
  }
  for (uint64_t x : break_candidates(source, start, before, after, low, high)) {
    if (budget.trials <= 0) return Outcome::failed;
    --budget.trials;
    std::vector<Span> trial = spans;
    trial.push_back({x, after});
    if (m == b) return accept(std::move(trial));  // no member across it
    Placed joined(source, start, trial);
    const Verdict v =
        check_record(joined, items[m].offset, items[m].entry).verdict;
    if (v == Verdict::unreadable) return Outcome::unreadable;
    if (v == Verdict::right) return accept(std::move(trial));
  }
  return Outcome::failed;
}

// Puts the archive that `dir` maps back together from `start`; contiguous
// when the map places it whole where it is.
Outcome assemble(FragmentSource& source, uint64_t start, const Directory& dir,
                 Budget& budget, std::vector<Fragment>& fragments,
                 uint64_t& right) {
  if (dir.gap == 0) return Outcome::contiguous;
  std::vector<Item> items;
  uint64_t shift = 0;
  for (const Entry& e : dir.entries) {
    Item item{e.offset, &e, std::nullopt, false, 0};
    const Outcome o = find_shift(source, start, shift, dir.gap, item, budget);
    if (o == Outcome::unreadable) return o;
    if (item.shift) shift = *item.shift;
    items.push_back(item);
  }
  // The first member's header was found at the start (directory_at).
  items.front().shift = 0;
  items.front().either = false;
  items.push_back({dir.directory_offset, nullptr, dir.gap, false, 0});
  std::vector<Span> spans = {{0, 0}};
  std::vector<bool> checked(items.size(), false);
  size_t last = 0;  // the last item found; the first member is at 0
  for (size_t i = 1; i < items.size(); ++i) {
    if (!items[i].shift) continue;
    if (*items[i].shift > *items[last].shift) {
      const Outcome o = place_break(source, start, items, last, i, spans,
                                    checked, budget, right);
      if (o != Outcome::assembled) return o;
    } else {
      for (size_t m = last + 1; m < i; ++m)
        if (!items[m].either) return Outcome::failed;  // a header missing
    }
    last = i;
  }
  // Every member read through the assembly, not only those at a junction,
  // so that another archive's map whose members happen to line up at the
  // junction is turned down here and the next end record is tried.
  Placed placed(source, start, spans);
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (checked[i]) continue;
    const Verdict v =
        check_record(placed, items[i].offset, items[i].entry).verdict;
    if (v == Verdict::unreadable) return Outcome::unreadable;
    if (v != Verdict::right && v != Verdict::unknown) return Outcome::failed;
  }
  fragments.clear();
  for (size_t j = 0; j < spans.size(); ++j) {
    const uint64_t end = j + 1 < spans.size() ? spans[j + 1].from : dir.length;
    fragments.push_back(
        {start + spans[j].from + spans[j].shift, end - spans[j].from});
  }
  return Outcome::assembled;
}

// How much of the archive at `start` its local records show right, read
// one after the other with no map: a break after the last right record
// once the next is wrong (the directory in place after whole members among
// them: the break lies in it or after it), none when the source ends in a
// record or one cannot be checked.
Reassembly right_prefix(FragmentSource& source, uint64_t start,
                        uint64_t limit) {
  Placed placed(source, start, {{0, 0}});
  uint64_t x = 0;
  while (start + x < limit) {
    const RecordCheck r = check_record(placed, x, nullptr);
    if (r.verdict == Verdict::right) {
      x = r.end;
      continue;
    }
    if (r.verdict != Verdict::wrong || x == 0) return Reassembly::no_break();
    return Reassembly::broken_at(x);
  }
  return Reassembly::no_break();
}

}  // namespace

Reassembly zip_reassemble(uint64_t start, uint64_t carved_length,
                          FragmentSource& source) {
  // The main pass ended the piece at the first end record after the header,
  // or cut it short; the archive's own record lies at most a gap further.
  const uint64_t reach =
      std::min(ZIP_KIND.row.entry.max_size,
               carved_length + MAX_GAP_CLUSTERS * source.cluster_size());
  uint64_t limit = std::min(source.size(), start + reach);
  Budget budget;
  int directories = 0;
  bool in_place = false;  // an end record placed the archive at `start`
  // End records in source order, read a chunk at a time with enough
  // overlap that a record across two chunks is whole in the later one.
  for (uint64_t at = start; at < limit;) {
    Bytes chunk;
    if (!source.read(at, SEARCH_CHUNK + END_RECORD_SIZE - 1, chunk))
      return Reassembly::no_break();
    for (uint64_t p = 0; p + END_RECORD_SIZE <= chunk.size(); ++p) {
      if (chunk[p] != 'P' || !holds_at(view(chunk), p, "PK\x05\x06")) continue;
      if (p >= SEARCH_CHUNK) break;  // the next chunk has it
      bool unreadable = false;
      const auto dir =
          directory_at(source, start, at + p,
                       view(chunk).subspan(p, END_RECORD_SIZE), unreadable);
      if (unreadable) return Reassembly::no_break();
      if (!dir) continue;
      std::vector<Fragment> fragments;
      uint64_t right = 0;
      switch (assemble(source, start, *dir, budget, fragments, right)) {
        case Outcome::assembled:
          return Reassembly::found(std::move(fragments));
        case Outcome::ambiguous:
          return Reassembly::broken_at(right);
        case Outcome::unreadable:
          return Reassembly::no_break();
        case Outcome::contiguous:
          // Damaged in place, or another archive's rest right after the
          // break lines up with this one's map: the true rest, if any, lies
          // at most a gap further.
          in_place = true;
          limit = std::min(limit, at + p + END_RECORD_SIZE +
                                      MAX_GAP_CLUSTERS * source.cluster_size());
          break;
        case Outcome::failed:
          break;
      }
      if (++directories >= MOST_DIRECTORIES || budget.trials <= 0) break;
    }
    if (directories >= MOST_DIRECTORIES || budget.trials <= 0) break;
    if (chunk.size() < SEARCH_CHUNK + END_RECORD_SIZE - 1)
      break;  // source ended
    at += SEARCH_CHUNK;
  }
  // An archive in place shows damage, not where it broke.
  return in_place ? Reassembly::no_break() : right_prefix(source, start, limit);
}

}  // namespace salvik
