// Ogg streams (Vorbis, Opus, FLAC in Ogg, Theora): pages, each a 27-byte
// header ("OggS", version 0, flags, granule, serial, sequence number,
// CRC-32 of the page), a segment table and the segments. A file holds one
// or more logical streams, each opened by a page flagged beginning of
// stream (BOS) and closed by one flagged end of stream (EOS); it ends with
// the page that closes the last open stream.
//
// What the check cannot tell: every page carries a CRC, so foreign bytes
// over or inside a page, and pages missing from a stream, are caught; a
// chained file (streams one after another, as a recorded web radio) is
// carved as one piece per link of the chain, each whole and valid by
// itself, since nothing in a closed link says that another follows. The
// codec's packets inside the pages are not decoded.
#pragma once

#include <cstdint>
#include <string_view>

#include "finders/common/kind.h"

namespace salvik {

/// One page, as `read_ogg_page` reads it.
struct OggPage {
  enum Kind { page, need_more, no_page } kind = no_page;
  uint64_t length = 0;  // header, segment table and segments
  uint8_t flags = 0;    // 1 continued packet, 2 BOS, 4 EOS
  uint32_t serial = 0;
  uint32_t sequence = 0;
  uint64_t body = 0;  // where the segments begin, from the page's start

  bool bos() const { return flags & 2; }
  bool eos() const { return flags & 4; }
};

/// Reads the page at `pos`: "OggS", version 0, no flag above the three
/// defined, the segment table and the segments it counts, and the CRC-32
/// at 22, which libogg computes over the page with that field zeroed.
/// need_more when the page is not whole in `buf`; no_page otherwise.
OggPage read_ogg_page(ByteView buf, uint64_t pos);

/// The finder of the "OggS" match at `idx`. not_a_file unless a page lies
/// there flagged BOS and not continuing a packet. Walks pages back to
/// back, keeping the serials of the open streams: a BOS page opens one, an
/// EOS page closes its own. Located behind the page that closes the last
/// open stream; located behind the last page walked when the next position
/// holds no page, or a page of no open stream that does not open one, or
/// once the walk passes the ogg row's max_size. need_more while a page is
/// not whole in the buffer. `ext_used` is "opus" when the first page's
/// packet opens with "OpusHead", else "ogg".
FinderResult find_ogg_end(ByteView buf, uint64_t idx);

/// Valid when libogg's page reader (ogg_sync_pageseek) finds the piece to
/// be pages back to back from its first byte to its last, each of version
/// 0 and a CRC that holds; the first page opens a stream (BOS); every page
/// belongs to a stream that a BOS page opened, and no stream is opened
/// twice; each stream's sequence numbers count up by one from its BOS
/// page; each stream is closed by an EOS page, and the piece ends with the
/// page that closes the last. Corrupted otherwise.
CarveStatus ogg_verdict(ByteView piece);

inline constexpr std::string_view OGG_OTHER_EXTS[] = {"opus"};

// Up to 512 MiB: twelve hours of Vorbis or Opus at 96 kbit/s (an audio
// book or a recording of a day) or a FLAC-in-Ogg album. The scan keeps a
// pending file whole, so a larger bound would cost as much memory.
inline constexpr Kind OGG_KIND = {
    .row = {"ogg",
            {"Ogg Audio (Vorbis, Opus)", "OggS"sv, ""sv, "ogg", 512 * MiB}},
    .finder = find_ogg_end,
    .check = ogg_verdict,
    .other_exts = OGG_OTHER_EXTS,
};

}  // namespace salvik
