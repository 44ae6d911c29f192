// Reading a ZIP archive's records through a fragment source, in bounded
// chunks. libzip checks the assembled archive in the end, but it reads an
// archive whole from one buffer: trying where a fragment breaks needs one
// member's record read across a junction, which zlib does here directly.
#include "finders/zip/zip_records.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/common/crc32.h"
#include "finders/zip/zip_layout.h"

namespace salvik::zip_records {
namespace {

using Bytes = std::vector<uint8_t>;

using namespace zip_layout;

// Bounds both the compressed bytes asked for in one read and the inflate output buffer, so memory
// use does not grow with a member's size.
constexpr uint64_t CHUNK = 65536;
constexpr uint16_t ENCRYPTED = 1 << 0;
constexpr uint16_t SIZES_FOLLOW = 1 << 3;  // a data descriptor follows
// A 32-bit size or offset field with all bits set says that the real value is in a ZIP64 extra
// field, which is not parsed here.
constexpr uint64_t ZIP64_MARK = 0xFFFFFFFF;

ByteView view(const Bytes& b) { return {b.data(), b.size()}; }

struct Header {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t length = 0;  // 30 + name + extra field
  std::string name;
};

// The local header at `x`, or the verdict that there is none to read.
Verdict read_header(Placed& placed, uint64_t x, Header& h) {
  Bytes b;
  if (!placed.read(x, LOCAL_HEADER_SIZE, b)) return Verdict::unreadable;
  // A short read means the source ended, which is kept apart from a failed read so that callers
  // can tell `cut` from `unreadable`.
  if (b.size() < LOCAL_HEADER_SIZE) return Verdict::cut;
  if (!starts_with(view(b), "PK\x03\x04")) return Verdict::wrong;
  h.flags = static_cast<uint16_t>(*le16(view(b), 6));
  h.method = static_cast<uint16_t>(*le16(view(b), 8));
  h.crc = static_cast<uint32_t>(*le32(view(b), 14));
  h.compressed = *le32(view(b), 18);
  h.size = *le32(view(b), 22);
  // The name and extra lengths come from this local header, not the directory, whose extra field
  // may differ in length. With a name of 8 bytes and an extra field of 28, the data begins at x +
  // 66.
  const uint64_t name_length = *le16(view(b), 26);
  h.length = LOCAL_HEADER_SIZE + name_length + *le16(view(b), 28);
  Bytes name;
  if (!placed.read(x + LOCAL_HEADER_SIZE, name_length, name))
    return Verdict::unreadable;
  if (name.size() < name_length) return Verdict::cut;
  h.name.assign(name.begin(), name.end());
  return Verdict::right;
}

struct Data {
  // Stays `wrong` until the data is shown to end where it should, so leaving the inflate loop
  // early needs no verdict of its own.
  Verdict verdict = Verdict::wrong;
  uint64_t compressed = 0;  // bytes the data took
  uint64_t size = 0;        // bytes it gave
  uint32_t crc = 0;
  uint64_t wrong_by = UINT64_MAX;
};

// Streams the member's data from `x`: `compressed` bytes of it, or for
// deflated data of unknown length up to the stream's end.
Data read_data(Placed& placed, uint64_t x, uint16_t method,
               std::optional<uint64_t> compressed) {
  Data d;
  uint32_t crc = 0;
  if (method == STORED) {
    // Stored data carries no end mark, so without a stated length its end cannot be found.
    if (!compressed) return {Verdict::unknown};
    for (uint64_t done = 0; done < *compressed;) {
      Bytes b;
      const uint64_t step = std::min(CHUNK, *compressed - done);
      if (!placed.read(x + done, step, b)) return {Verdict::unreadable};
      if (b.size() < step) return {Verdict::cut};
      crc = crc32_more(crc, b.data(), b.size());
      done += step;
    }
    return {Verdict::right, *compressed, *compressed, crc};
  }
  z_stream z{};
  // Negative window bits select raw deflate: ZIP members have no zlib header or checksum around
  // the stream.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {Verdict::unknown};
  std::array<uint8_t, CHUNK> out;
  uint64_t fed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const uint64_t step =
        compressed ? std::min(CHUNK, *compressed - fed) : CHUNK;
    if (step == 0) break;  // the stated length ends before the stream
    Bytes b;
    if (!placed.read(x + fed, step, b)) {
      // Failures inside the loop break rather than return, so that inflateEnd below releases the
      // stream on each path.
      d.verdict = Verdict::unreadable;
      break;
    }
    if (b.empty()) {
      d.verdict = Verdict::cut;
      break;
    }
    // Counting what inflate took, not what was read, leaves out bytes past the stream's end. If a
    // 65536-byte chunk holds a stream of 1000 bytes, `fed` grows by 1000 and the data descriptor
    // is looked for right there.
    const uint64_t before = z.total_in;
    z.next_in = b.data();
    z.avail_in = static_cast<uInt>(b.size());
    // A full output buffer may leave more output pending inside zlib even when the input is used
    // up, so inflate is called again. If nothing was pending it answers Z_BUF_ERROR, which is not
    // an error here: the next chunk is fed.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      crc = crc32_more(crc, out.data(), out.size() - z.avail_out);
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    fed += z.total_in - before;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      d.wrong_by = x + z.total_in;
      break;
    }
  }
  d.compressed = z.total_in;
  d.size = z.total_out;
  d.crc = crc;
  inflateEnd(&z);
  // The stream must end exactly at the stated length. With 500 bytes stated and a stream ending
  // after 480, the data is wrong by x + 480; `cut` and `unreadable` keep their verdicts.
  if (rc == Z_STREAM_END && (!compressed || fed == *compressed))
    d.verdict = Verdict::right;
  else if (d.verdict == Verdict::wrong && d.wrong_by == UINT64_MAX)
    d.wrong_by = x + fed;
  return d;
}

}  // namespace

uint64_t Placed::source_offset(uint64_t x) const {
  // Finds the first span that begins after x, so the one before it holds x; this relies on the
  // first span beginning at 0. With spans {0, 0} and {8192, 4096}, x = 8191 lies at start + 8191
  // and x = 8192 at start + 12288.
  auto it =
      std::upper_bound(spans_.begin(), spans_.end(), x,
                       [](uint64_t v, const Span& s) { return v < s.from; });
  return start_ + x + std::prev(it)->shift;
}

bool Placed::read(uint64_t x, uint64_t length, std::vector<uint8_t>& out) {
  const uint64_t end = x + length;
  while (x < end) {
    auto it =
        std::upper_bound(spans_.begin(), spans_.end(), x,
                         [](uint64_t v, const Span& s) { return v < s.from; });
    // Each source read stops at the next span's start, since the bytes after it lie elsewhere.
    // With a span starting at 8192, reading 400 bytes from 8000 takes 192 by one shift and 208 by
    // the next.
    const uint64_t stop = it == spans_.end() ? end : std::min(end, it->from);
    // `out` may already hold bytes, so a short read is judged by how much it grew.
    const size_t had = out.size();
    if (!source_.read(start_ + x + std::prev(it)->shift, stop - x, out))
      return false;
    if (out.size() - had < stop - x) return true;  // the source ended
    x = stop;
  }
  return true;
}

namespace {

// Whether the local header `h` is the one the directory lists as `entry`.
bool is_entry(const Header& h, const Entry& entry) {
  if (h.name != entry.name || h.method != entry.method) return false;
  // When the sizes follow the data, the header's CRC and sizes may be zero, so they are not
  // compared; check_record tests the data itself against the entry.
  return (h.flags & SIZES_FOLLOW) != 0 ||
         (h.crc == entry.crc && h.compressed == entry.compressed &&
          h.size == entry.size);
}

}  // namespace

Verdict header_matches(Placed& placed, uint64_t x, const Entry& entry,
                       uint64_t& header_length) {
  Header h;
  const Verdict v = read_header(placed, x, h);
  if (v != Verdict::right) return v;
  // Set even when the header turns out to belong to another member; it stays untouched only when
  // no whole header was read.
  header_length = h.length;
  return is_entry(h, entry) ? Verdict::right : Verdict::wrong;
}

RecordCheck check_record(Placed& placed, uint64_t x, const Entry* entry) {
  Header h;
  Verdict v = read_header(placed, x, h);
  if (v != Verdict::right) return {v};
  if (entry && !is_entry(h, *entry)) return {Verdict::wrong};
  const bool sizes_follow = (h.flags & SIZES_FOLLOW) != 0;
  // The directory's values win where there is an entry. Without one, the header's serve, and are
  // replaced below by the descriptor's when sizes follow.
  Entry want = entry ? *entry : Entry{x,        h.compressed, h.size, h.crc,
                                      h.method, h.flags,      h.name};
  if ((h.flags & ENCRYPTED) || (h.method != STORED && h.method != DEFLATED) ||
      want.compressed == ZIP64_MARK || want.size == ZIP64_MARK)
    return {Verdict::unknown};
  // Otherwise only the deflate stream's own end tells the length, and stored data comes back
  // `unknown`.
  const bool length_known = entry || !sizes_follow;
  const uint64_t data_at = x + h.length;
  const Data d =
      read_data(placed, data_at, h.method,
                length_known ? std::optional(want.compressed) : std::nullopt);
  if (d.verdict != Verdict::right) return {d.verdict, 0, d.wrong_by};
  uint64_t end = data_at + d.compressed;
  if (sizes_follow) {
    // The descriptor: an optional signature, the CRC-32 and both sizes.
    Bytes b;
    // Room for the longest form, 4 + 12 bytes. The signature is optional, so 12 bytes are enough
    // for an unsigned descriptor at the very end of the source.
    if (!placed.read(end, 16, b)) return {Verdict::unreadable};
    const bool signed_descriptor = holds_at(view(b), 0, "PK\x07\x08");
    const uint64_t at = signed_descriptor ? 4 : 0;
    if (b.size() < at + 12) return {Verdict::cut};
    const uint32_t crc = static_cast<uint32_t>(*le32(view(b), at));
    if (!entry)
      want = {x, *le32(view(b), at + 4), *le32(view(b), at + 8), crc, 0, 0, {}};
    // `end` is still the data's end here: a mismatch may come from the data or the descriptor, so
    // no closer position is known.
    if (crc != want.crc) return {Verdict::wrong, 0, end};
    end += at + 12;
  }
  // A wrong CRC shows only that some byte before the data's end is wrong, so that end is the bound
  // given.
  if (d.crc != want.crc || d.size != want.size ||
      d.compressed != want.compressed)
    return {Verdict::wrong, 0, data_at + d.compressed};
  return {Verdict::right, end, end};
}

std::optional<std::vector<Entry>> parse_directory(
    const std::vector<uint8_t>& bytes, uint64_t count) {
  std::vector<Entry> entries;
  const ByteView b = view(bytes);
  uint64_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Checking the fixed part first is what lets the fields below be dereferenced without a test
    // each.
    if (!has_bytes(b, at, CENTRAL_HEADER_SIZE) ||
        !holds_at(b, at, "PK\x01\x02"))
      return std::nullopt;
    Entry e;
    e.flags = static_cast<uint16_t>(*le16(b, at + 8));
    e.method = static_cast<uint16_t>(*le16(b, at + 10));
    e.crc = static_cast<uint32_t>(*le32(b, at + 16));
    e.compressed = *le32(b, at + 20);
    e.size = *le32(b, at + 24);
    const uint64_t name_length = *le16(b, at + 28);
    // Name, extra field and comment follow the fixed 46 bytes: lengths 8, 24 and 0 put the next
    // header 78 bytes on.
    const uint64_t rest = name_length + *le16(b, at + 30) + *le16(b, at + 32);
    e.offset = *le32(b, at + 42);
    if (e.offset == ZIP64_MARK || e.compressed == ZIP64_MARK ||
        e.size == ZIP64_MARK || *le16(b, at + 34) != 0)
      return std::nullopt;
    if (!has_bytes(b, at + CENTRAL_HEADER_SIZE, rest)) return std::nullopt;
    const uint8_t* name = b.data() + at + CENTRAL_HEADER_SIZE;
    e.name.assign(name, name + name_length);
    entries.push_back(std::move(e));
    at += CENTRAL_HEADER_SIZE + rest;
  }
  // Bytes left over mean that the count and the size in the end record disagree.
  if (at != b.size()) return std::nullopt;
  // Directory order need not be file order, yet the reassembly takes the first and last entries as
  // the lowest and highest offsets and follows shifts that only grow along the file.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& l, const Entry& r) { return l.offset < r.offset; });
  return entries;
}

}  // namespace salvik::zip_records
