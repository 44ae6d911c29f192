// MP3: the verdict on a carved piece, from its chain of frame headers and
// the frame count its encoder wrote in the first frame.
//
// libmpg123 decodes MP3s, but a decoder resyncs past junk and plays a cut
// stream to its last frame: it cannot say that a piece is whole. What is
// asked here is whether the frames the finder walked, read by the same
// header parser, are one unbroken stream of the length the encoder stated,
// which needs each frame's header and the first frame's tag only.
#include <array>
#include <optional>
#include <string_view>

#include "finders/common/bounded_reader.h"
#include "finders/mp3/mp3.h"
#include "finders/mp3/mp3_layout.h"

namespace salvik {
namespace {

using namespace mp3_layout;

constexpr uint64_t CRC = 2;
// The VBRI header of Fraunhofer's encoder stands 32 bytes behind the frame
// header, whatever the version and channels.
constexpr uint64_t VBRI_AT = FRAME_HEADER + 32;
constexpr uint64_t VBRI_LEN = 18;  // up to its frame count

constexpr uint8_t MPEG1 = 3;
constexpr uint8_t LAYER3 = 1;
// Xing, Info flags: which counts follow the flags.
constexpr uint64_t XING_FRAMES = 1;
constexpr uint64_t XING_BYTES = 2;

bool text_at(ByteView p, uint64_t pos, std::string_view s) {
  if (!has_bytes(p, pos, s.size())) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (p[pos + i] != static_cast<uint8_t>(s[i])) return false;
  return true;
}

// The LAME extension behind a Xing or Info header that has all four
// fields (LAME and ffmpeg write them all): its music length at 28, its
// music CRC at 32, its own CRC at 34.
constexpr uint64_t XING_ALL = 0xF;
constexpr uint64_t XING_FIELDS = 120;  // "Xing", flags, counts, TOC, quality
constexpr uint64_t LAME_MUSIC_LENGTH = 28;
constexpr uint64_t LAME_MUSIC_CRC = 32;
constexpr uint64_t LAME_TAG_CRC = 34;
// ffmpeg sums the tag's CRC over the frame's first 190 bytes whatever the
// tag's place; LAME over the bytes before the field. For MPEG-1 stereo the
// two agree.
constexpr uint64_t FFMPEG_TAG_CRC_SPAN = 190;

std::optional<uint64_t> nonzero(std::optional<uint64_t> v) {
  return v && *v != 0 ? v : std::nullopt;
}

constexpr std::array<uint16_t, 256> CRC16_TABLE = [] {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xA001 : c >> 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}();

// The music CRC of the LAME extension at `lame` in `frame`, when the
// extension is sound.
std::optional<uint16_t> music_crc(ByteView frame, uint64_t lame,
                                  std::optional<uint64_t> bytes) {
  const std::optional<uint64_t> tag_crc = be16(frame, lame + LAME_TAG_CRC);
  if (!tag_crc) return std::nullopt;
  const uint64_t before = lame + LAME_TAG_CRC;
  const bool lame_sum = mp3_crc16(frame.first(before)) == *tag_crc;
  const bool ffmpeg_sum =
      has_bytes(frame, 0, FFMPEG_TAG_CRC_SPAN) &&
      mp3_crc16(frame.first(FFMPEG_TAG_CRC_SPAN)) == *tag_crc;
  // ffmpeg's sum over 190 bytes runs past a short single-channel frame;
  // there the music length, written with the byte count, vouches instead.
  const std::optional<uint64_t> length = be32(frame, lame + LAME_MUSIC_LENGTH);
  const bool coherent = bytes && length && *length == *bytes;
  if (!lame_sum && !ffmpeg_sum && !coherent) return std::nullopt;
  const std::optional<uint64_t> crc = be16(frame, lame + LAME_MUSIC_CRC);
  if (!crc) return std::nullopt;
  return static_cast<uint16_t>(*crc);
}

}  // namespace

uint16_t mp3_crc16(ByteView bytes, uint16_t crc) {
  for (const uint8_t b : bytes)
    crc = static_cast<uint16_t>((crc >> 8) ^ CRC16_TABLE[(crc ^ b) & 0xFF]);
  return crc;
}

bool same_mp3_stream(const Mp3Frame& f, const Mp3Frame& first) {
  return f.version_bits == first.version_bits &&
         f.layer_bits == first.layer_bits &&
         f.sample_rate_index == first.sample_rate_index && f.mono == first.mono;
}

Mp3Stated mp3_stated_length(ByteView frame, const Mp3Frame& f) {
  if (frame.size() > f.length) frame = frame.first(f.length);
  Mp3Stated s;
  if (f.layer_bits == LAYER3) {
    const uint64_t side_info =
        f.version_bits == MPEG1 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    const uint64_t x = FRAME_HEADER + (f.crc ? CRC : 0) + side_info;
    s.constant_bitrate = text_at(frame, x, "Info");
    if (text_at(frame, x, "Xing") || s.constant_bitrate) {
      const std::optional<uint64_t> flags = be32(frame, x + 4);
      uint64_t field = x + 8;
      if (flags && (*flags & XING_FRAMES)) {
        s.frames = nonzero(be32(frame, field));
        field += 4;
      }
      if (flags && (*flags & XING_BYTES)) s.bytes = nonzero(be32(frame, field));
      if (flags && (*flags & XING_ALL) == XING_ALL)
        s.music_crc = music_crc(frame, x + XING_FIELDS, s.bytes);
      return s;
    }
  }
  if (text_at(frame, VBRI_AT, "VBRI") && has_bytes(frame, VBRI_AT, VBRI_LEN)) {
    s.bytes = nonzero(be32(frame, VBRI_AT + 10));
    s.frames = nonzero(be32(frame, VBRI_AT + 14));
  }
  return s;
}

CarveStatus mp3_verdict(ByteView piece) {
  if (!text_at(piece, 0, "ID3")) return CarveStatus::corrupted;
  const Id3Tag tag = parse_id3v2_tag(piece, 0);
  if (tag.kind != Id3Tag::tag || tag.length > piece.size())
    return CarveStatus::corrupted;
  const uint64_t first = tag.length;
  const Mp3Frame head = parse_mp3_frame(piece, first);
  if (head.kind != Mp3Frame::frame || !has_bytes(piece, first, head.length))
    return CarveStatus::corrupted;

  // Each frame is at least 1 byte long: the walk ends within the piece.
  uint64_t pos = first;
  uint64_t frames = 0;
  for (;;) {
    const Mp3Frame f = parse_mp3_frame(piece, pos);
    if (f.kind != Mp3Frame::frame) break;
    if (!same_mp3_stream(f, head) || !has_bytes(piece, pos, f.length))
      return CarveStatus::corrupted;
    pos += f.length;
    ++frames;
  }
  const uint64_t rest = piece.size() - pos;
  if (rest != 0 && !(rest == ID3V1_TAG && text_at(piece, pos, "TAG")))
    return CarveStatus::corrupted;

  // LAME and ffmpeg leave the header's own frame out of the frame count and
  // put it in the byte count; other writers count the frame, or the ID3v2
  // tag too. Either is taken: the byte count, when given, still tells a
  // stream one frame short.
  const Mp3Stated stated =
      mp3_stated_length(piece.subspan(first, head.length), head);
  if (stated.frames && *stated.frames != frames && *stated.frames != frames - 1)
    return CarveStatus::corrupted;
  if (stated.bytes && *stated.bytes != pos - first && *stated.bytes != pos)
    return CarveStatus::corrupted;
  return CarveStatus::valid;
}

}  // namespace salvik
