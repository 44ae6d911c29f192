// Putting a fragmented MP3 back together. A stream is a chain of frames,
// each header giving its frame's length and so where the next header
// stands. Walked from the start, the chain breaks at the first position
// where no header of the stream stands: the file's first piece ended at a
// cluster start at or before it. Its rest begins at a free cluster c after
// the break when, at c plus the expected next header's distance from the
// break, a header of the stream stands and the chain goes on from there.
//
// What an accepted assembly proves. The first frame's Xing, Info or VBRI
// header states the stream's frame count and byte count: the chain over the
// junction must run, frame after frame, to exactly that count of frames
// ending exactly at that byte. Where a LAME extension is sound (LAME and
// ffmpeg write one), the CRC-16 it holds of all frames behind the first
// must match too, which covers every byte of the rest and of the junction.
// Without it no stream is joined: a tail of another stream of varying
// bitrate, lined up with the break, was seen to total the same frames and
// bytes.
//
// Other streams are cut at their break and never joined. With no counts,
// the check would judge only the frame chain, which a tail of any other
// stream of the same settings keeps as soon as its frames line up (about
// one cluster in four hundred at 128 kbit/s), and such tails are what a
// music collection's free clusters hold. A constant bitrate's counts add
// little to that: all its frames have the lengths their index gives, so a
// foreign stretch of the same settings lined up with the break keeps the
// chain on the file's own frame positions, and the counts with it.
//
// Not caught: a first piece followed by such a lined-up foreign stretch
// walks on through it, so its break is looked for too late; the rest is
// then not found, and the piece is cut behind the foreign bytes.
#include <algorithm>
#include <optional>

#include "finders/common/bounded_reader.h"
#include "finders/mp3/mp3.h"
#include "finders/mp3/mp3_layout.h"

namespace salvik {
namespace {

using namespace mp3_layout;

// The most boundaries tried for one stream. Its rest is looked for in
// every free cluster of the gap window (MAX_GAP_CLUSTERS): a card's gaps
// run to thousands of clusters, most of them free (files never carved).
constexpr size_t MOST_BOUNDARIES = 8;
// Frames of the rest's chain that must hold before a candidate is read to
// its end, unless the stream ends sooner.
constexpr uint64_t CHAIN_PROOF = 8;
// Read past the carved piece: where its chain broke is found in these bytes.
constexpr uint64_t READ_PAST_PIECE = 64 * 1024;
// The first read at a candidate decides most of them with its first
// header; later reads grow to this.
constexpr uint64_t PROBE_READ = 64;
constexpr uint64_t NEXT_READ = 16 * 1024;
constexpr uint64_t LARGEST_READ = 1024 * 1024;
// The Xing or Info header and its LAME extension lie in a Layer III
// frame's first 192 bytes: a boundary before them would leave the counts
// the acceptance rests on unread.
constexpr uint64_t STATED_FIELDS = 192;

bool tag_at(ByteView b) {
  return b.size() >= 3 && b[0] == 'T' && b[1] == 'A' && b[2] == 'G';
}

// The stream as walked from the file's start in its first piece, in file
// coordinates (0 is the ID3v2 tag's first byte).
struct Walk {
  uint64_t first = 0;            // the first frame's position
  Mp3Frame head;                 // the first frame's header
  std::vector<uint64_t> starts;  // the frames' positions
  uint64_t broke = 0;            // where no header of the stream stands
  Mp3Stated stated;
};

// The file's bytes as the first piece [0, boundary) followed by the source
// from `rest_at` on, read block by block.
class Joined {
 public:
  Joined(ByteView head, uint64_t boundary, FragmentSource& source,
         uint64_t rest_at)
      : head_(head.first(boundary)), source_(source), rest_at_(rest_at) {}

  /// The file's bytes [pos, pos + n), fewer where the source ends; nullopt
  /// when a read failed.
  std::optional<ByteView> bytes(uint64_t pos, uint64_t n) {
    const uint64_t b = head_.size();
    if (pos + n <= b) return head_.subspan(pos, n);
    if (pos >= b) return rest(pos - b, n);
    scratch_.assign(head_.begin() + static_cast<ptrdiff_t>(pos), head_.end());
    const std::optional<ByteView> tail = rest(0, pos + n - b);
    if (!tail) return std::nullopt;
    scratch_.insert(scratch_.end(), tail->begin(), tail->end());
    return ByteView(scratch_.data(), scratch_.size());
  }

  /// Continues `crc` over the file's bytes [from, to).
  bool crc(uint64_t from, uint64_t to, uint16_t& crc) {
    for (uint64_t at = from; at < to;) {
      const uint64_t n = std::min<uint64_t>(to - at, LARGEST_READ);
      const std::optional<ByteView> v = bytes(at, n);
      if (!v || v->size() != n) return false;
      crc = mp3_crc16(*v, crc);
      at += n;
    }
    return true;
  }

  bool failed() const { return failed_; }

 private:
  std::optional<ByteView> rest(uint64_t r, uint64_t n) {
    const bool inside = r >= block_at_ && r + n <= block_at_ + block_.size();
    const bool past_end = r >= block_at_ && short_;
    if (!inside && !past_end) {
      block_.clear();
      const uint64_t want = std::max(n, next_);
      next_ = std::min(std::max(next_ * 2, NEXT_READ), LARGEST_READ);
      if (!source_.read(rest_at_ + r, want, block_)) {
        failed_ = true;
        return std::nullopt;
      }
      block_at_ = r;
      short_ = block_.size() < want;
    }
    const uint64_t from = std::min<uint64_t>(r - block_at_, block_.size());
    const uint64_t len = std::min<uint64_t>(n, block_.size() - from);
    return ByteView(block_.data() + from, len);
  }

  ByteView head_;
  FragmentSource& source_;
  uint64_t rest_at_;
  std::vector<uint8_t> block_;
  uint64_t block_at_ = 0;
  bool short_ = false;
  uint64_t next_ = PROBE_READ;
  std::vector<uint8_t> scratch_;
  bool failed_ = false;
};

// The header at `pos` of the joined file, when one of the stream stands
// there whole.
std::optional<Mp3Frame> frame_at(Joined& j, uint64_t pos,
                                 const Mp3Frame& head) {
  const std::optional<ByteView> v = j.bytes(pos, FRAME_HEADER);
  if (!v) return std::nullopt;
  const Mp3Frame f = parse_mp3_frame(*v, 0);
  if (f.kind != Mp3Frame::frame || !same_mp3_stream(f, head))
    return std::nullopt;
  return f;
}

bool stated_count(const Mp3Stated& s, uint64_t frames) {
  return *s.frames == frames || *s.frames + 1 == frames;
}

// Whether the stream ends at `pos` after `frames` frames, as the first
// frame states (its byte count from the first frame or from the file's
// start, the header's own frame counted or not, as the check takes them).
bool ends_here(const Walk& w, uint64_t pos, uint64_t frames) {
  return (pos == w.first + *w.stated.bytes || pos == *w.stated.bytes) &&
         stated_count(w.stated, frames);
}

// Walks the first piece's chain in `head` (the file's first bytes).
// nullopt when the chain shows no break: it runs to the end of the bytes
// read, or ends where its first frame states.
std::optional<Walk> walk_first_piece(ByteView head) {
  const Id3Tag tag = parse_id3v2_tag(head, 0);
  if (tag.kind != Id3Tag::tag) return std::nullopt;
  Walk w;
  w.first = tag.length;
  const Mp3Frame head_frame = parse_mp3_frame(head, w.first);
  if (head_frame.kind != Mp3Frame::frame) return std::nullopt;
  w.head = head_frame;
  w.stated = mp3_stated_length(head.subspan(w.first), head_frame);
  uint64_t pos = w.first;
  for (;;) {
    if (w.stated.bytes && w.stated.frames && ends_here(w, pos, w.starts.size()))
      return std::nullopt;
    const Mp3Frame f = parse_mp3_frame(head, pos);
    if (f.kind == Mp3Frame::need_more) return std::nullopt;
    if (f.kind == Mp3Frame::no_frame || !same_mp3_stream(f, w.head)) break;
    if (!has_bytes(head, pos, f.length)) return std::nullopt;
    w.starts.push_back(pos);
    pos += f.length;
  }
  w.broke = pos;
  return w;
}

// The boundaries to try, in file coordinates, likeliest first: where
// another carved file begins, then the cluster starts at or before the
// break, down to the first frame's stated fields.
std::vector<uint64_t> boundaries(const Walk& w, uint64_t start,
                                 FragmentSource& source) {
  const uint64_t lowest =
      w.first + std::min<uint64_t>(w.head.length, STATED_FIELDS);
  const uint64_t highest = w.broke + FRAME_HEADER - 1;
  std::vector<uint64_t> out;
  auto add = [&](uint64_t at) {
    if (at < start + lowest || at > start + highest) return;
    if (std::find(out.begin(), out.end(), at - start) == out.end())
      out.push_back(at - start);
  };
  if (auto other = source.file_start_in(start + lowest - 1, start + highest))
    add(*other);
  const uint64_t step = source.cluster_size();
  for (uint64_t at = cluster_at_or_before(source, start + highest);
       out.size() < MOST_BOUNDARIES && at >= start + lowest; at -= step) {
    add(at);
    if (at < step) break;
  }
  return out;
}

// The end of the last frame walked that ends at or before `boundary`: the
// file's bytes known right when the first piece ends there.
uint64_t right_length(const Walk& w, uint64_t boundary) {
  uint64_t right = 0;
  for (size_t i = 1; i <= w.starts.size(); ++i) {
    const uint64_t end = i < w.starts.size() ? w.starts[i] : w.broke;
    if (end > boundary) break;
    right = end;
  }
  return right;
}

enum class Trial { joined, rejected, unreadable };

// The first piece ending at `boundary` (in file coordinates).
struct Cut {
  uint64_t boundary = 0;
  uint64_t frames = 0;  // the frames whose headers lie whole in it
  uint64_t next = 0;    // where the next header stands
  // The music CRC over the piece's bytes behind the first frame, once read.
  std::optional<uint16_t> crc;
};

std::optional<Cut> cut_at(const Walk& w, ByteView head, uint64_t boundary) {
  const auto after = std::upper_bound(w.starts.begin(), w.starts.end(),
                                      boundary - FRAME_HEADER);
  if (after == w.starts.begin()) return std::nullopt;
  Cut cut;
  cut.boundary = boundary;
  cut.frames = static_cast<uint64_t>(after - w.starts.begin());
  cut.next = *(after - 1) + parse_mp3_frame(head, *(after - 1)).length;
  // A position wholly in the piece that holds no header is the break
  // itself: the piece cannot run on past it.
  if (cut.next + FRAME_HEADER <= boundary) return std::nullopt;
  return cut;
}

// Whether a header of the stream stands where `cut`'s next one would with
// the rest's first bytes `probe`; false when they end before it.
bool lines_up(const Walk& w, ByteView head, const Cut& cut, ByteView probe) {
  uint8_t header[FRAME_HEADER];
  for (uint64_t i = 0; i < FRAME_HEADER; ++i) {
    const uint64_t pos = cut.next + i;
    if (pos >= cut.boundary && pos - cut.boundary >= probe.size()) return false;
    header[i] = pos < cut.boundary ? head[pos] : probe[pos - cut.boundary];
  }
  const Mp3Frame f = parse_mp3_frame(ByteView(header, FRAME_HEADER), 0);
  return f.kind == Mp3Frame::frame && same_mp3_stream(f, w.head);
}

// Tries the rest at `rest_at` behind `cut`: the chain from the next header
// on, to the stated end. `end` receives the file's length.
Trial try_rest(const Walk& w, ByteView head, Cut& cut, uint64_t rest_at,
               FragmentSource& source, int& trials, uint64_t& end) {
  Joined j(head, cut.boundary, source, rest_at);
  const uint64_t last = w.first + *w.stated.bytes;
  const std::optional<uint16_t> music = w.stated.music_crc;
  const uint64_t audio = w.first + w.head.length;
  uint64_t pos = cut.next;
  uint64_t frames = cut.frames;
  // Only a candidate whose chain holds for a few frames costs a trial, and
  // the music CRC over all it holds: the first piece's part once per cut.
  bool counted = false;
  uint16_t crc = 0;
  uint64_t crc_to = 0;
  auto count = [&]() -> bool {
    if (++trials > MAX_TRIALS) return false;
    counted = true;
    if (!music) return true;
    if (!cut.crc) {
      const uint64_t to = std::max(audio, cut.boundary);
      cut.crc = mp3_crc16(head.subspan(audio, to - audio));
    }
    crc = *cut.crc;
    crc_to = std::max(audio, cut.boundary);
    if (!j.crc(crc_to, pos, crc)) return false;
    crc_to = pos;
    return true;
  };
  while (!ends_here(w, pos, frames)) {
    if (pos >= last) return Trial::rejected;
    const std::optional<Mp3Frame> f = frame_at(j, pos, w.head);
    if (!f) return j.failed() ? Trial::unreadable : Trial::rejected;
    if (counted && music) {
      if (!j.crc(pos, pos + f->length, crc))
        return j.failed() ? Trial::unreadable : Trial::rejected;
    }
    pos += f->length;
    ++frames;
    if (!counted && frames - cut.frames >= CHAIN_PROOF && !count())
      return j.failed() ? Trial::unreadable : Trial::rejected;
  }
  if (pos <= cut.boundary) return Trial::rejected;
  if (!counted && !count())
    return j.failed() ? Trial::unreadable : Trial::rejected;
  end = pos;
  const std::optional<ByteView> behind = j.bytes(pos, ID3V1_TAG);
  if (!behind) return Trial::unreadable;
  if (tag_at(*behind) && behind->size() == ID3V1_TAG) end += ID3V1_TAG;
  if (music) return crc == *music ? Trial::joined : Trial::rejected;
  // No CRC covers the rest: the stream must stop where it says it does.
  if (end == pos && frame_at(j, pos, w.head)) return Trial::rejected;
  return j.failed() ? Trial::unreadable : Trial::joined;
}

}  // namespace

Reassembly mp3_reassemble(uint64_t start, uint64_t carved_length,
                          FragmentSource& source) {
  const uint64_t most = MP3_KIND.row.entry.max_size;
  std::vector<uint8_t> bytes;
  if (!source.read(start, std::min(carved_length + READ_PAST_PIECE, most),
                   bytes) &&
      !source.read(start, std::min(carved_length, most), bytes))
    return Reassembly::no_break();
  const ByteView head(bytes.data(), bytes.size());
  const std::optional<Walk> walk = walk_first_piece(head);
  if (!walk || walk->starts.empty()) return Reassembly::no_break();
  const Walk& w = *walk;
  // An ID3v1 tag where the chain stops ends the stream, unless the first
  // frame states more of it.
  const bool stated = w.stated.bytes && w.stated.frames;
  const bool provable = stated && w.stated.music_crc.has_value();
  if (!stated && tag_at(head.subspan(w.broke))) return Reassembly::no_break();
  if (stated && w.broke >= w.first + *w.stated.bytes)
    return Reassembly::no_break();
  const std::vector<uint64_t> tried = boundaries(w, start, source);
  if (tried.empty()) return Reassembly::no_break();
  // The first piece cut where its last whole frame ends: no frame of it
  // then holds a foreign byte. A cut inside the first frame leaves nothing
  // worth writing short.
  const uint64_t right = right_length(w, tried.front());
  const Reassembly not_found =
      right ? Reassembly::broken_at(right) : Reassembly::no_break();
  if (!provable) return not_found;

  std::vector<Cut> cuts;
  uint64_t highest = 0, reach = 0;
  for (uint64_t boundary : tried) {
    if (std::optional<Cut> cut = cut_at(w, head, boundary)) {
      cuts.push_back(*cut);
      highest = std::max(highest, boundary);
      reach = std::max(reach, cut->next + FRAME_HEADER - boundary);
    }
  }
  // Candidates nearest first, each decided for every boundary by one read
  // of its first bytes (the next header lies within a frame of the
  // boundary): a rest far off costs one small read per free cluster.
  int trials = 0;
  std::vector<uint8_t> probe;
  const std::vector<uint64_t> rests =
      cuts.empty()
          ? std::vector<uint64_t>{}
          : free_clusters_after(source, start + highest, MAX_GAP_CLUSTERS);
  for (uint64_t c : rests) {
    probe.clear();
    if (!source.read(c, reach, probe)) return not_found;
    for (Cut& cut : cuts) {
      if (!lines_up(w, head, cut, ByteView(probe.data(), probe.size())))
        continue;
      if (trials >= MAX_TRIALS) return not_found;
      uint64_t end = 0;
      switch (try_rest(w, head, cut, c, source, trials, end)) {
        case Trial::joined:
          return Reassembly::found(
              {{start, cut.boundary}, {c, end - cut.boundary}});
        case Trial::unreadable:
          return not_found;
        case Trial::rejected:
          break;
      }
    }
  }
  return not_found;
}

}  // namespace salvik
