// MP3: the verdict on a carved piece, from its chain of frame headers and
// the frame count its encoder wrote in the first frame.
//
// libmpg123 decodes MP3s, but a decoder resyncs past junk and plays a cut
// stream to its last frame: it cannot say that a piece is whole. What is
// asked here is whether the frames the finder walked, read by the same
// header parser, are one unbroken stream of the length the encoder stated,
// which needs each frame's header and the first frame's tag only.
#include <optional>
#include <string_view>

#include "finders/bounded_reader.h"
#include "finders/mp3.h"

namespace salvik {
namespace {

constexpr uint64_t ID3V1_TAG = 128;
constexpr uint64_t FRAME_HEADER = 4;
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

// A frame of the same stream as `first`: a foreign block that happens to
// hold a frame sync rarely matches all four fields.
bool same_stream(const Mp3Frame& f, const Mp3Frame& first) {
  return f.version_bits == first.version_bits &&
         f.layer_bits == first.layer_bits &&
         f.sample_rate_index == first.sample_rate_index && f.mono == first.mono;
}

// What the encoder wrote of the stream's length; zero counts are none (an
// encoder that could not seek back to its first frame leaves them so).
struct Stated {
  std::optional<uint64_t> frames;
  std::optional<uint64_t> bytes;
};

std::optional<uint64_t> nonzero(std::optional<uint64_t> v) {
  return v && *v != 0 ? v : std::nullopt;
}

// Reads the Xing or Info header (Layer III, behind the side information,
// whose length is set by version and channels) or the VBRI header of the
// whole frame `f` at `at`.
Stated stated_length(ByteView p, uint64_t at, const Mp3Frame& f) {
  const ByteView frame = p.subspan(at, f.length);
  Stated s;
  if (f.layer_bits == LAYER3) {
    const uint64_t side_info =
        f.version_bits == MPEG1 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    const uint64_t x = FRAME_HEADER + (f.crc ? CRC : 0) + side_info;
    if (text_at(frame, x, "Xing") || text_at(frame, x, "Info")) {
      const std::optional<uint64_t> flags = be32(frame, x + 4);
      uint64_t field = x + 8;
      if (flags && (*flags & XING_FRAMES)) {
        s.frames = nonzero(be32(frame, field));
        field += 4;
      }
      if (flags && (*flags & XING_BYTES)) s.bytes = nonzero(be32(frame, field));
      return s;
    }
  }
  if (text_at(frame, VBRI_AT, "VBRI") && has_bytes(frame, VBRI_AT, VBRI_LEN)) {
    s.bytes = nonzero(be32(frame, VBRI_AT + 10));
    s.frames = nonzero(be32(frame, VBRI_AT + 14));
  }
  return s;
}

}  // namespace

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
    if (!same_stream(f, head) || !has_bytes(piece, pos, f.length))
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
  const Stated stated = stated_length(piece, first, head);
  if (stated.frames && *stated.frames != frames && *stated.frames != frames - 1)
    return CarveStatus::corrupted;
  if (stated.bytes && *stated.bytes != pos - first && *stated.bytes != pos)
    return CarveStatus::corrupted;
  return CarveStatus::valid;
}

}  // namespace salvik
