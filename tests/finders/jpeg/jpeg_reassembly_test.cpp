// JPEG reassembly: real photos split in two at a cluster boundary, with
// other files' bytes between the pieces, come back whole; a photo whose
// rest is absent, damaged or unreadable is cut at its break, never joined
// to foreign bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "finders/jpeg/jpeg.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test::fragment;

using test::MemoryFragmentSource;
using test::read_data_file;

using Layout = TwoPieces;

// [lead][photo's first `clusters` clusters][gap][the rest][tail], every
// part on a cluster boundary.
Layout split(const std::string& photo, size_t cluster, size_t clusters,
             const std::string& gap, const std::string& lead = {}) {
  // The lead is padded first, so the photo starts on a cluster boundary. The cut is passed in
  // bytes: 37 clusters of 512 put it at 18944, 4 clusters of 4096 at 16384.
  return two_pieces(photo, padded(lead, cluster), cluster * clusters, gap,
                    cluster);
}

TEST(JpegReassembly, PutsRealPhotosBackTogetherAcrossOtherFilesBytes) {
  const std::string photo = read_data_file("fragment_photo.jpg");
  const std::string decoy = read_data_file("fragment_decoy.jpg");
  const std::string progressive = read_data_file("fragment_progressive.jpg");
  const std::string camera = read_data_file("fragment_camera.jpg");
  const struct {
    const char* what;
    // A reference to one of the strings loaded above, which therefore have to outlive the table.
    const std::string& photo;
    size_t cluster;
    size_t clusters;  // in the first piece
    std::string gap;
    bool gap_is_a_file;  // carved whole, so held and a file start
  } cases[] = {
      {"another photo between", photo, 4096, 4, decoy, true},
      {"noise between", photo, 4096, 5, noise(20000, 1), false},
      {"text between", photo, 4096, 3, text(9000), false},
      {"zeros between", photo, 4096, 2, std::string(8192, '\0'), false},
      {"the gap right after the first cluster", photo, 4096, 1, noise(4096, 2),
       false},
      {"progressive, another photo between", progressive, 4096, 6, decoy, true},
      {"32 KiB clusters", photo, 32768, 1, noise(40000, 3), false},
      {"512-byte clusters", photo, 512, 37, text(3000), false},
      {"broken inside the EXIF segment", camera, 4096, 2, decoy, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout l = split(c.photo, c.cluster, c.clusters, c.gap);
    MemoryFragmentSource source(to_bytes(l.image), c.cluster);
    source.file_begins(l.start);
    // Only a gap that is a whole file is announced to the source. Noise, text and zeros go in
    // unannounced, so the break has to be found from the bytes alone.
    if (c.gap_is_a_file) {
      source.file_begins(l.start + l.first);
      source.hold(l.start + l.first, l.start + l.first + c.gap.size());
    }
    const Reassembly r =
        jpeg_reassemble(l.start, l.image.size() - l.start, source);
    // Stops the test here on a wrong count, because the checks below index both fragments.
    ASSERT_EQ(r.fragments.size(), 2u);
    EXPECT_EQ(r.fragments[0], (Fragment{l.start, l.first}));
    EXPECT_EQ(r.fragments[1].offset, l.second);
    // The second fragment's length is checked through this comparison: cluster padding taken in
    // after the photo's last byte, or a byte missing, would make the two strings differ.
    EXPECT_EQ(assembled(l.image, r.fragments), c.photo);
  }
}

TEST(JpegReassembly, ClusterPhaseAndAPhotoLaterInTheSource) {
  const std::string photo = read_data_file("fragment_photo.jpg");
  // A partition's clusters that start 1 KiB into the image.
  const std::string lead = noise(4096 * 3 + 1024, 4);
  // Laid out by hand, since split() pads its lead to a full cluster and would lose the 1024-byte
  // shift. The photo starts at 13312, which is 1024 plus three clusters.
  Layout l;
  l.image = lead;
  l.start = l.image.size();
  l.image += photo.substr(0, 8192) + noise(4096 * 7, 5);
  l.second = l.image.size();
  l.image += padded(photo.substr(8192), 4096) + noise(4096, 6);
  MemoryFragmentSource source(to_bytes(l.image), 4096, 1024);
  // An extent of 30000 from 13312 ends at 43312, while the second piece starts at 50176, so the
  // rest must be found beyond the extent passed in.
  const Reassembly r = jpeg_reassemble(l.start, 30000, source);
  ASSERT_EQ(r.fragments.size(), 2u);
  EXPECT_EQ(r.fragments[1].offset, l.second);
  EXPECT_EQ(assembled(l.image, r.fragments), photo);
}

// Three pieces: each rest decodes on from its join until the next break.
TEST(JpegReassembly, PutsAPhotoInThreePiecesBackTogether) {
  const std::string photo = read_data_file("fragment_photo.jpg");
  const std::string decoy = read_data_file("fragment_decoy.jpg");
  constexpr size_t CLUSTER = 4096;
  std::string image = padded(decoy, CLUSTER);
  const uint64_t start = image.size();
  image += photo.substr(0, 3 * CLUSTER) + noise(5 * CLUSTER, 11);
  const uint64_t second = image.size();
  // The second piece carries photo bytes 12288 up to 28672; the decoy that follows it is the
  // second gap.
  image += photo.substr(3 * CLUSTER, 4 * CLUSTER) + padded(decoy, CLUSTER);
  const uint64_t third = image.size();
  image += padded(photo.substr(7 * CLUSTER), CLUSTER) + noise(CLUSTER, 12);
  MemoryFragmentSource source(to_bytes(image), CLUSTER);
  source.file_begins(0);
  source.hold(0, decoy.size());
  // The second piece is four clusters long, so this is where the decoy behind it begins. The noise
  // in the first gap is not announced.
  source.file_begins(second + 4 * CLUSTER);
  source.hold(second + 4 * CLUSTER, second + 4 * CLUSTER + decoy.size());
  const Reassembly r = jpeg_reassemble(start, image.size() - start, source);
  ASSERT_EQ(r.fragments.size(), 3u);
  EXPECT_EQ(r.fragments[1].offset, second);
  EXPECT_EQ(r.fragments[2].offset, third);
  EXPECT_EQ(assembled(image, r.fragments), photo);
}

// The tail of a photo of the same size and encoder, nearer than the real
// rest, decodes as entropy-coded data for a while; it must not be taken.
TEST(JpegReassembly, PassesOverADecoysTail) {
  const std::string photo = read_data_file("fragment_photo.jpg");
  const std::string decoy = read_data_file("fragment_decoy.jpg");
  // The decoy is cut at 16384, the same offset as the photo, and one cluster of noise keeps its
  // tail on a boundary. The source is told of no file or held range here, so only the content can
  // rule the tail out.
  const std::string gap = noise(4096, 7) + decoy.substr(16384);
  const Layout l = split(photo, 4096, 4, gap);
  MemoryFragmentSource source(to_bytes(l.image), 4096);
  const Reassembly r = jpeg_reassemble(l.start, l.image.size(), source);
  ASSERT_EQ(r.fragments.size(), 2u);
  EXPECT_EQ(assembled(l.image, r.fragments), photo);
}

TEST(JpegReassembly, CutsAtTheBreakWhenTheRestIsNotThere) {
  const std::string photo = read_data_file("fragment_photo.jpg");
  const std::string decoy = read_data_file("fragment_decoy.jpg");
  std::string damaged_rest = photo.substr(16384);
  // Noise replaces as many bytes as it covers, so the length stays the same. The first 4096-byte
  // cluster of the rest is intact and the damage starts in the second, so a join can look right at
  // first.
  damaged_rest.replace(5000, 4096, noise(4096, 8));
  const struct {
    const char* what;
    std::string image;
    std::vector<std::pair<uint64_t, uint64_t>> unreadable;
  } cases[] = {
      {"absent", photo.substr(0, 16384) + decoy + noise(50000, 9), {}},
      {"damaged",
       photo.substr(0, 16384) + padded(decoy, 4096) + damaged_rest,
       {}},
      {"unreadable",
       photo.substr(0, 16384) + padded(decoy, 4096) + photo.substr(16384),
       {{16384 + 45056, 16384 + 45056 + 4096}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFragmentSource source(to_bytes(c.image), 4096);
    source.file_begins(16384);
    source.hold(16384, 16384 + decoy.size());
    // The one range used, 61440 up to 65536, is exactly one 4096-byte cluster.
    for (auto [b, e] : c.unreadable) source.unreadable(b, e);
    // The extent passed in reaches to the decoy's end; the expected answer draws it back to 16384,
    // the last photo byte before the break.
    const Reassembly r = jpeg_reassemble(0, 16384 + decoy.size(), source);
    EXPECT_TRUE(r.fragments.empty());
    // Has to hold before the value is dereferenced below.
    ASSERT_TRUE(r.right_length);
    EXPECT_EQ(*r.right_length, 16384u);
  }
}

TEST(JpegReassembly, AWholePhotoShowsNoBreak) {
  const std::string photo = read_data_file("fragment_photo.jpg");
  const std::string image = photo + noise(8192, 10);
  MemoryFragmentSource source(to_bytes(image), 4096);
  // The extent stops 100 bytes short of the photo's end, but the missing bytes follow directly, so
  // there is nothing to join.
  const Reassembly r = jpeg_reassemble(0, photo.size() - 100, source);
  EXPECT_TRUE(r.fragments.empty());
}

}  // namespace
}  // namespace salvik
