// PNG reassembly over images laid out in memory: real PNGs (ImageMagick's
// convert, ffmpeg) split at cluster starts with other bytes between their
// pieces, as a file system lays out a file that found no hole to fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "finders/common/crc32.h"
#include "finders/png/png.h"
#include "finders/png/png_chain_walk.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

using namespace test;

constexpr uint64_t KiB = 1024;

struct Laid {
  Bytes image;
  uint64_t start = 0;
  std::vector<Fragment> fragments;  // where the file's pieces went
};

// Lays `file` out from the second cluster on, cut at the file offsets
// `cuts` (multiples of the cluster size), with gaps[i] clusters of `filler`
// after piece i and `tail` clusters of it behind the last piece.
Laid lay_out(const Bytes& file, uint64_t cluster, uint64_t phase,
             const std::vector<uint64_t>& cuts,
             const std::vector<uint64_t>& gaps, const Bytes& filler,
             uint64_t tail = 4) {
  Laid l;
  auto fill = [&](uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
      l.image.push_back(filler[l.image.size() % filler.size()]);
  };
  fill(phase + cluster);
  l.start = l.image.size();
  uint64_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const uint64_t to = i < cuts.size() ? cuts[i] : file.size();
    l.fragments.push_back({l.image.size(), to - from});
    l.image.insert(l.image.end(), file.begin() + ptrdiff_t(from),
                   file.begin() + ptrdiff_t(to));
    if (i < cuts.size()) fill(gaps[i] * cluster);
    from = to;
  }
  fill((cluster - (l.image.size() - phase) % cluster) % cluster);
  fill(tail * cluster);
  return l;
}

Bytes joined(const Bytes& image, const std::vector<Fragment>& fragments) {
  Bytes out;
  for (const Fragment& f : fragments)
    out.insert(out.end(), image.begin() + ptrdiff_t(f.offset),
               image.begin() + ptrdiff_t(f.offset + f.length));
  return out;
}

// The chunks' file offsets.
std::vector<uint64_t> chunk_starts(const Bytes& png) {
  std::vector<uint64_t> starts;
  for (uint64_t at = 8; at + 12 <= png.size();) {
    starts.push_back(at);
    at += 12 + ((uint64_t{png[at]} << 24) | (png[at + 1] << 16) |
                (png[at + 2] << 8) | png[at + 3]);
  }
  return starts;
}

// The start of the chunk that holds byte `x`.
uint64_t chunk_holding(const Bytes& png, uint64_t x) {
  uint64_t holder = 8;
  for (uint64_t at : chunk_starts(png))
    if (at <= x) holder = at;
  return holder;
}

// The same image data in one IDAT chunk, as optimisers write it.
Bytes one_idat(const Bytes& png) {
  Bytes before, data, after;
  for (uint64_t at : chunk_starts(png)) {
    const uint64_t length = ((uint64_t{png[at]} << 24) | (png[at + 1] << 16) |
                             (png[at + 2] << 8) | png[at + 3]);
    const auto begin = png.begin() + ptrdiff_t(at);
    const Bytes whole(begin, begin + ptrdiff_t(12 + length));
    if (std::equal(begin + 4, begin + 8, "IDAT"))
      data.insert(data.end(), begin + 8, begin + ptrdiff_t(8 + length));
    else
      (data.empty() ? before : after) = (data.empty() ? before : after) + whole;
  }
  Bytes idat;
  put_be(idat, 0, data.size(), 4);
  idat = idat + text("IDAT") + data;
  put_be(idat, idat.size(), crc32_of(view(idat), 4, idat.size() - 4), 4);
  return Bytes(png.begin(), png.begin() + 8) + before + idat + after;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Made once for the suite, in a scratch folder.
std::map<std::string, Bytes>* made = nullptr;

class PngReassemblyOnHost : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (find_program("convert").empty()) return;
    made = new std::map<std::string, Bytes>;
    ScratchDir dir;
    const std::pair<const char*, const char*> files[] = {
        {"plasma.png", "-size 200x150 -seed 3 plasma:"},
        {"decoy.png", "-size 200x150 -seed 4 plasma:"},
        {"stored.png",
         "-size 120x90 -seed 3 plasma: -define png:compression-level=0"},
        {"plasma8.png", "-size 120x90 -seed 5 plasma: -depth 8"},
    };
    for (auto [name, args] : files) {
      const std::string path = (dir / name).string();
      const std::string command =
          std::string("convert ") + args + " '" + path + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      (*made)[name] = read_file(path);
    }
    (*made)["long_idat.png"] = one_idat((*made)["plasma.png"]);
    // ffmpeg's encoder writes IDAT chunks of 4 KiB.
    if (!find_program("ffmpeg").empty()) {
      const std::string path = (dir / "small_idat.png").string();
      const std::string command =
          "ffmpeg -hide_banner -loglevel error -y -i '" +
          (dir / "plasma8.png").string() + "' '" + path + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      (*made)["small_idat.png"] = read_file(path);
    }
  }
  static void TearDownTestSuite() {
    delete made;
    made = nullptr;
  }
  void SetUp() override {
    if (!made) GTEST_SKIP() << "needs ImageMagick's convert (imagemagick)";
  }
  static const Bytes& file(const std::string& name) { return made->at(name); }
};

enum class Gap { noise, zeros, text, other_png };

Bytes filler(Gap gap) {
  switch (gap) {
    case Gap::noise:
      return noise(1 << 20, 9);
    case Gap::zeros:
      return Bytes(4096, 0);
    case Gap::text:
      return text("Fragments of a file lie where the file system put them.\n");
    case Gap::other_png:
      return made->at("decoy.png");
  }
  return {};
}

TEST_F(PngReassemblyOnHost, SplitFilesArePutBackTogether) {
  const struct {
    const char* name;
    const char* file;
    uint64_t cluster, phase;
    std::vector<uint64_t> cuts, gaps;  // cuts in clusters
    Gap gap;
    bool file_after_break;  // a carved file begins in the gap's first cluster
  } cases[] = {
      // clang-format off
      {"inside an IDAT", "plasma.png", 4 * KiB, 0, {8}, {5}, Gap::noise, true},
      {"gap right after the first cluster", "plasma.png", 4 * KiB, 0, {1}, {1},
       Gap::zeros, false},
      {"32 KiB clusters, phase 512", "plasma.png", 32 * KiB, 512, {2}, {3},
       Gap::text, true},
      {"stored deflate blocks", "stored.png", 4 * KiB, 0, {10}, {7},
       Gap::noise, false},
      {"one long IDAT", "long_idat.png", 4 * KiB, 0, {20}, {2},
       Gap::other_png, true},
      {"one long IDAT, 32 KiB clusters", "long_idat.png", 32 * KiB, 4096, {3},
       {40}, Gap::noise, false},
      {"three pieces", "plasma.png", 4 * KiB, 0, {6, 20}, {3, 4}, Gap::noise,
       true},
      {"three pieces, 32 KiB clusters", "plasma.png", 32 * KiB, 0, {1, 3},
       {2, 1}, Gap::zeros, false},
      {"four pieces", "plasma.png", 4 * KiB, 0, {3, 12, 30}, {2, 1, 6},
       Gap::text, true},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& png = file(c.file);
    std::vector<uint64_t> cuts;
    for (uint64_t n : c.cuts) cuts.push_back(n * c.cluster);
    const Laid l =
        lay_out(png, c.cluster, c.phase, cuts, c.gaps, filler(c.gap));
    MemoryFragmentSource source(l.image, c.cluster, c.phase);
    if (c.file_after_break)
      source.file_begins(l.fragments[0].offset + l.fragments[0].length);
    const Reassembly r =
        png_reassemble(l.start, l.image.size() - l.start, source);
    EXPECT_EQ(r.fragments, l.fragments);
    EXPECT_EQ(joined(l.image, r.fragments), png);
    EXPECT_EQ(png_verdict(view(joined(l.image, r.fragments))),
              CarveStatus::valid);
  }
}

// Every cluster start of the file as the break, with small clusters, so
// that breaks fall inside chunks' lengths, types and CRC fields too.
TEST_F(PngReassemblyOnHost, EveryClusterStartAsTheBreak) {
  for (const char* name : {"small_idat.png", "plasma8.png"}) {
    if (!made->count(name)) continue;
    SCOPED_TRACE(name);
    const Bytes& png = file(name);
    const Bytes gap = noise(1 << 16, 3);
    for (uint64_t cut = 512; cut < png.size(); cut += 512) {
      const Laid l = lay_out(png, 512, 0, {cut}, {3}, gap);
      MemoryFragmentSource source(l.image, 512);
      const Reassembly r =
          png_reassemble(l.start, l.image.size() - l.start, source);
      if (r.fragments != l.fragments) {
        ADD_FAILURE() << "cut at " << cut << " (chunk at "
                      << chunk_holding(png, cut) << ")";
        break;
      }
    }
  }
}

// Breaks inside a chunk's length, its type or its CRC field: a comment of
// chosen length moves the tEXt chunk behind it so that a 512-byte cluster
// starts there.
TEST_F(PngReassemblyOnHost, BreaksInsideAChunksFrame) {
  ScratchDir dir;
  auto with_comment = [&](uint64_t n) {
    const std::string path = (dir / "commented.png").string();
    const std::string command =
        "convert -size 120x90 -seed 5 plasma: -depth 8 -set comment '" +
        std::string(n, 'c') + "' '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_file(path);
  };
  // The chunk behind the comment's, with a one-letter comment.
  const Bytes base = with_comment(1);
  const uint64_t behind = chunk_starts(base).at(chunk_starts(base).size() - 3);
  const struct {
    const char* name;
    uint64_t into;  // the break's offset from that chunk's start
  } cases[] = {
      {"at the chunk's start", 0},
      {"inside its length", 2},
      {"inside its type", 5},
      {"after its CRC's first byte", 46},
      {"before its CRC's last byte", 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t n = 1 + (512 - (behind + c.into) % 512) % 512;
    const Bytes png = with_comment(n);
    const uint64_t cut = behind + (n - 1) + c.into;
    ASSERT_EQ(cut % 512, 0u);
    ASSERT_EQ(chunk_holding(png, cut), behind + (n - 1));
    const Laid l = lay_out(png, 512, 0, {cut}, {3}, noise(1 << 16, 2));
    MemoryFragmentSource source(l.image, 512);
    const Reassembly r =
        png_reassemble(l.start, l.image.size() - l.start, source);
    EXPECT_EQ(r.fragments, l.fragments);
  }
}

TEST_F(PngReassemblyOnHost, ClustersOtherFilesHoldAreSkipped) {
  // The gap holds a copy of the file's own rest, carved whole by another
  // file's rule: the right rest is the free one after it.
  const Bytes& png = file("plasma.png");
  const uint64_t cluster = 4 * KiB, cut = 5 * cluster;
  const Bytes rest(png.begin() + ptrdiff_t(cut), png.end());
  Laid l = lay_out(png, cluster, 0, {cut}, {60}, noise(1 << 16, 5));
  const uint64_t gap = l.fragments[0].offset + cut + cluster;
  std::copy(rest.begin(), rest.end(), l.image.begin() + ptrdiff_t(gap));
  MemoryFragmentSource source(l.image, cluster);
  source.hold(gap, gap + 59 * cluster);
  const Reassembly r =
      png_reassemble(l.start, l.image.size() - l.start, source);
  EXPECT_EQ(r.fragments, l.fragments);
}

TEST_F(PngReassemblyOnHost, AWrongRestIsNeverAssembled) {
  const Bytes& png = file("plasma.png");
  const uint64_t cluster = 4 * KiB, cut = 9 * cluster;
  const uint64_t right = chunk_holding(png, cut);
  const Bytes& decoy = file("decoy.png");
  enum class Rest { absent, damaged, unreadable, decoy_nearer, cut_by_end };
  const struct {
    const char* name;
    Rest rest;
    bool broken;  // broken_at(right), else no_break
  } cases[] = {
      {"the rest absent", Rest::absent, true},
      {"the rest damaged further on", Rest::damaged, true},
      {"the rest unreadable", Rest::unreadable, true},
      {"the source ends inside the file", Rest::cut_by_end, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The gap outlasts the broken chunk, so the walk reads no rest.
    Laid l = lay_out(png, cluster, 0, {cut}, {12}, noise(1 << 16, 6));
    const Fragment rest = l.fragments[1];
    if (c.rest == Rest::absent) {
      const Bytes junk = noise(rest.length, 8);
      std::copy(junk.begin(), junk.end(),
                l.image.begin() + ptrdiff_t(rest.offset));
    }
    if (c.rest == Rest::damaged)  // 4 KiB written over a later IDAT
      for (uint64_t i = 0; i < 4096; ++i)
        l.image[rest.offset + 3 * cluster + i] ^= 0x5A;
    if (c.rest == Rest::cut_by_end)
      l.image.resize(l.fragments[0].offset + cut - 100);
    MemoryFragmentSource source(l.image, cluster);
    if (c.rest == Rest::unreadable)
      source.unreadable(rest.offset, rest.offset + rest.length);
    const Reassembly r =
        png_reassemble(l.start, l.image.size() - l.start, source);
    EXPECT_TRUE(r.fragments.empty());
    if (!c.broken) {
      EXPECT_FALSE(r.right_length);
      continue;
    }
    ASSERT_EQ(r.right_length, right);
    EXPECT_TRUE(std::equal(png.begin(), png.begin() + ptrdiff_t(right),
                           l.image.begin() + ptrdiff_t(l.start)));
  }
  {
    SCOPED_TRACE("a like image's rest in a nearer free cluster");
    Laid l = lay_out(png, cluster, 0, {cut}, {8}, noise(1 << 16, 6));
    const uint64_t nearer = l.fragments[0].offset + cut + 2 * cluster;
    std::copy(decoy.begin() + ptrdiff_t(cut),
              decoy.begin() + ptrdiff_t(cut + 5 * cluster),
              l.image.begin() + ptrdiff_t(nearer));
    MemoryFragmentSource source(l.image, cluster);
    const Reassembly r =
        png_reassemble(l.start, l.image.size() - l.start, source);
    EXPECT_EQ(r.fragments, l.fragments);
  }
}

TEST_F(PngReassemblyOnHost, ImageDataThatDoesNotFitTheHeaderIsNotAssembled) {
  // A taller IHDR, its CRC made right: every chunk's CRC holds over the
  // joined file, but the image data inflate to too few bytes.
  Bytes png = file("plasma.png");
  put_be(png, 20, 151, 4);
  put_be(png, 29, crc32_of(view(png), 12, 17), 4);
  const uint64_t cluster = 4 * KiB;
  const Laid l = lay_out(png, cluster, 0, {8 * cluster}, {3}, noise(1 << 16));
  MemoryFragmentSource source(l.image, cluster);
  const Reassembly r =
      png_reassemble(l.start, l.image.size() - l.start, source);
  EXPECT_TRUE(r.fragments.empty());
}

TEST_F(PngReassemblyOnHost, AWholeFileShowsNoBreak) {
  const Bytes& png = file("plasma.png");
  const Laid l = lay_out(png, 4 * KiB, 0, {}, {}, noise(1 << 16));
  MemoryFragmentSource source(l.image, 4 * KiB);
  const Reassembly r =
      png_reassemble(l.start, l.image.size() - l.start, source);
  EXPECT_TRUE(r.fragments.empty());
  EXPECT_FALSE(r.right_length);
}

TEST(PngRawImageSize, FollowsDepthColourTypeAndInterlacing) {
  const struct {
    uint32_t width, height;
    uint8_t depth, colour, interlace;
    uint64_t size;
  } cases[] = {
      {200, 150, 16, 2, 0, 150 * (1 + 200 * 6)},
      {3, 2, 1, 0, 0, 2 * (1 + 1)},
      {9, 1, 4, 3, 0, 1 * (1 + 5)},
      // Adam7 on 3x3: passes 1 (1x1), 4 (1x1), 5 (2x1), 6 (1x2), 7 (3x1);
      // passes 2 and 3 hold no pixel.
      {3, 3, 8, 6, 1, (1 + 4) + (1 + 4) + (1 + 8) + 2 * (1 + 4) + (1 + 12)},
  };
  for (const auto& c : cases) {
    Bytes ihdr(13, 0);
    put_be(ihdr, 0, c.width, 4);
    put_be(ihdr, 4, c.height, 4);
    ihdr[8] = c.depth, ihdr[9] = c.colour, ihdr[12] = c.interlace;
    EXPECT_EQ(png::raw_image_size(ihdr.data()), c.size);
  }
  Bytes bad(13, 0);
  put_be(bad, 0, 1, 4), put_be(bad, 4, 1, 4), bad[8] = 16, bad[9] = 3;
  EXPECT_EQ(png::raw_image_size(bad.data()), std::nullopt);  // 16-bit palette
}

}  // namespace
}  // namespace salvik
