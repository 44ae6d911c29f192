// The MP4 and MP3 checks on files that the host's ffmpeg makes with other
// codecs, layouts and muxer flags than the committed ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "finders/iso_media/mp4.h"
#include "finders/mp3/mp3.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {

namespace {

using namespace test;

const std::string VIDEO = "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 ";
const std::string AUDIO = "-f lavfi -i sine=frequency=440:duration=1 ";

TEST(MediaCheckOnHost, FfmpegFilesAreValidAndTheirDamagedCopiesCorrupted) {
  if (find_program("ffmpeg").empty())
    GTEST_SKIP() << "needs ffmpeg (Debian package ffmpeg)";
  const struct {
    const char* name;
    std::string args;
    IntegrityCheck check;
  } files[] = {
      {"mpeg4_mp3.mp4", VIDEO + AUDIO + "-c:v mpeg4 -c:a libmp3lame",
       mp4_verdict},
      {"alac.m4a", AUDIO + "-c:a alac -movflags +faststart", mp4_verdict},
      {"separate_moof.mp4",
       VIDEO + AUDIO +
           "-c:v libx264 -c:a aac -movflags "
           "frag_keyframe+empty_moov+separate_moof",
       mp4_verdict},
      {"quicktime.mov", VIDEO + AUDIO + "-c:v libx264 -c:a aac -f mov",
       mp4_verdict},
      {"first_fragment_in_moov.mp4",
       VIDEO + "-c:v libx264 -movflags frag_keyframe", mp4_verdict},
      {"dash.mp4",
       VIDEO + AUDIO + "-c:v libx264 -c:a aac -movflags frag_every_frame+dash",
       mp4_verdict},
      {"mpeg25_8k.mp3", AUDIO + "-ar 8000 -c:a libmp3lame -b:a 8k",
       mp3_verdict},
      {"cbr320.mp3", AUDIO + "-ac 2 -c:a libmp3lame -b:a 320k", mp3_verdict},
      {"vbr48k.mp3", AUDIO + "-ar 48000 -ac 2 -c:a libmp3lame -q:a 0",
       mp3_verdict},
      {"id3v1_noxing.mp3",
       AUDIO + "-c:a libmp3lame -write_xing 0 -write_id3v1 1", mp3_verdict},
  };
  ScratchDir dir;
  std::mt19937 rng(4);
  Bytes noise(4096);
  for (uint8_t& b : noise) b = uint8_t(rng());
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = (dir / f.name).string();
    const std::string command = "ffmpeg -hide_banner -loglevel error -y " +
                                f.args + " -fflags +bitexact '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    const Bytes file(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(file.size(), 1000u);
    EXPECT_EQ(f.check(view(file)), CarveStatus::valid);
    EXPECT_EQ(f.check(view(truncated(file, file.size() / 2))),
              CarveStatus::corrupted);
    Bytes noisy(file.begin(), file.begin() + file.size() / 2);
    noisy = noisy + noise + Bytes(file.begin() + file.size() / 2, file.end());
    EXPECT_EQ(f.check(view(noisy)), CarveStatus::corrupted);
  }
}

}  // namespace
}  // namespace salvik
