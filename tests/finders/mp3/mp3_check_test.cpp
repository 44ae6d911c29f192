#include <gtest/gtest.h>

#include <string>

#include "finders/mp3/mp3.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {

namespace {

using namespace test;

constexpr CarveStatus VALID = CarveStatus::valid;
constexpr CarveStatus CORRUPTED = CarveStatus::corrupted;

CarveStatus judge(const Bytes& b) { return mp3_verdict(view(b)); }

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, stereo: 417-byte frames; and the
// same at 48000 Hz (384 bytes).
const Bytes HEADER_417 = bytes({0xFF, 0xFB, 0x90, 0x00});
const Bytes HEADER_48K = bytes({0xFF, 0xFB, 0x94, 0x00});
// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, single channel.
const Bytes HEADER_MONO = bytes({0xFF, 0xFB, 0x90, 0xC0});

Bytes id3v1() { return text("TAG") + filled(125, ' '); }

// A first frame holding an Info header (at 36: stereo MPEG-1 side
// information) with the counts that `flags` names: 1 frames, 2 bytes.
Bytes info_frame(uint32_t frames, uint32_t bytes, uint32_t flags = 3) {
  Bytes b = HEADER_417;
  b.resize(417);
  put_be(b, 36, 0x496E666F, 4);  // "Info"
  put_be(b, 40, flags, 4);
  uint64_t at = 44;
  if (flags & 1) put_be(b, at, frames, 4), at += 4;
  if (flags & 2) put_be(b, at, bytes, 4);
  return b;
}

TEST(Mp3Check, WalksFramesFromTheTagToTheEndOfThePiece) {
  const Bytes frames = mp3_frames(HEADER_417, 417, 5);
  const struct {
    const char* what;
    Bytes piece;
    CarveStatus want;
  } cases[] = {
      {"tag and frames", id3_tag(20) + frames, VALID},
      {"tag with a footer", id3_tag(20, 0x10) + frames, VALID},
      {"then an ID3v1 tag", id3_tag(0) + frames + id3v1(), VALID},
      {"then an ID3v1 tag one byte short",
       id3_tag(0) + frames + truncated(id3v1(), 127), CORRUPTED},
      {"then 128 bytes that are no ID3v1 tag",
       id3_tag(0) + frames + filled(128, 'T'), CORRUPTED},
      {"the last frame cut short", truncated(id3_tag(0) + frames, 10 + 2000),
       CORRUPTED},
      {"a byte behind the last frame", id3_tag(0) + frames + filled(1),
       CORRUPTED},
      {"a frame of another sample rate",
       id3_tag(0) + frames + mp3_frames(HEADER_48K, 384, 1), CORRUPTED},
      {"a frame of another channel count",
       id3_tag(0) + frames + mp3_frames(HEADER_MONO, 417, 1), CORRUPTED},
      {"a tag and no frame", id3_tag(20), CORRUPTED},
      {"a tag longer than the piece", truncated(id3_tag(300) + frames, 200),
       CORRUPTED},
      {"no ID3 at the start",
       [&] {
         Bytes b = id3_tag(0) + frames;
         b[2] = '2';
         return b;
       }(),
       CORRUPTED},
      {"nothing", {}, CORRUPTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judge(c.piece), c.want);
  }
}

TEST(Mp3Check, HoldsTheFramesToTheCountOfTheInfoHeader) {
  const Bytes rest = mp3_frames(HEADER_417, 417, 4);
  const uint32_t bytes = 5 * 417;
  const struct {
    const char* what;
    Bytes first;
    CarveStatus want;
  } cases[] = {
      {"4 frames behind the header", info_frame(4, bytes), VALID},
      {"5 frames, the header's own counted", info_frame(5, bytes), VALID},
      {"bytes from the file's start", info_frame(4, bytes + 10), VALID},
      {"3 frames stated", info_frame(3, bytes), CORRUPTED},
      {"6 frames stated", info_frame(6, bytes), CORRUPTED},
      {"a frame's bytes more", info_frame(5, bytes + 417), CORRUPTED},
      {"frames only, 3 stated", info_frame(3, 0, 1), CORRUPTED},
      {"bytes only, one short", info_frame(0, bytes - 1, 2), CORRUPTED},
      {"counts left at 0", info_frame(0, 0), VALID},
      {"no counts flagged", info_frame(99, 99, 0), VALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judge(id3_tag(0) + c.first + rest), c.want);
  }
}

Bytes noise(size_t n) {
  Bytes b(n);
  uint32_t x = 987654321;
  for (uint8_t& v : b) {
    x = x * 1103515245 + 12345;
    v = uint8_t(x >> 16);
  }
  return b;
}

// The piece the finder locates in `buf`, a stream at its start, followed
// on the drive by zeros: a frame cut short is completed by them.
Bytes located_piece(const Bytes& buf) {
  const Bytes on_drive = buf + filled(2000);
  const FinderResult r = find_mp3_end(view(on_drive), 0);
  EXPECT_EQ(r.outcome, FinderOutcome::located);
  return truncated(on_drive, r.end_idx);
}

TEST(Mp3Check, JudgesRealFilesFromLameInFfmpeg) {
  const struct {
    const char* name;
    // The verdict on a piece cut where the frame chain stops: corrupted
    // only when an Info or Xing header states the frame count.
    CarveStatus chain_cut;
  } files[] = {
      {"tone.mp3", CORRUPTED},    // CBR, single channel, Info, ID3v1 tag
      {"vbr.mp3", CORRUPTED},     // VBR stereo, Xing
      {"vbr22k.mp3", CORRUPTED},  // MPEG-2 VBR, single channel, Xing
      {"noxing.mp3", VALID},      // CBR with no header
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const Bytes file = data_file(f.name);
    EXPECT_EQ(judge(file), VALID);
    EXPECT_EQ(judge(located_piece(file)), VALID);
    const Bytes half = truncated(file, file.size() / 2);
    EXPECT_EQ(judge(half), CORRUPTED);
    EXPECT_EQ(judge(located_piece(half)), f.chain_cut);

    const Bytes mixed(noise(4096));
    Bytes noisy(file.begin(), file.begin() + file.size() / 2);
    noisy = noisy + mixed + Bytes(file.begin() + file.size() / 2, file.end());
    EXPECT_EQ(judge(noisy), CORRUPTED);
    const Bytes cut = located_piece(noisy);
    EXPECT_LT(cut.size(), file.size());
    EXPECT_EQ(judge(cut), f.chain_cut);
  }
}

}  // namespace
}  // namespace salvik
