// MP3: the ID3v2 tag, then MPEG audio frame headers (ISO/IEC 11172-3,
// ISO/IEC 13818-3 and the MPEG 2.5 extension), read bit field by bit field.
#include <array>
#include <optional>

#include "finders/common/bounded_reader.h"
#include "finders/mp3/mp3.h"
#include "finders/mp3/mp3_layout.h"

namespace salvik {
namespace {

using namespace mp3_layout;

enum class MpegVersion { mpeg1, mpeg2, mpeg2_5 };
enum class Layer { layer1, layer2, layer3 };

// By the two version bits; 01 is reserved.
constexpr std::array<std::optional<MpegVersion>, 4> MPEG_VERSIONS = {
    MpegVersion::mpeg2_5, std::nullopt, MpegVersion::mpeg2, MpegVersion::mpeg1};

// By the two layer bits; 00 is reserved.
constexpr std::array<std::optional<Layer>, 4> LAYERS = {
    std::nullopt, Layer::layer3, Layer::layer2, Layer::layer1};

// kbit/s by table version (MPEG1, then MPEG2 for MPEG2 and MPEG 2.5), layer
// and bitrate index. Index 0 ("free format") and 15 are refused before a
// lookup.
constexpr std::array<std::array<std::array<uint16_t, 15>, 3>, 2> BITRATES = {{
    {{
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    }},
    {{
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    }},
}};

// Hz by version (MPEG1, MPEG2, MPEG 2.5) and sample-rate index; 3 is
// reserved.
constexpr std::array<std::array<uint32_t, 3>, 3> SAMPLE_RATES = {{
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
}};

// The walk stops after this many frames plus one, whatever follows.
constexpr uint64_t MAX_FRAMES = 200000;

constexpr uint64_t ID3_HEADER = 10;
constexpr uint64_t ID3_FOOTER = 10;
constexpr uint8_t ID3_FOOTER_FLAG = 0x10;
constexpr uint64_t MP3_MAX_SIZE = MP3_KIND.row.entry.max_size;

}  // namespace

Mp3Frame parse_mp3_frame(ByteView buf, uint64_t pos) {
  if (!has_bytes(buf, pos, FRAME_HEADER)) return {Mp3Frame::need_more};
  const uint8_t b1 = buf[pos];
  const uint8_t b2 = buf[pos + 1];
  const uint8_t b3 = buf[pos + 2];
  const uint8_t b4 = buf[pos + 3];
  if (b1 != 0xFF || (b2 & 0xE0) != 0xE0) return {Mp3Frame::no_frame};
  const std::optional<MpegVersion> version = MPEG_VERSIONS[(b2 >> 3) & 3];
  const std::optional<Layer> layer = LAYERS[(b2 >> 1) & 3];
  if (!version || !layer) return {Mp3Frame::no_frame};
  const unsigned bitrate_idx = (b3 >> 4) & 15;
  const unsigned samplerate_idx = (b3 >> 2) & 3;
  const unsigned padding = (b3 >> 1) & 1;
  if (bitrate_idx == 0 || bitrate_idx == 15 || samplerate_idx == 3)
    return {Mp3Frame::no_frame};

  const bool table_mpeg1 = *version == MpegVersion::mpeg1;
  const uint64_t bitrate =
      BITRATES[table_mpeg1 ? 0 : 1][static_cast<size_t>(*layer)][bitrate_idx];
  const uint64_t sample_rate =
      SAMPLE_RATES[static_cast<size_t>(*version)][samplerate_idx];
  uint64_t frame_len = 0;
  if (*layer == Layer::layer1)
    frame_len = (12 * bitrate * 1000 / sample_rate + padding) * 4;
  else if (*layer == Layer::layer2 || table_mpeg1)
    frame_len = 144000 * bitrate / sample_rate + padding;
  else
    frame_len = 72000 * bitrate / sample_rate + padding;
  if (frame_len == 0) return {Mp3Frame::no_frame};
  Mp3Frame frame = {Mp3Frame::frame, frame_len};
  frame.version_bits = (b2 >> 3) & 3;
  frame.layer_bits = (b2 >> 1) & 3;
  frame.sample_rate_index = static_cast<uint8_t>(samplerate_idx);
  frame.mono = (b4 >> 6) == 3;
  frame.crc = (b2 & 1) == 0;
  return frame;
}

Id3Tag parse_id3v2_tag(ByteView buf, uint64_t pos) {
  // The tag's size is four 7-bit bytes ("synchsafe", so that no false frame
  // sync appears in it). A size byte with its high bit set is no such size,
  // so no tag starts here.
  if (!has_bytes(buf, pos, ID3_HEADER)) return {Id3Tag::need_more};
  // The tag header's own fixed fields: major version 2, 3 or 4, a revision
  // that is never FF, and no flag outside the four that versions define.
  const uint8_t version = buf[pos + 3], revision = buf[pos + 4];
  if (version < 2 || version > 4 || revision == 0xFF ||
      (buf[pos + 5] & 0x0F) != 0)
    return {Id3Tag::no_tag};
  uint64_t tag_size = 0;
  for (uint64_t i = 6; i < ID3_HEADER; ++i) {
    if (buf[pos + i] & 0x80) return {Id3Tag::no_tag};
    tag_size = (tag_size << 7) | buf[pos + i];
  }
  const uint64_t footer = buf[pos + 5] & ID3_FOOTER_FLAG ? ID3_FOOTER : 0;
  return {Id3Tag::tag, ID3_HEADER + tag_size + footer};
}

FinderResult find_mp3_end(ByteView buf, uint64_t idx, unsigned min_frames) {
  // The match is an ID3v2 tag, and a tag is no frame: the first frame
  // follows the whole tag.
  const Id3Tag tag = parse_id3v2_tag(buf, idx);
  if (tag.kind == Id3Tag::need_more) return FinderResult::need_more(idx);
  if (tag.kind == Id3Tag::no_tag) return FinderResult::not_a_file();
  uint64_t pos = idx + tag.length;
  // A random "ID3" reads a random tag size of up to 256 MiB; a first frame
  // beyond the row's bound could only ever give a truncated piece.
  if (pos + FRAME_HEADER - idx > MP3_MAX_SIZE)
    return FinderResult::not_a_file();

  uint64_t frames = 0;
  uint64_t last_valid_end = pos;
  bool stopped_at_no_frame = false;
  while (frames <= MAX_FRAMES) {
    const Mp3Frame frame = parse_mp3_frame(buf, pos);
    if (frame.kind == Mp3Frame::need_more) return FinderResult::need_more(idx);
    if (frame.kind == Mp3Frame::no_frame) {
      stopped_at_no_frame = true;
      break;
    }
    if (!has_bytes(buf, pos, frame.length)) return FinderResult::need_more(idx);
    pos += frame.length;
    ++frames;
    last_valid_end = pos;
  }
  if (frames < min_frames) return FinderResult::not_a_file();
  // Most tagging tools also append a 128-byte ID3v1 tag, "TAG" and the
  // fields, right behind the last frame: it belongs to the file, whose
  // recovered copy would otherwise never match the original.
  if (stopped_at_no_frame && buf[last_valid_end] == 'T' &&
      buf[last_valid_end + 1] == 'A' && buf[last_valid_end + 2] == 'G') {
    if (!has_bytes(buf, last_valid_end, ID3V1_TAG))
      return FinderResult::need_more(idx);
    last_valid_end += ID3V1_TAG;
  }
  return FinderResult::located(idx, last_valid_end);
}

FinderResult find_mp3_end(ByteView buf, uint64_t idx) {
  return find_mp3_end(buf, idx, 4);
}

}  // namespace salvik
