// JPEG images: FF D8 FF opens them, and a walk over the marker segments
// finds the end-of-image marker that closes them.
#pragma once

#include <cstdint>

#include "finders/common/kind.h"

namespace salvik {

/// How far the end rule has read a photo whose end was not yet in the
/// buffer, kept by the caller between calls for one match (`idx`; any other
/// match starts afresh). The buffer may only have grown at its end in
/// between; when it drops its first bytes, `shift` moves the positions.
struct JpegProgress {
  uint64_t idx = UINT64_MAX;
  uint64_t pos = 0;      // where the walk or the search goes on
  uint64_t markers = 0;  // markers walked so far
  bool in_scan_data = false;
  bool scanned = false;     // a scan header was walked
  uint64_t after_scan = 0;  // where the last scan's data gave way, once scanned
  bool broken = false;      // searching for the first FF D9 instead
  void shift(uint64_t count) {
    if (idx == UINT64_MAX || idx < count) {
      *this = {};  // its match has left the buffer
      return;
    }
    idx -= count;
    pos -= count;
    after_scan -= count;
  }
};

/// Walks the marker segments from the start-of-image at `idx` (FF D8),
/// passing over each length-prefixed segment whole (so the end of an EXIF
/// thumbnail inside APP1 is not taken) and over the entropy-coded data of
/// every scan; the piece ends after the first FF D9 met as a marker.
///
/// When the structure breaks before the first scan header (no FF where a
/// marker must stand, FF 00 or FF D8 as a marker, a length below 2), the
/// first FF D9 at or after idx + 3 ends it, open when there is none. Once a
/// scan has begun, a break (the same faults, or a marker that cannot follow
/// a scan: a frame header, TEM, a reserved code) cuts the piece short, not
/// whole, where the scan data last gave way to markers before the break.
///
/// Open, also when `final`, while the walk runs past the buffer's end: a
/// truncated photo must not end at its thumbnail. None when the marker
/// right after the start-of-image is one that no JPEG opens with (an APPn,
/// DQT, DRI, SOFn, DHT or COM segment comes first), or when the walk breaks
/// at the first segment's end.
///
/// `progress`, when given, carries the walk from one call to the next for
/// the same match, so that a photo held for many rounds is walked once.
PieceEnd find_jpeg_end(ByteView buf, uint64_t idx, bool final,
                       JpegProgress* progress = nullptr);

/// Decodes the whole piece with libjpeg (every marker segment, every
/// coefficient of every scan): valid when it starts with FF D8 FF, decodes
/// without an error or a warning, brings every coefficient of a
/// progressive photo to full precision, and ends right at the end-of-image
/// marker libjpeg stops at. Uncertain for sample precisions and processes
/// libjpeg cannot decode (12-bit, lossless, hierarchical); otherwise
/// corrupted. It cannot tell a byte changed inside entropy-coded data or
/// inside a segment's payload when the result still decodes.
CarveStatus jpeg_verdict(ByteView piece);

/// How many of the piece's first bytes libjpeg read before it met the first
/// damage (an error or a warning: a premature end, bytes before a marker, a
/// bad Huffman code), give or take the few bytes its bit reader fetches
/// ahead; the piece's size when it met none. Foreign bytes that decode as
/// entropy-coded data are read on until they break, so the damage may lie
/// well before this.
uint64_t jpeg_read_before_fault(ByteView piece);

/// Puts a fragmented photo back together: finds the cluster where its
/// bytes stop being a JPEG's (where another carved file begins, where
/// entropy-coded data holds a marker no scan can, where libjpeg meets
/// damage), then tries the free clusters after it, nearest first, that can
/// continue entropy-coded data, and keeps the first assembly that ends at
/// an end-of-image marker and that libjpeg decodes whole. Two pieces.
Reassembly jpeg_reassemble(uint64_t start, uint64_t carved_length,
                           FragmentSource& source);

inline constexpr Kind JPEG_KIND = {
    .row = {"jpg",
            {"JPG Images", "\xFF\xD8\xFF"sv, "\xFF\xD9"sv, "jpg", 30 * MiB}},
    .end_rule = make_carried_walk<JpegProgress, find_jpeg_end>,
    .check = jpeg_verdict,
    .reassemble = jpeg_reassemble,
};

}  // namespace salvik
