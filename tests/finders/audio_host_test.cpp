// The FLAC and Ogg finders and checks on files that the host's ffmpeg makes
// with other rates, channel layouts, sample sizes and codecs than the
// committed ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "finders/flac/flac.h"
#include "finders/ogg/ogg.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

using namespace test;

const std::string TONE = "-f lavfi -i sine=frequency=440:duration=1 ";
const std::string NOISE = "-f lavfi -i anoisesrc=d=0.5:c=white:a=0.5 ";

TEST(AudioKindsOnHost, FfmpegFilesAreFoundWholeValidAndTheirCopiesCorrupted) {
  if (find_program("ffmpeg").empty())
    GTEST_SKIP() << "needs ffmpeg (Debian package ffmpeg)";
  const struct {
    const char* name;
    std::string args;
    Finder finder;
    IntegrityCheck check;
  } files[] = {
      {"surround.flac", NOISE + "-ac 6 -c:a flac", find_flac_end, flac_verdict},
      {"hires.flac",
       NOISE + "-ar 96000 -ac 2 -c:a flac -sample_fmt s32 "
               "-compression_level 12",
       find_flac_end, flac_verdict},
      {"small_blocks.flac", TONE + "-ar 8000 -c:a flac -frame_size 192",
       find_flac_end, flac_verdict},
      {"stereo.opus", NOISE + "-ac 2 -c:a libopus -b:a 64k", find_ogg_end,
       ogg_verdict},
      {"noise.ogg", NOISE + "-ac 2 -c:a libvorbis", find_ogg_end, ogg_verdict},
  };
  ScratchDir dir;
  const Bytes behind = noise(70000, 12);
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = (dir / f.name).string();
    const std::string command = "ffmpeg -hide_banner -loglevel error -y " +
                                f.args + " -fflags +bitexact '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    const Bytes file(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(file.size(), 1000u);
    const FinderResult found = f.finder(view(file + behind), 0);
    EXPECT_EQ(found.outcome, FinderOutcome::located);
    EXPECT_EQ(found.end_idx, file.size());
    EXPECT_EQ(f.check(view(file)), CarveStatus::valid);
    for (const Damaged& d : damaged_copies(file)) {
      SCOPED_TRACE(d.name);
      EXPECT_EQ(f.check(view(d.bytes)), CarveStatus::corrupted);
    }
  }
}

}  // namespace
}  // namespace salvik
