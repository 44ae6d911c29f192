/*
 * Drives the MP3 finder over streams built in memory and one real file, and compares the outcome
 * and the end offset it reports. A typical case is an ID3v2 tag, a run of frames of known length
 * and then something that is no frame, so the expected end is a plain sum. Three outcomes are told
 * apart: a located piece, a refusal, and a request for more bytes when the buffer stops before the
 * matter is settled. Most cases go through the two-argument finder; one test passes the least
 * frame count itself.
 */
#include <gtest/gtest.h>

#include "finders/mp3/mp3.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

FinderResult located(uint64_t start, uint64_t end) {
  return FinderResult::located(start, end);
}
FinderResult need_more(uint64_t start) {
  return FinderResult::need_more(start);
}
const FinderResult not_a_file = FinderResult::not_a_file();

// The bound finder is the two-argument overload, and a `Finder` takes it.
constexpr Finder BOUND = find_mp3_end;

// MPEG1 Layer III, 128 kbit/s, 44100 Hz: 417-byte frames.
const Bytes HEADER_417 = bytes({0xFF, 0xFB, 0x90, 0x00});
// Four bytes are a whole frame header's worth, so the finder can see that the chain has ended.
// With fewer bytes behind the last frame it asks for more instead.
const Bytes NO_HEADER = bytes({0x00, 0x00, 0x00, 0x00});

// The empty tag takes 10 bytes, so n frames end at 10 + n * 417: four of them at 1678.
Bytes stream(uint64_t frames) {
  return id3_tag(0) + mp3_frames(HEADER_417, 417, frames);
}

// The walk must begin at 10 plus the stated tag size, plus 10 more when flag 0x10 announces a
// footer: a 300-byte tag puts the first frame at 310, or at 320 with a footer.
TEST(Mp3Finder, StartsTheWalkBehindTheId3v2Tag) {
  const Bytes frames = mp3_frames(HEADER_417, 417, 4) + NO_HEADER;
  std::vector<FinderCase> cases = {
      {"9 bytes of tag header", truncated(stream(4), 9), 0, need_more(0)},
      {"empty tag", id3_tag(0) + frames, 0, located(0, 10 + 4 * 417)},
      // The tag's own bytes may hold anything, frame syncs included.
      {"tag of 300 bytes", id3_tag(300) + frames, 0, located(0, 310 + 4 * 417)},
      {"tag with a footer", id3_tag(300, 0x10) + frames, 0,
       located(0, 320 + 4 * 417)},
      {"tag cut short", truncated(id3_tag(300) + frames, 200), 0, need_more(0)},
      // A tag whose stated size puts the first frame past the row's 50 MiB
      // is refused at once: no whole file could follow it.
      {"tag too large for the row", truncated(id3_tag(52428800 - 13), 10), 0,
       not_a_file},
      {"tag just small enough", truncated(id3_tag(52428800 - 14), 10), 0,
       need_more(0)},
      {"a second tag at the start position", id3_tag(0) + id3_tag(0) + frames,
       0, not_a_file},
      {"3 bytes at the start position, no header", id3_tag(0) + text("ID3"), 0,
       need_more(0)},
  };
  // A synchsafe size keeps every high bit clear; a set one is no tag.
  for (uint64_t at = 6; at < 10; ++at) {
    // Bytes 6 to 9 hold the tag size, seven bits in each.
    Bytes tag = id3_tag(0) + frames;
    tag[at] |= 0x80;
    cases.push_back({"high bit in size byte " + std::to_string(at - 6), tag, 0,
                     not_a_file});
  }
  // The tag header's fixed fields: version 2 to 4, a revision below FF,
  // only the four defined flags.
  for (auto [at, value] :
       {std::pair<int, uint8_t>{3, 1}, {3, 5}, {4, 0xFF}, {5, 0x01}}) {
    Bytes odd = id3_tag(0) + frames;
    odd[at] = value;
    cases.push_back({"tag header byte " + std::to_string(at) + " = " +
                         std::to_string(value),
                     odd, 0, not_a_file});
  }
  Bytes v24 = id3_tag(0, 0x80) + frames;
  // Byte 3 is the major version. The end is the same as for the empty tag above.
  v24[3] = 4;
  cases.push_back({"an ID3v2.4 tag", v24, 0, located(0, 10 + 4 * 417)});
  Bytes stated = id3_tag(0);
  // Byte 7 counts in steps of 2^14, so 0x7F states 127 * 16384 = 2080768 bytes.
  stated[7] = 0x7F;  // 2^21 - 2^14 bytes of tag, far past the buffer
  cases.push_back({"large tag size", stated + frames, 0, need_more(0)});
  expect_cases(BOUND, cases);
}

TEST(Mp3Finder, MeasuresFramesByVersionLayerBitrateAndSampleRate) {
  const struct {
    const char* what;
    Bytes header;
    uint64_t frame_len;
  } frames[] = {
      {"MPEG1 L3 128k 44100", bytes({0xFF, 0xFB, 0x90, 0x00}), 417},
      {"MPEG1 L3 128k 44100 padded", bytes({0xFF, 0xFB, 0x92, 0x00}), 418},
      {"MPEG1 L3 320k 48000", bytes({0xFF, 0xFB, 0xE4, 0x00}), 960},
      {"MPEG1 L1 32k 44100", bytes({0xFF, 0xFF, 0x10, 0x00}), 32},
      {"MPEG1 L1 32k 44100 padded", bytes({0xFF, 0xFF, 0x12, 0x00}), 36},
      {"MPEG1 L2 384k 48000", bytes({0xFF, 0xFD, 0xE4, 0x00}), 1152},
      {"MPEG2 L1 256k 24000", bytes({0xFF, 0xF7, 0xE4, 0x00}), 512},
      {"MPEG2 L2 8k 16000", bytes({0xFF, 0xF5, 0x18, 0x00}), 72},
      {"MPEG2 L3 8k 16000", bytes({0xFF, 0xF3, 0x18, 0x00}), 36},
      {"MPEG2 L3 8k 24000, the shortest", bytes({0xFF, 0xF3, 0x14, 0x00}), 24},
      {"MPEG2 L3 160k 22050 padded", bytes({0xFF, 0xF3, 0xE2, 0x00}), 523},
      {"MPEG2.5 L3 8k 8000", bytes({0xFF, 0xE3, 0x18, 0x00}), 72},
      {"MPEG2.5 L2 40k 12000", bytes({0xFF, 0xE5, 0x54, 0x00}), 480},
      {"MPEG2.5 L1 32k 11025", bytes({0xFF, 0xE7, 0x10, 0x00}), 136},
  };
  std::vector<FinderCase> cases;
  for (const auto& f : frames) {
    // A wrong length lands the walk on the zero bytes of a frame: fewer
    // than four frames, or an end elsewhere.
    cases.push_back(
        {f.what, id3_tag(0) + mp3_frames(f.header, f.frame_len, 4) + NO_HEADER,
         0, located(0, 10 + 4 * f.frame_len)});
  }
  // Every header is judged by itself.
  const Bytes mixed = id3_tag(0) + mp3_frames(frames[0].header, 417, 1) +
                      mp3_frames(frames[3].header, 32, 1) +
                      mp3_frames(frames[11].header, 72, 1) +
                      mp3_frames(frames[1].header, 418, 1) + NO_HEADER;
  // The four frames just meet the least count, so one wrong length anywhere in the chain loses the
  // piece.
  cases.push_back(
      {"mixed frames", mixed, 0, located(0, 10 + 417 + 32 + 72 + 418)});
  expect_cases(BOUND, cases);
}

TEST(Mp3Finder, RefusesHeadersWithReservedOrInvalidFields) {
  std::vector<FinderCase> cases;
  // Four copies are laid out, enough for a piece if the header were accepted, so the refusal can
  // only come from the header.
  const auto no_frame = [&](std::string name, Bytes header) {
    cases.push_back(
        {name, id3_tag(0) + mp3_frames(header, 417, 4), 0, not_a_file});
  };
  // Bits 4 and 3 of the second byte give the version, and 01 is reserved.
  for (uint8_t b2 = 0xE8; b2 <= 0xEF; ++b2)
    no_frame("version 01, byte " + std::to_string(b2), {0xFF, b2, 0x90, 0});
  // Bits 2 and 1 give the layer, and 00 is reserved.
  for (uint8_t b2 : {0xE0, 0xE1, 0xE8, 0xE9, 0xF0, 0xF1, 0xF8, 0xF9})
    no_frame("layer 00, byte " + std::to_string(b2), {0xFF, b2, 0x90, 0});
  for (uint8_t b1 : {0x00, 0xFE, 0x7F})
    no_frame("first byte " + std::to_string(b1), {b1, 0xFB, 0x90, 0});
  // The top three bits of the second byte belong to the frame sync; each of these values has at
  // least one of them clear.
  for (uint8_t b2 : {0x00, 0xDF, 0xC0, 0x7B})
    no_frame("second byte " + std::to_string(b2), {0xFF, b2, 0x90, 0});
  // The high four bits are the bitrate index, where 0 and 15 are refused; bits 3 and 2 are the
  // sample rate index, where 3 is refused. 0x9C has a good bitrate but rate index 3.
  for (uint8_t b3 : {0x00, 0x0F, 0xF0, 0xFF, 0x9C, 0x1C})
    no_frame("third byte " + std::to_string(b3), {0xFF, 0xFB, b3, 0});
  expect_cases(BOUND, cases);
}

// The bytes behind the last whole frame decide the outcome. Four or more that start neither a
// frame nor a tag end the piece there; a buffer that stops earlier, or inside a frame or an ID3v1
// tag, leaves the end open.
TEST(Mp3Finder, NeedsFourWholeFramesAndEndsAtTheLastWholeOne) {
  expect_cases(
      BOUND,
      {
          {"3 frames", stream(3) + NO_HEADER, 0, not_a_file},
          {"4 frames", stream(4) + NO_HEADER, 0, located(0, 10 + 4 * 417)},
          {"9 frames, then text", stream(9) + text("TEXT and more"), 0,
           located(0, 10 + 9 * 417)},
          // A trailing ID3v1 tag belongs to the file.
          {"9 frames, then an ID3v1 tag",
           stream(9) + text("TAG") + Bytes(125, 0x20) + NO_HEADER, 0,
           located(0, 10 + 9 * 417 + 128)},
          {"9 frames, then an ID3v1 tag cut short",
           stream(9) + text("TAG") + Bytes(100, 0x20), 0, need_more(0)},
          {"4 frames, then a frame cut short",
           stream(4) + truncated(mp3_frames(HEADER_417, 417, 1), 416), 0,
           need_more(0)},
          {"last frame at the buffer's end", stream(5), 0, need_more(0)},
          {"3 bytes behind the last frame", stream(5) + bytes({0, 0, 0}), 0,
           need_more(0)},
          {"no frame at all", id3_tag(0) + NO_HEADER, 0, not_a_file},
      });
}

// The same two frames are a piece when two are asked for and none when three are. Without the
// argument the least count is four.
TEST(Mp3Finder, TakesItsLeastFrameCountFromTheCaller) {
  const Bytes two = stream(2) + NO_HEADER;
  EXPECT_EQ(find_mp3_end(view(two), 0, 2), located(0, 10 + 2 * 417));
  EXPECT_EQ(find_mp3_end(view(two), 0, 3), not_a_file);
  EXPECT_EQ(find_mp3_end(view(two), 0), not_a_file);
  const Bytes four = stream(4) + NO_HEADER;
  EXPECT_EQ(find_mp3_end(view(four), 0), find_mp3_end(view(four), 0, 4));
}

// At the cap the end is settled, so the finder locates the piece even where the buffer stops,
// while one frame fewer still asks for more. Frames of 24 bytes keep the buffer below 5 MB.
TEST(Mp3Finder, StopsAfterThe200001stFrame) {
  const Bytes shortest = bytes({0xFF, 0xF3, 0x14, 0x00});  // 24 bytes
  const Bytes capped = id3_tag(0) + mp3_frames(shortest, 24, 200001);
  const uint64_t end = 10 + 24 * 200001;
  expect_cases(
      BOUND,
      {
          {"200001 frames at the buffer's end", capped, 0, located(0, end)},
          {"more frames behind", capped + mp3_frames(shortest, 24, 3), 0,
           located(0, end)},
          {"a frame cut short behind", capped + truncated(shortest, 3), 0,
           located(0, end)},
          {"200000 frames at the buffer's end", truncated(capped, end - 24), 0,
           need_more(0)},
      });
}

TEST(Mp3Finder, LocatesARealStreamWithItsId3v1Tag) {
  // ffmpeg with libmp3lame: an ID3v2.3 tag with a title, frames, and a
  // 128-byte ID3v1 tag ("TAG") that is no frame header.
  const Bytes file = data_file("tone.mp3");
  // The iterators below step back 128 bytes from the end, so a shorter file must stop the test
  // first.
  ASSERT_GT(file.size(), 128u);
  ASSERT_EQ(text("TAG"), Bytes(file.end() - 128, file.end() - 125));
  // A complete ID3v1 tag settles the end without any byte behind it, unlike a last frame at the
  // buffer's end.
  expect_case(BOUND, {"tone.mp3", file, 0, located(0, file.size())});
  expect_case(BOUND, {"tone.mp3 without its ID3v1 tag",
                      truncated(file, file.size() - 128), 0, need_more(0)});
  expect_case(BOUND, {"tone.mp3 with its ID3v1 tag cut short",
                      truncated(file, file.size() - 1), 0, need_more(0)});
}

}  // namespace
}  // namespace salvik
