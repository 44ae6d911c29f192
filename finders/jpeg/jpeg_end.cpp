// The JPEG end rule: a walk over the marker segments, so that an FF D9
// inside a segment (an EXIF thumbnail's end) is never taken for the photo's,
// and so that a photo whose scan data gives way to other bytes is cut there.
#include <algorithm>
#include <cstring>
#include <optional>

#include "finders/common/bounded_reader.h"
#include "finders/common/byte_search.h"
#include "finders/jpeg/jpeg.h"
#include "finders/jpeg/jpeg_markers.h"

namespace salvik {

namespace {

using namespace jpeg_markers;

constexpr uint8_t TEM = 0x01;
constexpr uint64_t HEADER_SIZE = 3;  // FF D8 FF

bool _is_restart(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// The segments that may stand between two scans or after the last one:
// tables (DHT, DAC, DQT, DRI), the next scan, the height (DNL), application
// data and comments. A frame header there would open a hierarchical frame,
// which no camera or editor writes; anything else means the scan data was
// overwritten or the file's clusters end.
bool _can_follow_a_scan(uint8_t m) {
  return m == 0xC4 || m == 0xCC || m == SOS || m == 0xDB || m == 0xDC ||
         m == 0xDD || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

// Every encoder opens the stream with tables or application data. FF D8 FF
// followed by any other marker is a chance match inside compressed data or
// noise, whose "first FF D9" would make a small piece that passes the check.
bool _can_open_a_jpeg(uint8_t m) {
  return (m >= 0xC0 && m <= 0xCF) || m == 0xDB || m == 0xDD ||
         (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

// How the walk stopped: at the end marker, at a break in the structure, or
// at the buffer's end.
enum class Walk { ended, broken, short_buffer };

struct WalkStop {
  Walk how;
  uint64_t end = 0;      // one past FF D9 when ended
  uint64_t markers = 0;  // whole markers walked before a break
};

WalkStop _broken(const JpegProgress& at) {
  return {Walk::broken, 0, at.markers};
}

// First position at or after `p` where the entropy-coded data of a scan
// gives way to a marker: an FF followed by neither a stuffed 00 nor a
// restart marker. nullopt when the buffer ends first, with `p` left where
// the search must go on once more bytes have come.
std::optional<uint64_t> _skip_entropy_data(ByteView buf, uint64_t& p) {
  while (p < buf.size()) {
    const void* ff = std::memchr(buf.data() + p, MARKER, buf.size() - p);
    if (ff == nullptr) {
      p = buf.size();
      return std::nullopt;
    }
    p = static_cast<const uint8_t*>(ff) - buf.data();
    if (p + 1 >= buf.size()) return std::nullopt;
    uint8_t next = buf[p + 1];
    if (next != 0x00 && !_is_restart(next)) return p;  // FF FF: fill, a marker
    p += 2;
  }
  return std::nullopt;
}

// Walks from the state in `at`, which it leaves where the walk must go on
// when the buffer runs out.
WalkStop _walk_segments(ByteView buf, JpegProgress& at) {
  for (;;) {
    if (at.in_scan_data) {
      auto marker = _skip_entropy_data(buf, at.pos);
      if (!marker) return {Walk::short_buffer};
      at.in_scan_data = false;
      at.after_scan = at.pos;
    }
    uint64_t p = at.pos;
    if (p >= buf.size()) return {Walk::short_buffer};
    if (buf[p] != MARKER) return _broken(at);
    while (p + 1 < buf.size() && buf[p + 1] == MARKER) ++p;  // fill bytes
    if (p + 1 >= buf.size()) return {Walk::short_buffer};
    uint8_t m = buf[p + 1];
    if (m == EOI) return {Walk::ended, p + 2};
    if (m == 0x00 || m == SOI) return _broken(at);
    if (_is_restart(m) || m == TEM) {  // standalone, no length
      if (at.scanned && m == TEM) return _broken(at);
      at.pos = p + 2;
      ++at.markers;
      continue;
    }
    if (at.scanned && !_can_follow_a_scan(m)) return _broken(at);
    auto length = be16(buf, p + 2);
    if (!length) return {Walk::short_buffer};
    if (*length < 2) return _broken(at);
    at.pos = p + 2 + *length;
    ++at.markers;
    // A scan's entropy-coded data follows its header; the walk goes on at
    // the marker behind it.
    if (m == SOS) {
      at.in_scan_data = true;
      at.scanned = true;
      at.after_scan = at.pos;
      if (at.pos > buf.size()) return {Walk::short_buffer};
    }
  }
}

}  // namespace

PieceEnd find_jpeg_end(ByteView buf, uint64_t idx, bool /*final*/,
                       JpegProgress* progress) {
  // The sweep decides as a round does: a walk cut by the buffer's end stays
  // open so that the engine cuts a truncated piece, since the first FF D9
  // there may well be a thumbnail's.
  uint64_t first_marker = idx + 3;
  while (first_marker < buf.size() && buf[first_marker] == MARKER)
    ++first_marker;  // fill bytes
  if (first_marker >= buf.size()) return PieceEnd::open();
  if (!_can_open_a_jpeg(buf[first_marker])) return PieceEnd::none();
  JpegProgress fresh;
  fresh.idx = idx;
  fresh.pos = idx + 2;
  JpegProgress& at = progress != nullptr ? *progress : fresh;
  if (at.idx != idx) at = fresh;
  if (!at.broken) {
    WalkStop stop = _walk_segments(buf, at);
    switch (stop.how) {
      case Walk::ended:
        return PieceEnd::at(stop.end);
      case Walk::short_buffer:
        return PieceEnd::open();
      case Walk::broken:
        break;
    }
    // Scan data that gives way to bytes no JPEG holds there is a photo
    // interrupted, most often by another file's clusters on a used card:
    // its first FF D9 further on would be another file's or, when the walk
    // has only passed an EXIF thumbnail, that thumbnail's. The piece stops
    // where its own bytes are last seen; the marker run that broke may be
    // the foreign bytes' own, so it stops before that run.
    if (at.scanned) return PieceEnd::cut_short(at.after_scan);
    // A break at the first segment's end means its length was no length:
    // a chance match, not a photo whose later bytes were damaged.
    if (stop.markers < 2) return PieceEnd::none();
    at.broken = true;
    at.pos = idx + HEADER_SIZE;
  }
  // Not a well-formed stream: the plain footer rule is the best guess left.
  uint64_t eoi = find_bytes(buf, at.pos, "\xFF\xD9");
  if (eoi < buf.size()) return PieceEnd::at(eoi + 2);
  at.pos = std::max(at.pos, buf.size() - 1);
  return PieceEnd::open();
}

}  // namespace salvik
