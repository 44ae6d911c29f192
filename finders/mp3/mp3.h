// MP3 streams: the ID3v2 tag at the match and the MPEG audio frames behind
// it, walked header by header; the check walks them again and holds the
// count to the one the first frame's Xing, Info or VBRI header states.
//
// What the check cannot tell: the finder ends a piece where the frame chain
// stops, so a stream cut at a frame boundary, or cut where foreign bytes
// begin, is a shorter chain of whole frames. Only the frame count written
// by the encoder (LAME and ffmpeg write an Info or Xing header) shows it
// short. A stream without such a header, cut or broken that way, stays
// structurally sound and is judged valid. Bytes overwritten inside frames,
// their headers left alone, cannot be told either.
#pragma once

#include <cstdint>
#include <optional>

#include "finders/common/kind.h"

namespace salvik {

/// One MPEG audio frame header, as `parse_mp3_frame` reads it.
struct Mp3Frame {
  enum Kind { frame, need_more, no_frame } kind = no_frame;
  uint64_t length = 0;            // the whole frame, its header included
  uint8_t version_bits = 0;       // 0 MPEG 2.5, 2 MPEG-2, 3 MPEG-1
  uint8_t layer_bits = 0;         // 1 Layer III, 2 Layer II, 3 Layer I
  uint8_t sample_rate_index = 0;  // 0 to 2, within the version
  bool mono = false;              // channel mode 3, single channel
  bool crc = false;               // a 16-bit CRC follows the header
};

/// Reads the 4 bytes at `pos` as an MPEG-1, MPEG-2 or MPEG 2.5 Layer I-III
/// frame header. need_more when they are not all in `buf`; no_frame without
/// the 11-bit sync, for a reserved version or layer, the free-format or the
/// forbidden bitrate index, or the reserved sample rate.
Mp3Frame parse_mp3_frame(ByteView buf, uint64_t pos);

/// The ID3v2 tag header at `pos` (10 bytes; its "ID3" is not read).
struct Id3Tag {
  enum Kind { tag, need_more, no_tag } kind = no_tag;
  uint64_t length = 0;  // header, the size it states, and a flagged footer
};

/// need_more when the 10 bytes are not all in `buf`; no_tag for a major
/// version outside 2 to 4, revision FF, an undefined flag, or a size byte
/// with its high bit set.
Id3Tag parse_id3v2_tag(ByteView buf, uint64_t pos);

/// The finder of the "ID3" match at `idx`. Steps over the ID3v2 tag (its
/// 10-byte header, the size it states, and a 10-byte footer when flagged;
/// not_a_file when a size byte has its high bit set), then walks MPEG-1,
/// MPEG-2 and MPEG 2.5 Layer I-III frames back to back. Located from `idx`
/// through the last whole frame (and the 128-byte ID3v1 tag right behind it,
/// if any) once a position holds no frame header and at least `min_frames`
/// frames were walked, or once 200001 were; not_a_file
/// with fewer. need_more when the tag header, a frame header or a frame is
/// not whole in the buffer.
FinderResult find_mp3_end(ByteView buf, uint64_t idx, unsigned min_frames);

/// The bound finder: `find_mp3_end` with 4 as the least number of frames.
FinderResult find_mp3_end(ByteView buf, uint64_t idx);

/// Whether `f` is a frame of the same stream as `first`: the same version,
/// layer, sample rate and channel count. A foreign block that happens to
/// hold a frame sync rarely matches all four fields.
bool same_mp3_stream(const Mp3Frame& f, const Mp3Frame& first);

/// What the encoder wrote of the stream in its first frame.
struct Mp3Stated {
  std::optional<uint64_t> frames;  // the frame count, the header's own
                                   // frame counted or not
  std::optional<uint64_t> bytes;   // from the first frame on, or from the
                                   // file's first byte
  /// The LAME extension's CRC-16 of the frames behind the first one, up to
  /// the last (an ID3v1 tag left out), when the extension is sound: its own
  /// CRC holds, or its music length agrees with the byte count.
  std::optional<uint16_t> music_crc;
  /// The header is named "Info", as LAME and ffmpeg name it for a stream
  /// of constant bitrate (whose frames' lengths follow from their count).
  bool constant_bitrate = false;
};

/// Reads the Xing or Info header (Layer III, behind the side information)
/// with its LAME extension, or the VBRI header, of the frame `f` whose first
/// bytes are `frame` (all of them, or fewer: fields beyond are not read).
/// Zero counts are none; no field is set when there is no such header.
Mp3Stated mp3_stated_length(ByteView frame, const Mp3Frame& f);

/// CRC-16 with the polynomial 0x8005, bits reflected (LAME's music and tag
/// CRCs), continued from `crc` over `bytes`.
uint16_t mp3_crc16(ByteView bytes, uint16_t crc = 0);

/// The verdict on a piece that the finder located. Corrupted unless the
/// piece is an ID3v2 tag ("ID3", the size its header states, a footer when
/// flagged), then at least one MPEG audio frame and whole frames back to
/// back to its end, or to a 128-byte ID3v1 tag ("TAG") that ends it; all
/// frames of the first one's version, layer, sample rate and channel count;
/// and, when the first frame is a Layer III Xing or Info header (at the end
/// of its side information) or a VBRI header (32 bytes behind the frame
/// header), the frame count it states (and the byte count, when given)
/// agrees with the frames walked. Reads each frame's header only.
CarveStatus mp3_verdict(ByteView piece);

/// Puts back together an MP3 stream split in two (see mp3_reassembly.cpp
/// for the break, the search and what an accepted assembly proves). Needs
/// the Xing or Info header's frame and byte counts and the LAME tag's music
/// CRC: without them the file is cut where its frame chain breaks.
Reassembly mp3_reassemble(uint64_t start, uint64_t carved_length,
                          FragmentSource& source);

inline constexpr Kind MP3_KIND = {
    .row = {"mp3", {"MP3 Audio", "ID3"sv, ""sv, "mp3", 50 * MiB}},
    .finder = find_mp3_end,
    .check = mp3_verdict,
    .reassemble = mp3_reassemble,
};

}  // namespace salvik
