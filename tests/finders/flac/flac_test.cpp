// The FLAC finder and check over real streams that ffmpeg wrote: a mono
// tone, stereo noise at 24 bits with large decorrelated frames, and one
// written to a pipe (no total, no MD5).
#include "finders/flac/flac.h"

#include <gtest/gtest.h>

#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

CarveStatus judge(const Bytes& b) { return flac_verdict(view(b)); }

// Where STREAMINFO's MD5 lies: "fLaC", the block header, 18 bytes in.
constexpr uint64_t MD5_AT = 8 + 18;

TEST(FlacCheck, RealStreamsAreValidAndTheirDamagedCopiesCorrupted) {
  const struct {
    const char* name;
    CarveStatus whole;
  } files[] = {
      {"tone.flac", CarveStatus::valid},
      {"noise.flac", CarveStatus::valid},
      // No total: whole frames prove no end.
      {"piped.flac", CarveStatus::uncertain},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const Bytes flac = data_file(f.name);
    EXPECT_EQ(judge(flac), f.whole);
    for (const Damaged& d : damaged_copies(flac)) {
      SCOPED_TRACE(d.name);
      EXPECT_EQ(judge(d.bytes), CarveStatus::corrupted);
    }
  }
}

TEST(FlacCheck, CutsAtFrameBoundariesAndMd5MismatchesAreCorrupted) {
  const Bytes tone = data_file("tone.flac");
  // The tone's frames, walked: cut the stream right behind its first frame,
  // where a carver that trusted the CRCs alone would see a whole stream.
  FlacWalk first = walk_flac(view(tone), 0, true);
  ASSERT_EQ(first.outcome, FinderOutcome::located);
  ASSERT_TRUE(first.complete);
  Bytes md5 = tone;
  md5[MD5_AT + 5] ^= 0x01;
  Bytes frame_byte = tone;  // a byte inside a frame: its CRC-16 fails
  frame_byte[tone.size() - 100] ^= 0x10;
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"the last frame cut off", truncated(tone, tone.size() - 1)},
      {"the MD5 of other samples", md5},
      {"one bit flipped in a frame", frame_byte},
      {"no frames", truncated(tone, 8 + 34)},
      {"not fLaC", text("fLaX") + Bytes(tone.begin() + 4, tone.end())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.bytes), CarveStatus::corrupted);
  }
}

TEST(FlacFinder, EndsBehindTheLastFrameWhateverFollows) {
  const Bytes tone = data_file("tone.flac");
  const Bytes noise_flac = data_file("noise.flac");
  const Bytes piped = data_file("piped.flac");
  const uint64_t t = tone.size();
  std::vector<FinderCase> cases = {
      {"noise behind", tone + noise(5000, 3), 0, FinderResult::located(0, t)},
      {"zeros behind", tone + filled(70000), 0, FinderResult::located(0, t)},
      {"another stream behind", tone + noise_flac, 0,
       FinderResult::located(0, t)},
      {"the stereo stream", noise_flac + noise(3000, 5), 0,
       FinderResult::located(0, noise_flac.size())},
      {"its own frames again behind", tone + tone, 0,
       FinderResult::located(0, t)},
      // No total: the walk goes on while frames follow, and a frame whose
      // subframes end it closes the stream.
      {"no total, noise behind", piped + noise(12000, 9), 0,
       FinderResult::located(0, piped.size())},
      {"cut inside a frame", truncated(tone, t / 2), 0,
       FinderResult::need_more(0)},
      {"cut inside STREAMINFO", truncated(tone, 20), 0,
       FinderResult::need_more(0)},
  };
  // A broken stream ends behind its last whole frame: noise over the middle.
  Bytes broken = tone;
  const Bytes block = noise(4096, 7);
  std::copy(block.begin(), block.end(), broken.begin() + t / 2);
  const FlacWalk w = walk_flac(view(broken + noise(40000, 2)), 0, false);
  EXPECT_EQ(w.outcome, FinderOutcome::located);
  EXPECT_FALSE(w.complete);
  EXPECT_LE(w.end, t / 2);
  expect_cases(find_flac_end, cases);
}

TEST(FlacFinder, HeadersInNoiseMakeNoStream) {
  const Bytes tone = data_file("tone.flac");
  auto with_byte = [&](uint64_t pos, uint8_t value) {
    Bytes b = tone;
    b[pos] = value;
    return b;
  };
  const Bytes after = noise(60000, 4);
  std::vector<FinderCase> cases = {
      {"fLaC and noise", text("fLaC") + after, 0, FinderResult::not_a_file()},
      {"a first block other than STREAMINFO", with_byte(4, 0x04), 0,
       FinderResult::not_a_file()},
      {"a block size under 16", with_byte(9, 0x08), 0,
       FinderResult::not_a_file()},
      {"a sample rate of 0", {}, 0, FinderResult::not_a_file()},
      {"STREAMINFO, last, and noise", with_byte(4, 0x80), 0,
       FinderResult::not_a_file()},
  };
  cases.back().buf = truncated(cases.back().buf, 42) + after;
  Bytes no_rate = tone;  // 20-bit sample rate at 18: all three bytes
  no_rate[18] = 0;
  no_rate[19] = 0;
  no_rate[20] &= 0x0F;
  cases[3].buf = no_rate;
  expect_cases(find_flac_end, cases);
}

}  // namespace
}  // namespace salvik
