// MP4 and M4A: putting a file broken in two back together from its own map,
// the movie box's sample tables, which give every chunk's offset in the
// file. See mp4.h for what an accepted assembly proves.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "finders/common/bounded_reader.h"
#include "finders/iso_media/mp4.h"
#include "finders/iso_media/mp4_samples.h"

namespace salvik {
namespace {

using namespace std::string_view_literals;

// A stretch of the source that cannot be read: the file is given up.
struct Unreadable {};

// Reads go by sectors through a small cache: probes of neighbouring
// samples share them, and the same bytes are tried under several layouts.
constexpr uint64_t BLOCK = 512;
constexpr size_t MAX_CACHED_BLOCKS = 8192;

// Movie boxes of an hour's video take a few MiB.
constexpr uint64_t MAX_MOOV = 64 * MiB;

// The bits of evidence (see mp4::look_of_sample) that tell a chunk's bytes
// from chance: one H.264 sample, or four AAC frames.
constexpr int STRONG = 16;

constexpr uint64_t NEVER = UINT64_MAX;

// Where the file's bytes lie: those before `split` at the file's start plus
// their offset, the rest `shift` bytes further on.
struct Layout {
  uint64_t split = NEVER;
  uint64_t shift = 0;
};

struct TopBox {
  std::array<char, 4> type{};
  uint64_t offset = 0;  // in the file
  uint64_t size = 0;
  uint64_t header = 8;
  std::string_view name() const { return {type.data(), 4}; }
};

class Reader {
 public:
  Reader(FragmentSource& source, uint64_t start)
      : source_(source), start_(start) {}

  /// `n` bytes of the source at `at`; false past its end.
  bool source_bytes(uint64_t at, size_t n, uint8_t* out) {
    while (n > 0) {
      const std::vector<uint8_t>& block = block_at(at / BLOCK);
      const uint64_t in = at % BLOCK;
      if (block.size() <= in) return false;
      const size_t take = std::min<size_t>(n, block.size() - in);
      std::copy_n(block.begin() + static_cast<ptrdiff_t>(in), take, out);
      at += take;
      out += take;
      n -= take;
    }
    return true;
  }

  /// `n` bytes of the file at `offset` under `l`; records how far the
  /// file was read in `reach`.
  bool file_bytes(const Layout& l, uint64_t offset, size_t n, uint8_t* out) {
    reach = std::max(reach, offset + n);
    for (size_t i = 0; i < n;) {
      const uint64_t at = offset + i;
      const uint64_t shift = at >= l.split ? l.shift : 0;
      const size_t take =
          at < l.split ? std::min<uint64_t>(n - i, l.split - at) : n - i;
      if (!source_bytes(start_ + at + shift, take, out + i)) return false;
      i += take;
    }
    return true;
  }

  /// The `n` bytes at `at` in the source, read past the cache.
  std::optional<std::vector<uint8_t>> range(uint64_t at, uint64_t n) {
    std::vector<uint8_t> out;
    if (!source_.read(at, n, out)) throw Unreadable{};
    if (out.size() != n) return std::nullopt;
    return out;
  }

  uint64_t reach = 0;

 private:
  const std::vector<uint8_t>& block_at(uint64_t index) {
    auto it = cache_.find(index);
    if (it != cache_.end()) return it->second;
    if (cache_.size() >= MAX_CACHED_BLOCKS) cache_.clear();
    std::vector<uint8_t> bytes;
    if (!source_.read(index * BLOCK, BLOCK, bytes)) throw Unreadable{};
    return cache_.emplace(index, std::move(bytes)).first->second;
  }

  FragmentSource& source_;
  uint64_t start_;
  std::unordered_map<uint64_t, std::vector<uint8_t>> cache_;
};

// The first samples of a chunk from `sample` on, probed together until
// their evidence is STRONG: one such group at each chunk's start, and in a
// long chunk one at the first sample behind every STRIDE bytes.
struct Group {
  const mp4::Track* track;
  const mp4::Chunk* chunk;
  uint64_t sample;  // in the track
  uint64_t offset;  // in the file
};

// A long chunk's samples are probed about once every this many bytes: the
// break is then located to within a few clusters, while the probes read
// about one byte in a hundred.
constexpr uint64_t STRIDE = 64 * 1024;

// What the probes of some samples found: the bits of evidence, negative
// when a sample failed, and how far the samples that passed were read (or
// the failing one).
struct Look {
  int bits = 0;
  uint64_t reach = 0;
};

// Where the break lies: a cluster boundary in [lo, hi) of the file; `fail`
// is the first group whose bytes are not at their place, or none.
struct Window {
  uint64_t lo = 0;
  uint64_t hi = 0;
  size_t fail = SIZE_MAX;
};

struct Survivor {
  uint64_t split, shift, end;
};

class Reassembler {
 public:
  Reassembler(uint64_t start, FragmentSource& source)
      : start_(start),
        source_(source),
        cs_(source.cluster_size()),
        in_(source, start) {}

  Reassembly run();

 private:
  std::vector<TopBox> walk(const Layout& l, uint64_t from, int most);
  std::optional<std::vector<mp4::Track>> movie(const Layout& l,
                                               const TopBox& moov);
  std::vector<Group> groups_in_media(const std::vector<mp4::Track>& t);
  Look look(const Group& g, const Layout& l);
  Window locate(const std::vector<Group>& groups);
  std::vector<uint64_t> gaps_for(const std::vector<Group>& groups,
                                 const Window& w);
  int junction(const std::vector<mp4::Track>& tracks, const Window& w,
               const Layout& l);
  void settle(const std::vector<mp4::Track>& tracks,
              const std::vector<Group>& groups, const Window& w,
              uint64_t shift);
  bool free_span(uint64_t from, uint64_t to) const;

  uint64_t start_;
  FragmentSource& source_;
  uint64_t cs_;
  Reader in_;
  TopBox mdat_;
  // The first cluster after the file's first that another file holds: the
  // first piece ends there at the latest.
  uint64_t first_taken_ = NEVER;
  std::vector<Survivor> survivors_;
  std::optional<uint64_t> right_length_;
};

// The top-level boxes from `from` on under `l`, while their headers name
// top-level types with sizes that fit the source; a second file-type box
// opens another file.
std::vector<TopBox> Reassembler::walk(const Layout& l, uint64_t from,
                                      int most) {
  std::vector<TopBox> boxes;
  uint64_t pos = from;
  for (int i = 0; i < most; ++i) {
    uint8_t h[16];
    if (!in_.file_bytes(l, pos, 16, h)) break;
    TopBox b;
    std::copy_n(h + 4, 4, b.type.begin());
    b.offset = pos;
    b.size = *be32({h, 16}, 0);
    if (b.size == 1) {
      b.size = *be64({h, 16}, 8);
      b.header = 16;
    }
    if (!is_mp4_top_level_type(b.name()) || b.size < b.header ||
        (b.name() == "ftyp"sv && pos != 0))
      break;
    const uint64_t shift = pos >= l.split ? l.shift : 0;
    if (b.size >
        source_.size() - std::min(source_.size(), start_ + pos + shift))
      break;
    boxes.push_back(b);
    pos += b.size;
  }
  return boxes;
}

std::optional<std::vector<mp4::Track>> Reassembler::movie(const Layout& l,
                                                          const TopBox& moov) {
  if (moov.size > MAX_MOOV) return std::nullopt;
  const uint64_t shift = moov.offset >= l.split ? l.shift : 0;
  const std::optional<std::vector<uint8_t>> bytes =
      in_.range(start_ + moov.offset + shift, moov.size);
  if (!bytes) return std::nullopt;
  return mp4::read_tracks({bytes->data(), bytes->size()});
}

// The probe groups of the tracks in file order; empty unless every chunk
// lies inside the media data box, as the movie's own chunks do.
std::vector<Group> Reassembler::groups_in_media(
    const std::vector<mp4::Track>& tracks) {
  std::vector<Group> out;
  const uint64_t body = mdat_.offset + mdat_.header;
  const uint64_t end = mdat_.offset + mdat_.size;
  for (const mp4::Track& t : tracks) {
    if (t.codec == mp4::Codec::unknown) {
      // No probe tells its bytes; its chunks must still fit.
      for (const mp4::Chunk& c : t.chunks)
        if (c.offset < body || c.offset > end || end - c.offset < c.length)
          return {};
      continue;
    }
    for (const mp4::Chunk& c : t.chunks) {
      if (c.offset < body || c.offset > end || end - c.offset < c.length)
        return {};
      if (t.constant_size != 0) {
        // Samples of one size: the stride's samples by arithmetic, as a
        // table of tiny samples may count billions.
        const uint64_t step = std::max<uint64_t>(1, STRIDE / t.constant_size);
        for (uint64_t i = 0; i < c.samples; i += step)
          out.push_back(
              {&t, &c, c.first_sample + i, c.offset + i * t.constant_size});
        continue;
      }
      uint64_t offset = c.offset;
      uint64_t next = c.offset;
      for (uint64_t i = 0; i < c.samples; ++i) {
        const uint64_t sample = c.first_sample + i;
        if (offset >= next) {
          out.push_back({&t, &c, sample, offset});
          next = offset + STRIDE;
        }
        offset += t.size_of(sample);
      }
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Group& a, const Group& b) { return a.offset < b.offset; });
  return out;
}

// Probes the samples of `g`'s chunk from its first on under `l`, until
// their evidence is STRONG.
Look Reassembler::look(const Group& g, const Layout& l) {
  const mp4::ReadAt read = [&](uint64_t at, size_t n, uint8_t* out) {
    return in_.file_bytes(l, at, n, out);
  };
  Look total;
  uint64_t offset = g.offset;
  const uint64_t end = g.chunk->first_sample + g.chunk->samples;
  for (uint64_t s = g.sample; s < end && total.bits < STRONG; ++s) {
    const uint64_t size = g.track->size_of(s);
    in_.reach = 0;
    const int bits =
        size == 0 ? 0 : mp4::look_of_sample(*g.track, offset, size, read);
    if (bits < 0) return {-1, in_.reach};
    // Only the bytes read are known: a long NAL unit's payload is not.
    total.bits += bits;
    total.reach = std::max(total.reach, in_.reach);
    if (bits == 0) break;  // no test told: the next would not either
    offset += size;
  }
  return total;
}

// Walks the groups at their stated places: the break lies behind the last
// one whose bytes are surely there and before the end of the first failing
// probe's read.
Window Reassembler::locate(const std::vector<Group>& groups) {
  Window w{mdat_.offset + mdat_.header, mdat_.offset + mdat_.size};
  for (size_t i = 0; i < groups.size(); ++i) {
    const Look l = look(groups[i], {});
    if (l.bits < 0) {
      w.hi = l.reach;
      w.fail = i;
      break;
    }
    if (l.bits >= STRONG) w.lo = std::max(w.lo, l.reach);
  }
  // Without a failing group the break may lie right behind the media data.
  if (w.fail == SIZE_MAX) ++w.hi;
  // Foreign bytes may pass a probe by chance, and those of a copy of the
  // same stream pass many: the break is looked for a stride further back.
  w.lo = std::max(mdat_.offset + mdat_.header, w.lo - std::min(w.lo, STRIDE));
  return w;
}

// The shifts (whole clusters, nearest first) at which the first group
// wholly behind the window looks whole, in free clusters; without such a
// group, the failing one, split at the window's last boundary.
std::vector<uint64_t> Reassembler::gaps_for(const std::vector<Group>& groups,
                                            const Window& w) {
  size_t probe = w.fail;
  while (probe < groups.size() && groups[probe].offset < w.hi) ++probe;
  uint64_t split = 0;
  if (probe == groups.size()) {
    probe = w.fail;
    split = cluster_at_or_before(source_, start_ + w.hi - 1) - start_;
  }
  const Group& g = groups[probe];
  std::vector<uint64_t> gaps;
  for (uint64_t k = 1; k <= MAX_GAP_CLUSTERS && gaps.size() < MAX_TRIALS; ++k) {
    const uint64_t shift = k * cs_;
    const uint64_t at = start_ + std::max(g.offset, split) + shift;
    if (at >= source_.size()) break;
    if (!source_.is_free(cluster_at_or_before(source_, at))) continue;
    if (look(g, {split, shift}).bits > 0) gaps.push_back(shift);
  }
  return gaps;
}

// Whether every cluster that holds a byte of [from, to) of the source is
// free.
bool Reassembler::free_span(uint64_t from, uint64_t to) const {
  for (uint64_t at = cluster_at_or_before(source_, from); at < to; at += cs_)
    if (!source_.is_free(at)) return false;
  return true;
}

// Probes every sample with a byte in [w.lo, w.hi) under `l`: negative when
// one fails, else the evidence of those at or behind `l.split`.
int Reassembler::junction(const std::vector<mp4::Track>& tracks,
                          const Window& w, const Layout& l) {
  const mp4::ReadAt read = [&](uint64_t at, size_t n, uint8_t* out) {
    return in_.file_bytes(l, at, n, out);
  };
  int bits = 0;
  for (const mp4::Track& t : tracks) {
    if (t.codec == mp4::Codec::unknown) continue;
    for (const mp4::Chunk& c : t.chunks) {
      if (c.offset >= w.hi || c.offset + c.length <= w.lo) continue;
      uint64_t offset = c.offset;
      uint64_t i = 0;
      if (t.constant_size != 0 && w.lo > c.offset) {
        // Straight to the window, past samples of one size.
        i = std::min(c.samples, (w.lo - c.offset) / t.constant_size);
        offset += i * t.constant_size;
      }
      for (; i < c.samples && offset < w.hi; ++i) {
        const uint64_t size = t.size_of(c.first_sample + i);
        if (size != 0 && offset + size > w.lo) {
          const int b = mp4::look_of_sample(t, offset, size, read);
          if (b < 0) return -1;
          if (offset >= l.split) bits += b;
        }
        offset += size;
      }
    }
  }
  return bits;
}

// Tries the file as [start, start + c) then the rest `shift` bytes on, for
// each cluster boundary c of the window, and keeps those whose probes all
// pass and whose clusters are free.
void Reassembler::settle(const std::vector<mp4::Track>& tracks,
                         const std::vector<Group>& groups, const Window& w,
                         uint64_t shift) {
  const uint64_t mdat_end = mdat_.offset + mdat_.size;
  // The groups wholly behind the window lie shifted under every split.
  int tail_bits = 0;
  for (const Group& g : groups) {
    if (g.offset < w.hi) continue;
    const Look l = look(g, {0, shift});
    if (l.bits < 0) return;
    tail_bits += l.bits;
  }
  const std::vector<TopBox> rest = walk({0, shift}, mdat_end, 16);
  const uint64_t end =
      rest.empty() ? mdat_end : rest.back().offset + rest.back().size;
  if (start_ + end + shift > source_.size() ||
      !free_span(start_ + w.hi + shift, start_ + end + shift))
    return;
  for (uint64_t c = cluster_at_or_after(source_, start_ + w.lo) - start_;
       c < w.hi && start_ + c <= first_taken_; c += cs_) {
    const int bits = junction(tracks, w, {c, shift});
    // The second piece starts in a free cluster and runs over free ones.
    if (bits >= 0 && tail_bits + bits >= STRONG &&
        free_span(start_ + c + shift, start_ + w.hi + shift))
      survivors_.push_back({c, shift, end});
  }
}

Reassembly Reassembler::run() {
  const std::vector<TopBox> top = walk({}, 0, 64);
  if (top.empty() || top.front().name() != "ftyp"sv)
    return Reassembly::no_break();
  const auto mdat = std::find_if(top.begin(), top.end(), [](const TopBox& b) {
    return b.name() == "mdat"sv;
  });
  if (mdat == top.end()) return Reassembly::no_break();
  mdat_ = *mdat;
  for (uint64_t at = start_ + cs_; at < start_ + mdat_.offset + mdat_.size;
       at += cs_)
    if (!source_.is_free(at)) {
      first_taken_ = at;
      break;
    }
  const auto moov = std::find_if(top.begin(), top.end(), [](const TopBox& b) {
    return b.name() == "moov"sv;
  });

  // The lowest split any window allows: the bytes before it are the file's.
  std::optional<uint64_t> least;
  const auto note = [&](const Window& w) {
    const uint64_t c = cluster_at_or_after(source_, start_ + w.lo) - start_;
    least = std::min(least.value_or(c), c);
  };

  if (moov != top.end()) {
    // The movie box at its place: before the media data (faststart), the
    // break lies in it; behind it, the media data is whole.
    if (moov->offset > mdat_.offset) return Reassembly::no_break();
    const std::optional<std::vector<mp4::Track>> tracks = movie({}, *moov);
    if (!tracks) return Reassembly::no_break();
    const std::vector<Group> groups = groups_in_media(*tracks);
    if (groups.empty()) return Reassembly::no_break();
    const Window w = locate(groups);
    if (w.fail == SIZE_MAX) return Reassembly::no_break();
    note(w);
    for (uint64_t g : gaps_for(groups, w)) settle(*tracks, groups, w, g);
  } else {
    // The movie box behind the media data, the break in it: the movie box
    // stands a whole number of clusters further on than the media data's
    // size says.
    const uint64_t mdat_end = mdat_.offset + mdat_.size;
    int trials = 0;
    for (uint64_t k = 1; k <= MAX_GAP_CLUSTERS && trials < MAX_TRIALS; ++k) {
      const uint64_t g = k * cs_;
      const uint64_t at = start_ + mdat_end + g;
      if (at >= source_.size()) break;
      if (!source_.is_free(cluster_at_or_before(source_, at))) continue;
      const std::vector<TopBox> rest = walk({0, g}, mdat_end, 16);
      const auto found =
          std::find_if(rest.begin(), rest.end(),
                       [](const TopBox& b) { return b.name() == "moov"sv; });
      if (found == rest.end()) continue;
      ++trials;
      const std::optional<std::vector<mp4::Track>> tracks =
          movie({0, g}, *found);
      if (!tracks) continue;
      const std::vector<Group> groups = groups_in_media(*tracks);
      if (groups.empty()) continue;
      const Window w = locate(groups);
      note(w);
      settle(*tracks, groups, w, g);
    }
  }

  if (survivors_.size() == 1) {
    const Survivor& s = survivors_.front();
    return Reassembly::found(
        {{start_, s.split}, {start_ + s.split + s.shift, s.end - s.split}});
  }
  for (const Survivor& s : survivors_) least = std::min(*least, s.split);
  if (least) return Reassembly::broken_at(*least);
  return Reassembly::no_break();
}

}  // namespace

Reassembly mp4_reassemble(uint64_t start, uint64_t /*carved_length*/,
                          FragmentSource& source) {
  try {
    return Reassembler(start, source).run();
  } catch (const Unreadable&) {
    return Reassembly::no_break();
  }
}

}  // namespace salvik
