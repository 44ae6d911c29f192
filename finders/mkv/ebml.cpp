// EBML element headers and the walk of a Segment of unknown size.
#include "finders/mkv/ebml.h"

#include <array>

#include "finders/common/bytes.h"

namespace salvik::ebml {
namespace {

// The number of bytes of a variable-length integer whose first byte is `b`
// (its leading zero bits, plus one); 9 for a zero byte.
unsigned vint_length(uint8_t b) {
  unsigned n = 1;
  // The mask becomes zero after eight shifts, which ends the loop for a zero byte. 0x1A (0001
  // 1010) gives 4; a zero byte gives 9, over both length limits in read_element.
  for (uint8_t mask = 0x80; mask != 0 && (b & mask) == 0; mask >>= 1) ++n;
  return n;
}

constexpr std::array<uint64_t, 8> TOP_LEVEL = {
    id::SEEK_HEAD, id::INFO, id::TRACKS,   id::CLUSTER,
    id::CUES,      id::TAGS, id::CHAPTERS, id::ATTACHMENTS,
};

// Timestamp, SilentTracks, Position, PrevSize, SimpleBlock, BlockGroup,
// EncryptedBlock, Void, CRC-32.
constexpr std::array<uint64_t, 9> CLUSTER_CHILDREN = {
    id::TIMESTAMP,   0x5854, 0xA7,     0xAB,      id::SIMPLE_BLOCK,
    id::BLOCK_GROUP, 0xAF,   id::VOID, id::CRC32,
};

FinderResult need_more() { return FinderResult::need_more(0); }

// The walk's answer where the header at `pos` cannot be read.
FinderResult short_at(ByteView buf, uint64_t pos, bool final) {
  // A final buffer that stops exactly between elements ends the walk there; leftover bytes too few
  // for a header fail it.
  if (final && pos == buf.size()) return FinderResult::located(0, pos);
  return final ? FinderResult::not_a_file() : need_more();
}

}  // namespace

Read read_element(ByteView buf, uint64_t pos, Element* out) {
  if (pos >= buf.size()) return Read::short_buffer;
  const unsigned id_len = vint_length(buf[pos]);
  if (id_len > 4) return Read::invalid;
  // The one byte beyond the ID is the first size byte, needed next to learn the size's length. The
  // subtraction cannot wrap, since `pos` is below buf.size() here.
  if (buf.size() - pos < id_len + 1) return Read::short_buffer;
  const uint64_t size_at = pos + id_len;
  const unsigned size_len = vint_length(buf[size_at]);
  if (size_len > 8) return Read::invalid;
  if (buf.size() - size_at < size_len) return Read::short_buffer;
  Element e;
  e.at = pos;
  for (unsigned i = 0; i < id_len; ++i) e.id = (e.id << 8) | buf[pos + i];
  // Unlike the ID, the size drops its marker bit: the bytes 40 02 give mask 0x3F, then 0 and 2, so
  // 2. At eight bytes the mask is 0 and the first byte adds nothing.
  uint64_t size = buf[size_at] & (0xFFu >> size_len);
  for (unsigned i = 1; i < size_len; ++i) size = (size << 8) | buf[size_at + i];
  // Unknown depends on the width: FF is 127 in one byte and means unknown, while 40 7F is a plain
  // 127, as two bytes hold up to 16383.
  e.unknown_size = size == (uint64_t{1} << (7 * size_len)) - 1;
  e.size = size;
  e.data_at = size_at + size_len;
  *out = e;
  return Read::ok;
}

uint64_t read_uint(ByteView buf, const Element& e) {
  if (e.size > 8) return UINT64_MAX;
  uint64_t v = 0;
  for (uint64_t i = 0; i < e.size; ++i) v = (v << 8) | buf[e.data_at + i];
  return v;
}

bool is_top_level(uint64_t id) { return is_one_of(id, TOP_LEVEL); }

bool is_cluster_child(uint64_t id) { return is_one_of(id, CLUSTER_CHILDREN); }

FinderResult cluster_end(ByteView buf, uint64_t pos, uint64_t limit,
                         bool final) {
  bool any = false;
  for (;;) {
    Element e;
    const Read r = read_element(buf, pos, &e);
    if (r == Read::short_buffer) {
      if (final && pos == buf.size() && !any) return FinderResult::not_a_file();
      return short_at(buf, pos, final);
    }
    // An unreadable header ends the walk just as a foreign ID does, provided at least one child
    // came before it.
    if (r == Read::invalid || !is_cluster_child(e.id))
      return any ? FinderResult::located(0, pos) : FinderResult::not_a_file();
    // Tested before the buffer check, so a child past `limit` is refused at once instead of asking
    // for more bytes.
    if (e.unknown_size || e.size > limit || e.end() > limit)
      return FinderResult::not_a_file();
    if (e.end() > buf.size())
      return final ? FinderResult::not_a_file() : need_more();
    pos = e.end();
    any = true;
  }
}

FinderResult live_segment_end(ByteView buf, uint64_t pos, uint64_t limit,
                              bool final) {
  bool any = false;
  bool clusters = false;
  for (;;) {
    Element e;
    const Read r = read_element(buf, pos, &e);
    if (r == Read::short_buffer) {
      if (final && pos == buf.size() && !any) return FinderResult::not_a_file();
      return short_at(buf, pos, final);
    }
    const bool filler = e.id == id::VOID || e.id == id::CRC32;
    // `clusters` is set only after this test, so filler is accepted up to the first Cluster and
    // ends the walk after it.
    if (r == Read::invalid || !(is_top_level(e.id) || (filler && !clusters)))
      return any ? FinderResult::located(0, pos) : FinderResult::not_a_file();
    if (e.id == id::CLUSTER) clusters = true;
    if (e.unknown_size) {
      if (e.id != id::CLUSTER) return FinderResult::not_a_file();
      // cluster_end stops at the first ID that is no Cluster child, and the next pass reads that
      // same element as a top-level one. Its need_more and not_a_file answers are passed on
      // unchanged.
      const FinderResult c = cluster_end(buf, e.data_at, limit, final);
      if (c.outcome != FinderOutcome::located) return c;
      pos = c.end_idx;
    } else {
      if (e.size > limit || e.end() > limit) return FinderResult::not_a_file();
      if (e.end() > buf.size())
        return final ? FinderResult::not_a_file() : need_more();
      pos = e.end();
    }
    any = true;
  }
}

}  // namespace salvik::ebml
