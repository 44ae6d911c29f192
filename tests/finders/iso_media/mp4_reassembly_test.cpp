// MP4 reassembly on files the host's ffmpeg makes (movie box last and
// first, video with audio, audio alone), split into two pieces inside an
// image held in memory, with other data between them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "finders/iso_media/mp4.h"
#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {

inline void PrintTo(const Fragment& f, std::ostream* os) {
  *os << f.offset << "+" << f.length;
}

namespace {

using namespace test;

constexpr uint64_t KiB = 1024;

const std::string AV =
    "-f lavfi -i testsrc=duration=4:size=320x240:rate=25 "
    "-f lavfi -i sine=duration=4 -c:v libx264 -c:a aac ";

// The files, made once for the suite.
class Mp4ReassemblyOnHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (find_program("ffmpeg").empty()) return;
    const std::pair<const char*, std::string> made[] = {
        {"last.mp4", AV},
        {"first.mp4", AV + "-movflags +faststart"},
        {"tone.m4a", "-f lavfi -i sine=duration=4 -c:a aac"},
        // QuickTime movies, laid out as MP4s are behind their file type.
        {"last.mov", AV},
        {"first.mov", AV + "-movflags +faststart"},
        // Same pictures and sizes, three seconds: the decoy.
        {"decoy.mp4",
         "-f lavfi -i testsrc=duration=3:size=320x240:rate=25 "
         "-f lavfi -i sine=duration=3 -c:v libx264 -c:a aac"},
    };
    ScratchDir dir;
    for (const auto& [name, args] : made) {
      const std::string path = (dir / name).string();
      const std::string command = "ffmpeg -hide_banner -loglevel error -y " +
                                  args + " -fflags +bitexact '" + path + "'";
      if (std::system(command.c_str()) != 0) return;
      std::ifstream in(path, std::ios::binary);
      files()[name] = Bytes(std::istreambuf_iterator<char>(in), {});
    }
  }

  void SetUp() override {
    if (find_program("ffmpeg").empty())
      GTEST_SKIP() << "needs ffmpeg (Debian package ffmpeg)";
    ASSERT_EQ(files().size(), 6u) << "ffmpeg failed to make the files";
  }

  static std::map<std::string, Bytes>& files() {
    static std::map<std::string, Bytes> f;
    return f;
  }
  static const Bytes& file(const std::string& name) { return files()[name]; }
};

Bytes noise(uint64_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

Bytes text_of(uint64_t n) {
  const std::string line = "The quick brown fox jumps over the lazy dog.\n";
  Bytes b;
  while (b.size() < n) b.insert(b.end(), line.begin(), line.end());
  b.resize(n);
  return b;
}

// Another file held whole in the gap, padded with zeros to `n` bytes.
Bytes padded(Bytes b, uint64_t n) {
  b.resize(n);
  return b;
}

// An image: `lead` bytes of noise (the file starts on a cluster), the
// file's first `split` bytes, the gap, the rest, then noise to a cluster's
// end and four more clusters.
struct Image {
  Bytes bytes;
  uint64_t start;
  uint64_t second;  // where the rest starts
};

Image split_image(const Bytes& file, uint64_t cs, uint64_t lead, uint64_t split,
                  const Bytes& gap) {
  Image im;
  im.start = lead;
  im.bytes = noise(lead, 1) + Bytes(file.begin(), file.begin() + split) + gap;
  im.second = im.bytes.size();
  im.bytes = im.bytes + Bytes(file.begin() + split, file.end());
  im.bytes = im.bytes + noise(cs - im.bytes.size() % cs + 4 * cs, 2);
  return im;
}

Bytes joined(MemoryFragmentSource& source, const Reassembly& r) {
  Bytes out;
  for (const Fragment& f : r.fragments)
    EXPECT_TRUE(source.read(f.offset, f.length, out));
  return out;
}

// The file split at each of several places, with gaps of several kinds, at
// cluster sizes of 4 and 32 KiB and a phase other than 0: put back
// together byte for byte, and valid by the kind's check.
TEST_F(Mp4ReassemblyOnHost, PutsTwoPiecesBackTogether) {
  const struct {
    const char* name;
    uint64_t cs, phase, split_clusters, gap_clusters;
    const char* gap;  // noise, zeros, text, or a file's name (held)
  } cases[] = {
      {"last.mp4", 4 * KiB, 0, 1, 2, "noise"},  // right after the first
      {"last.mp4", 4 * KiB, 0, 7, 3, "tone.m4a"},
      {"last.mp4", 4 * KiB, 512, 12, 1, "zeros"},
      {"last.mp4", 32 * KiB, 0, 1, 1, "text"},
      {"first.mp4", 4 * KiB, 0, 2, 2, "noise"},
      {"first.mp4", 4 * KiB, 1024, 9, 5, "tone.m4a"},
      {"first.mp4", 32 * KiB, 0, 1, 2, "zeros"},
      {"tone.m4a", 4 * KiB, 0, 1, 1, "zeros"},
      {"tone.m4a", 4 * KiB, 2048, 5, 4, "text"},
      {"tone.m4a", 32 * KiB, 0, 1, 1, "noise"},
      {"last.mov", 4 * KiB, 0, 3, 2, "noise"},
      {"first.mov", 4 * KiB, 512, 6, 3, "last.mp4"},
  };
  for (const auto& c : cases) {
    const std::string gap_kind = c.gap;
    SCOPED_TRACE(std::string(c.name) + " cluster " + std::to_string(c.cs) +
                 " split " + std::to_string(c.split_clusters) + " gap " +
                 std::to_string(c.gap_clusters) + " of " + gap_kind);
    const Bytes& f = file(c.name);
    const uint64_t gap_len = c.gap_clusters * c.cs;
    const Bytes gap = gap_kind == "noise"   ? noise(gap_len, 3)
                      : gap_kind == "zeros" ? filled(gap_len)
                      : gap_kind == "text"  ? text_of(gap_len)
                                            : padded(file(c.gap), gap_len);
    const uint64_t split = c.split_clusters * c.cs;
    ASSERT_LT(split, f.size());
    const Image im = split_image(f, c.cs, 2 * c.cs + c.phase, split, gap);
    // The piece the main pass carves runs through the gap: corrupted, so
    // that it comes to the reassembly.
    const Bytes carved(im.bytes.begin() + im.start,
                       im.bytes.begin() + im.start + f.size());
    const Kind& kind =
        *find_kind(std::string(c.name).ends_with(".mov") ? "mov" : "mp4c");
    EXPECT_EQ(kind.check(view(carved)), CarveStatus::corrupted);
    MemoryFragmentSource source(im.bytes, c.cs, c.phase);
    source.file_begins(im.start);
    if (gap_kind.find('.') != std::string::npos) {
      source.hold(im.start + split, im.second);
      source.file_begins(im.start + split);
    }
    const Reassembly r = mp4_reassemble(im.start, split + gap_len, source);
    ASSERT_EQ(r.fragments,
              (std::vector<Fragment>{{im.start, split},
                                     {im.second, f.size() - split}}));
    const Bytes whole = joined(source, r);
    EXPECT_EQ(whole, f);
    EXPECT_EQ(kind.check(view(whole)), CarveStatus::valid);
  }
}

// Every cluster boundary inside the media data as the break, behind a gap
// of noise: no wrong assembly ever, and where none is chosen, a prefix
// that is the file's own.
TEST_F(Mp4ReassemblyOnHost, NeverAssemblesWronglyWhereverTheBreakFalls) {
  constexpr uint64_t cs = 4 * KiB;
  for (const char* name : {"last.mp4", "first.mp4", "tone.m4a"}) {
    const Bytes& f = file(name);
    int found = 0, boundaries = 0;
    for (uint64_t split = cs; split < f.size(); split += cs) {
      SCOPED_TRACE(std::string(name) + " split at " + std::to_string(split));
      const Image im = split_image(f, cs, 3 * cs, split, noise(2 * cs, 5));
      MemoryFragmentSource source(im.bytes, cs);
      source.file_begins(im.start);
      const Reassembly r = mp4_reassemble(im.start, split + 2 * cs, source);
      ++boundaries;
      if (!r.fragments.empty()) {
        ++found;
        EXPECT_EQ(r.fragments,
                  (std::vector<Fragment>{{im.start, split},
                                         {im.second, f.size() - split}}));
      } else if (r.right_length) {
        EXPECT_LE(*r.right_length, split);
        EXPECT_GT(*r.right_length, 0u);
      }
    }
    // Only breaks inside the movie box or a long NAL unit stay unsolved.
    EXPECT_GE(found * 4, boundaries * 3) << name;
  }
}

// Cases where the rest is not to be had: the right prefix or nothing.
TEST_F(Mp4ReassemblyOnHost, CutsAtTheBreakWhenTheRestIsAbsentOrDamaged) {
  constexpr uint64_t cs = 4 * KiB;
  const uint64_t split = 3 * cs;
  const struct {
    const char* name;
    const char* damage;  // absent, overwritten, unreadable, split again
    bool cut;            // broken_at (else no_break)
  } cases[] = {
      {"first.mp4", "absent", true},
      {"first.mp4", "overwritten", true},
      {"first.mp4", "unreadable", false},
      // Without its movie box the first piece's extent is unknown.
      {"last.mp4", "absent", false},
      {"last.mp4", "overwritten", true},
      {"last.mp4", "unreadable", false},
      {"tone.m4a", "overwritten", true},
      // Three pieces are not put back together, nor wrongly as two.
      {"first.mp4", "split again", true},
      {"last.mp4", "split again", true},
  };
  for (const auto& c : cases) {
    const std::string damage = c.damage;
    SCOPED_TRACE(std::string(c.name) + " " + damage);
    const Bytes& f = file(c.name);
    Image im = split_image(f, cs, 2 * cs, split, noise(2 * cs, 7));
    if (damage == "absent")
      std::copy_n(noise(f.size() - split, 8).begin(), f.size() - split,
                  im.bytes.begin() + im.second);
    if (damage == "split again") {  // a cluster of noise 4 clusters on
      const auto at = im.bytes.begin() + im.second + 4 * cs;
      const Bytes more = noise(cs, 10);
      im.bytes.insert(at, more.begin(), more.end());
    }
    if (damage == "overwritten")  // a cluster of the rest's media data
      std::copy_n(noise(cs, 9).begin(), cs, im.bytes.begin() + im.second + cs);
    MemoryFragmentSource source(im.bytes, cs);
    source.file_begins(im.start);
    if (damage == "unreadable") source.unreadable(im.second, im.bytes.size());
    const Reassembly r = mp4_reassemble(im.start, split, source);
    EXPECT_TRUE(r.fragments.empty());
    ASSERT_EQ(r.right_length.has_value(), c.cut);
    if (!c.cut) continue;
    EXPECT_GT(*r.right_length, 0u);
    EXPECT_LE(*r.right_length, split);
    const Bytes prefix =
        joined(source, Reassembly::found({{im.start, *r.right_length}}));
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), f.begin()));
  }
}

// A similar file (the same pictures, a second shorter) in free clusters
// nearer than the rest, whole and in pieces: the rest is still found.
TEST_F(Mp4ReassemblyOnHost, PassesOverASimilarFileNearer) {
  constexpr uint64_t cs = 4 * KiB;
  for (const char* name : {"last.mp4", "first.mp4"}) {
    SCOPED_TRACE(name);
    const Bytes& f = file(name);
    const Bytes& decoy = file("decoy.mp4");
    const uint64_t split = 5 * cs;
    // The decoy's own bytes from its cluster 5 on, as if it were the rest.
    const Bytes decoy_rest(decoy.begin() + split, decoy.end());
    const uint64_t gap_len = (decoy_rest.size() + cs - 1) / cs * cs + 2 * cs;
    const Image im =
        split_image(f, cs, 2 * cs, split, padded(decoy_rest, gap_len));
    MemoryFragmentSource source(im.bytes, cs);
    source.file_begins(im.start);
    const Reassembly r = mp4_reassemble(im.start, split, source);
    EXPECT_EQ(r.fragments,
              (std::vector<Fragment>{{im.start, split},
                                     {im.second, f.size() - split}}));
  }
}

// A file the main pass carved whole, or one that is not an MP4: no break.
TEST_F(Mp4ReassemblyOnHost, FindsNoBreakInAWholeFile) {
  constexpr uint64_t cs = 4 * KiB;
  for (const char* name : {"last.mp4", "first.mp4", "tone.m4a"}) {
    SCOPED_TRACE(name);
    const Image im = split_image(file(name), cs, cs, cs, {});
    MemoryFragmentSource source(im.bytes, cs);
    const Reassembly r = mp4_reassemble(im.start, file(name).size(), source);
    EXPECT_TRUE(r.fragments.empty());
    EXPECT_FALSE(r.right_length);
  }
}

}  // namespace
}  // namespace salvik
