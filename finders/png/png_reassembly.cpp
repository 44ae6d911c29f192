// PNG reassembly: the chunk walk finds the chunk that holds the break; the
// search below tries the free clusters after it as the chunk's rest.
//
// A break at cluster start b inside the chunk and a rest at cluster c join
// the chunk's bytes [at, b) with the source's from c on: the bytes of file
// offset x >= b sit at source offset x + (c - b). Three tests, cheapest
// first, decide a pair (b, c):
//   1. the CRC field the joined chunk's length places, and the next
//      chunk's length and type behind it, which must look like a chunk's
//      (twelve bytes read, kept by c - b, which many pairs share);
//   2. the CRC over the joined type and data: the CRC of [at + 4, b), kept
//      by the walk at every cluster start, combined (crc32_combine) with
//      the CRC of the source's bytes from c, so that one pass from c tests
//      every b that passed the first test;
//   3. the walk over the whole joined file, which checks every later CRC,
//      inflates the image data and looks for a further break.
#include <zlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "finders/common/crc32.h"
#include "finders/png/png.h"
#include "finders/png/png_chain_walk.h"

namespace salvik {
namespace {

using png::be32_at;
using png::BLOCK;
using png::BrokenChunk;
using png::ChainWalk;
using png::is_letter;
using png::MAX_CHUNK_LENGTH;
using png::WalkEnd;

// The most pieces one PNG is put back together from.
constexpr size_t MAX_PIECES = 4;
// The most cluster starts inside a failed chunk tried as its break.
constexpr size_t MAX_BOUNDARIES = 1024;

bool is_end(const uint8_t* type) { return std::equal(type, type + 4, "IEND"); }

// The chunk types a PNG holds: the registered ones, APNG's, and those that
// common encoders add. A rest is only tried where one of them follows the
// joined chunk, which random bytes match about once in 10^8 tries; a file
// whose broken chunk is followed by a type of its own is not put together.
constexpr std::string_view KNOWN_TYPES[] = {
    "IHDR", "PLTE", "IDAT", "IEND", "tRNS", "cHRM", "gAMA", "iCCP",
    "sBIT", "sRGB", "cICP", "mDCV", "cLLI", "tEXt", "zTXt", "iTXt",
    "bKGD", "hIST", "pHYs", "sPLT", "eXIf", "tIME", "acTL", "fcTL",
    "fdAT", "oFFs", "pCAL", "sCAL", "gIFg", "gIFx", "gIFt", "sTER",
    "dSIG", "fRAc", "vpAg", "caNv", "orNT", "iDOT", "CgBI", "prVW",
    "mkBF", "mkTS", "mkBS", "mkBT", "npTc", "npLb", "npOl"};

// The 8 bytes at `p` (`n` of them there) open a chunk of a known type.
// They may lie past the next cluster start, in a further piece; a break
// right there is rare enough to let such a file go unassembled, and asking
// all 8 keeps chance passes out.
bool may_open_chunk(const uint8_t* p, uint64_t n) {
  if (n < 8 || p[0] >= 0x80) return false;
  const std::string_view type(reinterpret_cast<const char*>(p + 4), 4);
  return std::find(std::begin(KNOWN_TYPES), std::end(KNOWN_TYPES), type) !=
         std::end(KNOWN_TYPES);
}

// The cluster starts (file offsets) where the failed chunk's bytes may stop
// being the file's, the likeliest first: at or before where its image data
// stopped inflating, and at or before the first cluster in it where another
// carved file begins, which is where a first piece usually meets the next
// file on the disk.
std::vector<uint64_t> boundaries(const ChainWalk& walk,
                                 const FragmentSource& source) {
  const BrokenChunk& k = walk.broken();
  if (k.extent_end <= k.at) return {};
  uint64_t upper = k.extent_end - 1;
  if (k.bad_data_at) upper = std::min(upper, *k.bad_data_at);
  const uint64_t lo = walk.to_source(k.at);
  uint64_t top = walk.to_source(upper);
  if (auto other = source.file_start_in(lo - 1, top)) top = *other;
  const uint64_t piece = walk.to_source(walk.last_piece_start());
  const uint64_t size = source.cluster_size();
  std::vector<uint64_t> found;
  for (uint64_t x = cluster_at_or_before(source, top);
       x <= top && x >= lo && x > piece && found.size() < MAX_BOUNDARIES;
       x -= size) {
    found.push_back(k.at + (x - lo));
    if (x < size) break;
  }
  return found;
}

class Search {
 public:
  explicit Search(FragmentSource& source) : source_(source) {}

  /// Tries the free clusters after the failed chunk of `walk` as its rest;
  /// the file's fragments when a whole PNG comes of it.
  std::optional<std::vector<Fragment>> go_on(const ChainWalk& walk);

 private:
  std::optional<std::vector<Fragment>> attempt(const ChainWalk& walk,
                                               uint64_t b, uint64_t c);
  std::optional<uint32_t> tail_crc(const BrokenChunk& k, uint64_t shift);
  std::vector<uint64_t> crcs_hold(const BrokenChunk& k, uint64_t c,
                                  std::vector<uint64_t> group,
                                  const std::map<uint64_t, uint32_t>& tails);
  bool joins_at_edge(const BrokenChunk& k, uint64_t b, uint64_t c);
  bool source_crc(uint64_t from, uint64_t n, uint32_t& crc);
  bool spend() { return trials_-- > 0; }
  bool done() const { return gave_up_ || trials_ <= 0; }

  FragmentSource& source_;
  int trials_ = MAX_TRIALS;
  bool gave_up_ = false;
};

std::optional<std::vector<Fragment>> Search::attempt(const ChainWalk& walk,
                                                     uint64_t b, uint64_t c) {
  if (!spend()) return std::nullopt;
  ChainWalk joined = walk;
  joined.join(b, c);
  switch (joined.walk()) {
    case WalkEnd::whole:
      return joined.fragments();
    case WalkEnd::broken:
      if (joined.piece_count() < MAX_PIECES) return go_on(joined);
      return std::nullopt;
    case WalkEnd::unreadable:
      gave_up_ = true;
      return std::nullopt;
    case WalkEnd::damaged:
      return std::nullopt;
  }
  return std::nullopt;
}

// Test 1 for a break inside the chunk's data: the CRC field at the chunk's
// end, seen from a rest `shift` bytes further on, when a chunk may follow.
std::optional<uint32_t> Search::tail_crc(const BrokenChunk& k, uint64_t shift) {
  const uint64_t q = k.crc_end() + shift;
  std::vector<uint8_t> t;
  if (!source_.read(q, 12, t)) {
    gave_up_ = true;
    return std::nullopt;
  }
  if (t.size() < 4) return std::nullopt;
  if (!is_end(k.head + 4) && !may_open_chunk(t.data() + 4, t.size() - 4))
    return std::nullopt;
  return be32_at(t.data());
}

bool Search::source_crc(uint64_t from, uint64_t n, uint32_t& crc) {
  std::vector<uint8_t> buf;
  for (uint64_t done = 0; done < n;) {
    buf.clear();
    const uint64_t step = std::min(BLOCK, n - done);
    if (!source_.read(from + done, step, buf)) {
      gave_up_ = true;
      return false;
    }
    crc = crc32_more(crc, buf.data(), buf.size());
    if (buf.size() < step) return false;  // the source ends first
    done += step;
  }
  return true;
}

// Test 2, for every b of `group` against one rest at c: one pass over the
// source from c, combining its running CRC with each b's prefix CRC.
std::vector<uint64_t> Search::crcs_hold(
    const BrokenChunk& k, uint64_t c, std::vector<uint64_t> group,
    const std::map<uint64_t, uint32_t>& tails) {
  std::vector<uint64_t> by_reach = group;  // the nearest CRC field first
  std::sort(by_reach.begin(), by_reach.end(), std::greater<>());
  std::vector<uint64_t> held;
  uint32_t run = 0;
  uint64_t read = 0;
  for (uint64_t b : by_reach) {
    const uint64_t reach = k.crc_end() - b;
    if (!source_crc(c + read, reach - read, run)) break;
    read = reach;
    const auto prefix = std::lower_bound(k.crc_at.begin(), k.crc_at.end(),
                                         std::pair<uint64_t, uint32_t>{b, 0});
    if (prefix == k.crc_at.end() || prefix->first != b) continue;
    const uLong joined =
        crc32_combine(prefix->second, run, static_cast<z_off_t>(reach));
    if (joined == tails.at(c - b)) held.push_back(b);
  }
  // Back in the order of likelihood.
  std::vector<uint64_t> ordered;
  for (uint64_t b : group)
    if (std::find(held.begin(), held.end(), b) != held.end())
      ordered.push_back(b);
  return ordered;
}

// Tests 1 and 2 for a break inside the chunk's length and type, where the
// rest gives the chunk's length, or inside its CRC field.
bool Search::joins_at_edge(const BrokenChunk& k, uint64_t b, uint64_t c) {
  const uint64_t shift = c - b;  // file offset x >= b is source x + shift
  // The joined length and type: the bytes before b as the walk read them.
  uint8_t h[8];
  const uint64_t own = std::min<uint64_t>(b - k.at, 8);
  if (k.head_have < own) return false;
  std::copy(k.head, k.head + own, h);
  std::vector<uint8_t> bytes;
  if (!source_.read(k.at + own + shift, 8 - own, bytes)) gave_up_ = true;
  if (gave_up_ || bytes.size() < 8 - own) return false;
  std::copy(bytes.begin(), bytes.end(), h + own);
  const uint64_t length = be32_at(h);
  if (length > MAX_CHUNK_LENGTH ||
      k.at + 12 + length > PNG_KIND.row.entry.max_size ||
      !std::all_of(h + 4, h + 8, is_letter))
    return false;
  const uint64_t crc_end = k.at + 8 + length;
  if (b > crc_end && !k.data_read) return false;
  // Its CRC field and the next chunk's length and type.
  uint8_t t[12];
  const uint64_t kept = b > crc_end ? b - crc_end : 0;
  if (k.stored_have < kept) return false;
  std::copy(k.stored, k.stored + kept, t);
  bytes.clear();
  if (!source_.read(crc_end + kept + shift, 12 - kept, bytes)) gave_up_ = true;
  if (gave_up_ || bytes.size() + kept < 4) return false;
  std::copy(bytes.begin(), bytes.end(), t + kept);
  const uint64_t have = kept + bytes.size();
  if (!is_end(h + 4) && !may_open_chunk(t + 4, have - 4)) return false;
  if (b > crc_end) return k.data_crc == be32_at(t);
  // The CRC over the joined type and data.
  if (!spend()) return false;
  const uint64_t data_from = std::max(b, k.at + 4);
  uint32_t crc = crc32_more(0, h + 4, data_from - (k.at + 4));
  return source_crc(data_from + shift, crc_end - data_from, crc) &&
         crc == be32_at(t);
}

std::optional<std::vector<Fragment>> Search::go_on(const ChainWalk& walk) {
  const BrokenChunk& k = walk.broken();
  const std::vector<uint64_t> bs = boundaries(walk, source_);
  if (bs.empty()) return std::nullopt;
  const uint64_t lowest = walk.to_source(bs.back());
  const uint64_t cluster = source_.cluster_size();
  const std::vector<uint64_t> rests =
      free_clusters_after(source_, lowest, MAX_GAP_CLUSTERS);
  // Test 1's answers by the distance from b to c in clusters: every pair
  // at the same distance reads the same bytes.
  enum : uint8_t { untried, failed, passed };
  std::vector<uint8_t> tried;
  std::vector<uint32_t> tails;
  for (uint64_t c : rests) {
    std::vector<uint64_t> group;
    std::map<uint64_t, uint32_t> group_tails;
    for (uint64_t b : bs) {
      if (c <= walk.to_source(b)) continue;
      if (k.head_ok && b >= k.at + 8 && b <= k.crc_end()) {
        const uint64_t d = (c - walk.to_source(b)) / cluster;
        if (d >= tried.size())
          tried.resize(d + 1, untried), tails.resize(d + 1);
        if (tried[d] == untried) {
          const std::optional<uint32_t> tail = tail_crc(k, c - b);
          tried[d] = tail ? passed : failed;
          tails[d] = tail.value_or(0);
        }
        if (tried[d] == passed) {
          group.push_back(b);
          group_tails[c - b] = tails[d];
        }
      } else if (joins_at_edge(k, b, c)) {
        if (auto fragments = attempt(walk, b, c)) return fragments;
      }
      if (done()) return std::nullopt;
    }
    if (group.empty() || !spend()) continue;
    for (uint64_t b : crcs_hold(k, c, group, group_tails)) {
      if (auto fragments = attempt(walk, b, c)) return fragments;
      if (done()) return std::nullopt;
    }
    if (done()) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Reassembly png_reassemble(uint64_t start, uint64_t /*carved_length*/,
                          FragmentSource& source) {
  ChainWalk walk(source, start);
  if (walk.walk() != WalkEnd::broken) return Reassembly::no_break();
  const BrokenChunk& k = walk.broken();
  const std::vector<uint64_t> likely = boundaries(walk, source);
  if (likely.empty()) return Reassembly::no_break();
  // Cut where another carved file begins inside the broken chunk: the
  // partial image keeps what can be shown of it. Else at the chunk's start,
  // the last byte the CRCs prove: inflate reads on through kilobytes of
  // noise before it fails, so where it failed proves nothing.
  const uint64_t first = walk.to_source(likely.front());
  const uint64_t right =
      source.file_start_in(first - 1, first) == first ? likely.front() : k.at;
  // A chain that runs past the source's end with no other file inside the
  // chunk is a file cut by the source's end, not a break.
  const bool cut_by_end =
      k.runs_past_source &&
      !source.file_start_in(walk.to_source(k.at) - 1,
                            walk.to_source(k.extent_end - 1));
  if (auto fragments = Search(source).go_on(walk))
    return Reassembly::found(std::move(*fragments));
  return cut_by_end ? Reassembly::no_break() : Reassembly::broken_at(right);
}

}  // namespace salvik
