// FLAC streams: "fLaC", the metadata blocks (STREAMINFO first), then audio
// frames walked from sync code to sync code, each proved by its CRC-8 (of
// its header) and its CRC-16 (of the whole frame); the stream ends with the
// frame that brings the samples to STREAMINFO's total. The check walks them
// again and decodes the audio with libFLAC against STREAMINFO's MD5.
//
// What the check cannot tell: a stream whose STREAMINFO states no total
// (an encoder that wrote to a pipe) has no stated end, so a cut between
// two frames leaves a shorter stream of whole frames; such a piece is
// uncertain. An encoder that wrote no MD5 (all zeros) leaves only the
// CRCs, which catch every foreign block over the frames but not a frame
// that an encoder itself wrote with wrong samples.
//
// An ID3v2 tag in front of "fLaC" is rare and not looked for: such a file
// is carved from "fLaC" on, without its tag.
#pragma once

#include <cstdint>
#include <optional>

#include "finders/common/kind.h"

namespace salvik {

/// The fields of STREAMINFO that the walk uses.
struct FlacStreamInfo {
  uint64_t min_block = 0;  // samples per channel
  uint64_t max_block = 0;
  uint64_t min_frame = 0;  // bytes; 0 when the encoder did not know
  uint64_t max_frame = 0;
  uint64_t sample_rate = 0;
  unsigned channels = 0;
  unsigned bits = 0;           // per sample
  uint64_t total_samples = 0;  // per channel; 0 when not stated
  bool has_md5 = false;        // the MD5 is not all zeros
};

/// Reads the 34 bytes of STREAMINFO at `pos`. nullopt when they are not all
/// in `buf`, or for a block size under 16 or a maximum under the minimum,
/// a frame size minimum over a non-zero maximum, a sample rate of 0, or a
/// sample size under 4 bits.
std::optional<FlacStreamInfo> parse_flac_streaminfo(ByteView buf, uint64_t pos);

/// One frame header, as `parse_flac_frame_header` reads it.
struct FlacFrameHeader {
  enum Kind { frame, need_more, no_frame } kind = no_frame;
  uint64_t length = 0;      // the header, its CRC-8 included
  uint64_t block_size = 0;  // samples per channel
  uint64_t number = 0;      // frame number, or first sample if `variable`
  bool variable = false;    // blocking strategy bit
  unsigned channel_assignment = 0;  // 0-7 independent, 8-10 stereo pairs
  unsigned channels = 0;
  unsigned bits = 0;
};

/// Reads the frame header at `pos`: the sync code FF F8 or FF F9, block
/// size, sample rate, channel and sample-size codes, the UTF-8 coded frame
/// or sample number, the optional block size and sample rate, and the
/// CRC-8 over all of them. need_more when the buffer ends inside it;
/// no_frame for a reserved code, a channel count or sample size other than
/// `info`'s, a block size over `info`'s maximum, or a CRC-8 that differs.
FlacFrameHeader parse_flac_frame_header(ByteView buf, uint64_t pos,
                                        const FlacStreamInfo& info);

/// The length of the frame at `pos` whose header is `h`, from its
/// subframes: their headers, warm-up samples, coefficients and Rice-coded
/// residuals, then the padding to a byte and the CRC-16 (which must make
/// the CRC of the frame 0). nullopt for a reserved subframe or coding, a
/// frame longer than `limit` bytes, a CRC-16 that differs, or one that the
/// buffer ends inside (`*short_read` is then set, when given). Used on a
/// frame with no frame behind it (the last), whose end no sync code marks.
std::optional<uint64_t> flac_frame_length(ByteView buf, uint64_t pos,
                                          const FlacFrameHeader& h,
                                          uint64_t limit,
                                          bool* short_read = nullptr);

/// CRC-8, polynomial 0x07, of frame headers.
uint8_t flac_crc8(ByteView bytes);
/// CRC-16, polynomial 0x8005 unreflected, of whole frames, continued from
/// `crc`.
uint16_t flac_crc16(ByteView bytes, uint16_t crc = 0);

/// Where the walk over a stream from its "fLaC" stopped.
struct FlacWalk {
  FinderOutcome outcome = FinderOutcome::not_a_file;
  uint64_t end = 0;       // located: behind the last whole frame
  uint64_t samples = 0;   // per channel, in the frames walked
  bool complete = false;  // the samples reached STREAMINFO's total
  FlacStreamInfo info;
};

/// Walks the stream at `idx` ("fLaC", which it does not test): not_a_file
/// unless STREAMINFO (34 bytes) is the first block and its fields are
/// sound, the metadata blocks (none of type 127) chain to one flagged last,
/// and a frame header numbered 0 follows them. Each frame ends at the first
/// sync code behind its header, within STREAMINFO's maximum frame size (or
/// the size of a frame stored verbatim when none is stated), that opens a
/// header numbered next in line and makes the frame's CRC-16 hold. The
/// frame that brings the samples to the total, and a frame with no frame
/// found behind it, ends where its subframes end (`flac_frame_length`).
/// Located behind the last whole frame: `complete` when the samples then
/// equal the total. need_more while the bytes that decide are not all in
/// the buffer, unless `final` (no bytes follow the buffer): a frame is
/// then ended by its subframes, or the walk stops in front of it.
FlacWalk walk_flac(ByteView buf, uint64_t idx, bool final);

/// The finder of the "fLaC" match at `idx`: `walk_flac`, located from
/// `idx` to the walk's end.
FinderResult find_flac_end(ByteView buf, uint64_t idx);

/// Valid when `walk_flac` over the piece reaches its last byte with the
/// samples of STREAMINFO's total, and libFLAC decodes every frame without
/// a lost sync, bad header or CRC mismatch, and with the MD5 of the decoded
/// samples equal to STREAMINFO's (when one is stated). Uncertain when all
/// that holds but STREAMINFO states no total. Corrupted otherwise.
CarveStatus flac_verdict(ByteView piece);

// Up to 1 GiB: a whole CD as one file, the longest of them 80 minutes of
// 16-bit stereo at 44.1 kHz (800 MB raw, 400 to 600 MB once compressed),
// and hi-res albums near it. The scan keeps a pending file whole, so a
// larger bound would cost as much memory.
inline constexpr Kind FLAC_KIND = {
    .row = {"flac", {"FLAC Audio", "fLaC"sv, ""sv, "flac", 1024 * MiB}},
    .finder = find_flac_end,
    .check = flac_verdict,
};

}  // namespace salvik
