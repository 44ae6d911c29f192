// Real files of the kinds whose structure can tell a whole file from a
// damaged one, each in an image beside its first half and beside a copy
// with foreign bytes inserted in its middle, all followed by noise: every
// whole file comes out valid and exact, and nothing under valid/ is a
// damaged copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "tests/test_util.h"

namespace salvik::test {
namespace {

namespace fs = std::filesystem;

const fs::path TESTS = fs::path(__FILE__).parent_path().parent_path();

// One file of each kind and make (encoder, writer), from the test data.
const char* const FILES[] = {
    "engine/data/jpeg_baseline.jpg",
    "engine/data/jpeg_progressive.jpg",
    "engine/data/jpeg_exif_thumbnail.jpg",
    "engine/data/png_rgb.png",
    "finders/data/interlaced.png",
    "finders/data/animated.gif",
    "finders/data/plasma.gif",
    "engine/data/pdf_plain.pdf",
    "engine/data/pdf_incremental.pdf",
    "finders/data/pdf_xref_stream.pdf",
    "engine/data/zip_with_comment.zip",
    "finders/data/normal.7z",
    "finders/data/stored.7z",
    "finders/data/clip.mp4",  // its moov box after its data
    "finders/data/tone.flac",
    "finders/data/noise.flac",
    "finders/data/tone.opus",
    "finders/data/two_streams.ogg",
};

bool holds(const Bytes& hay, const Bytes& needle, size_t from) {
  return std::search(hay.begin() + static_cast<ptrdiff_t>(from), hay.end(),
                     needle.begin(), needle.end()) != hay.end();
}

// The image: each file, its first half and a spliced copy, with noise
// behind each; `whole` gets the files.
Bytes image_of_copies(std::vector<Bytes>& whole) {
  std::vector<Placed> parts;
  uint64_t at = 4096;
  uint32_t seed = 1;
  auto place = [&](const Bytes& data) {
    parts.push_back({at, data});
    at += data.size() + 65536 + 977;  // noise behind every file
  };
  for (const char* name : FILES) {
    const Bytes file = read_file(TESTS / name);
    EXPECT_GT(file.size(), 64u) << name;
    whole.push_back(file);
    const size_t half = file.size() / 2;
    Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(half));
    Bytes spliced = cut;
    append(spliced, inert_noise(4096, ++seed));
    spliced.insert(spliced.end(), file.begin() + static_cast<ptrdiff_t>(half),
                   file.end());
    place(file);
    place(cut);
    place(spliced);
  }
  return image_of(at, parts);
}

TEST(DamagedCopies, WholeFilesComeOutValidAndDamagedCopiesNever) {
  std::vector<Bytes> whole;
  const Bytes image = image_of_copies(whole);
  TempDir dir;
  const RunRecord rec =
      run_engine("vol", dir.str("out"), all_keys(), memory_opener(image));
  const auto files = files_under(dir.path() / "out");

  for (size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE(FILES[i]);
    bool found = false;
    for (const auto& [path, bytes] : files)
      found |= path.starts_with("valid/") && bytes == whole[i];
    EXPECT_TRUE(found) << ::testing::PrintToString(rec.logs);
  }
  // Under valid/: a whole file, or a whole file stored inside one (a
  // photo's thumbnail); never a copy's start that is not a whole file.
  for (const auto& [path, bytes] : files) {
    if (!path.starts_with("valid/")) continue;
    SCOPED_TRACE(path);
    bool known = false;
    for (const Bytes& w : whole) known |= bytes == w || holds(w, bytes, 1);
    EXPECT_TRUE(known) << bytes.size() << " bytes";
  }
}

void put_be32(Bytes& to, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    to.push_back(static_cast<uint8_t>(v >> shift));
}
void put_le32(Bytes& to, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    to.push_back(static_cast<uint8_t>(v >> shift));
}

// Files that hold a whole file of their own kind and fail their check:
// the search goes on inside them only once their verdict is known. An
// MP4 of a file-type box and a media box that holds a whole MP4 and no
// movie box; a WAV whose sound is noise around a whole WAV.
Bytes files_holding_their_kind() {
  const Bytes clip = read_file(TESTS / "finders/data/clip.mp4");
  const uint32_t ftyp_size =
      (uint32_t{clip[0]} << 24) | (clip[1] << 16) | (clip[2] << 8) | clip[3];
  Bytes mdat_payload = inert_noise(50, 7);
  append(mdat_payload, clip);
  append(mdat_payload, inert_noise(50, 8));
  Bytes files(clip.begin(), clip.begin() + ftyp_size);
  put_be32(files, static_cast<uint32_t>(8 + mdat_payload.size()));
  append(files, "mdat");
  append(files, mdat_payload);
  append(files, inert_noise(30000, 9));

  // Noise over the whole range of the samples, which no sound is.
  std::mt19937 rng(10);
  auto noise = [&](size_t n) {
    Bytes out(n);
    for (uint8_t& byte : out) byte = static_cast<uint8_t>(rng());
    return out;
  };
  const Bytes tone = read_file(TESTS / "finders/data/tone.wav");
  Bytes sound = noise(8192);
  append(sound, tone);
  append(sound, noise(4096));
  Bytes body;
  append(body, "WAVEfmt ");
  put_le32(body, 16);
  const uint8_t pcm[] = {1,    0,    2, 0, 0x44, 0xAC, 0,  0,
                         0x10, 0xB1, 2, 0, 4,    0,    16, 0};
  body.insert(body.end(), std::begin(pcm), std::end(pcm));
  append(body, "data");
  put_le32(body, static_cast<uint32_t>(sound.size()));
  append(body, sound);
  append(files, "RIFF");
  put_le32(files, static_cast<uint32_t>(body.size()));
  append(files, body);
  append(files, inert_noise(30000, 12));
  return files;
}

// Pieces judged on worker threads are filed as the scan found them: the
// same files under the same names, and the same log lines and progress
// reports in the same order, as when the scan's thread judges each piece
// itself. The image holds pieces found inside failed ones, and unreadable
// stretches whose error lines fall among the pieces.
TEST(DamagedCopies, ManyThreadsJudgingGiveTheRunOfOne) {
  std::vector<Bytes> whole;
  Bytes image = image_of_copies(whole);
  append(image, files_holding_their_kind());
  MemoryDevice::Faults faults;
  faults.bad = {{image.size() / 3, image.size() / 3 + 700},
                {image.size() / 2, image.size() / 2 + 5000}};
  TempDir dir;
  const RunRecord one =
      run_engine("vol", dir.str("one"), all_keys(),
                 memory_opener(image, faults), nullptr, false, 1);
  for (unsigned jobs : {2u, 5u}) {
    SCOPED_TRACE(jobs);
    const std::string out = dir.str("many" + std::to_string(jobs));
    const RunRecord many =
        run_engine("vol", out, all_keys(), memory_opener(image, faults),
                   nullptr, false, jobs);
    std::vector<std::string> expected = one.sequence;
    // The summary names its own output folder.
    expected.back().replace(expected.back().find(dir.str("one")),
                            dir.str("one").size(), out);
    EXPECT_EQ(many.sequence, expected);
    EXPECT_EQ(files_under(dir.path() / ("many" + std::to_string(jobs))),
              files_under(dir.path() / "one"));
  }
  EXPECT_GT(one.count(CarveStatus::corrupted), 10u);
  // The MP4 and the WAV inside the failed ones came out.
  const auto files = files_under(dir.path() / "one");
  for (const char* name : {"finders/data/clip.mp4", "finders/data/tone.wav"}) {
    const Bytes inner = read_file(TESTS / name);
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const auto& f) {
      return f.first.starts_with("valid/") && f.second == inner;
    })) << name;
  }
  EXPECT_EQ(std::count_if(
                one.events.begin(), one.events.end(),
                [](const LogEvent& e) { return e.level == LogLevel::error; }),
            2);
}

}  // namespace
}  // namespace salvik::test
