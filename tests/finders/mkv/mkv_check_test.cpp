// The Matroska finder and check, over files ffmpeg wrote (live recordings
// among them) and copies of them changed in one field or damaged.
#include <gtest/gtest.h>

#include <algorithm>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

CarveStatus judge(const Bytes& b) { return mkv_verdict(view(b)); }

struct RealMkv {
  const char* name;
  const char* ext;
  // WebM carries no CRC-32: a foreign block over frames' bytes, the same
  // number of them, is not seen.
  bool middle_unseen;
};

const RealMkv REAL[] = {
    {"vp8.webm", "webm", false}, {"mpeg4.mkv", "mkv", false},
    {"ffv1.mkv", "mkv", false},  {"live.webm", "webm", false},
    {"live.mkv", "mkv", false},
};

TEST(MkvCheck, RealFilesAreValidAndTheirDamagedCopiesCorrupted) {
  for (const RealMkv& f : REAL) {
    SCOPED_TRACE(f.name);
    const Bytes mkv = data_file(f.name);
    EXPECT_EQ(judge(mkv), CarveStatus::valid);
    for (const Damaged& d : damaged_copies(mkv)) {
      SCOPED_TRACE(d.name);
      const bool unseen =
          f.middle_unseen && d.name == "noise written over the middle";
      EXPECT_EQ(judge(d.bytes),
                unseen ? CarveStatus::valid : CarveStatus::corrupted);
    }
  }
}

TEST(MkvFinder, EndsRealFilesAtTheirLastByteWhateverFollows) {
  for (const RealMkv& f : REAL) {
    const Bytes mkv = data_file(f.name);
    const uint64_t n = mkv.size();
    const std::string name = f.name;
    expect_cases(find_mkv_end,
                 {{name + " before noise", mkv + noise(5000), 0,
                   FinderResult::located(0, n, f.ext)},
                  {name + " before zeros", mkv + filled(300), 0,
                   FinderResult::located(0, n, f.ext)},
                  {name + " before another file", mkv + data_file("vp8.webm"),
                   0, FinderResult::located(0, n, f.ext)},
                  {name + " cut one byte short", truncated(mkv, n - 1), 0,
                   FinderResult::need_more(0)},
                  {name + " header only", truncated(mkv, 30), 0,
                   FinderResult::need_more(0)}});
  }
}

// The offset of the first `pattern` in `b`.
uint64_t find(const Bytes& b, const Bytes& pattern, uint64_t from = 0) {
  return std::search(b.begin() + static_cast<ptrdiff_t>(from), b.end(),
                     pattern.begin(), pattern.end()) -
         b.begin();
}

TEST(MkvFinder, RefusesOtherDocTypesAndHeadersWithoutASegment) {
  Bytes other = data_file("vp8.webm");
  const uint64_t type = find(other, text("webm"));
  std::copy_n("wxbm", 4, other.begin() + static_cast<ptrdiff_t>(type));
  Bytes no_segment = data_file("vp8.webm");
  no_segment[find(no_segment, bytes({0x18, 0x53, 0x80, 0x67}))] = 0x19;
  Bytes long_size = data_file("vp8.webm");
  long_size[4] = 0x01;  // an 8-byte size of 2^48 and more: no header
  for (const Bytes& b : {other, no_segment, long_size}) {
    EXPECT_EQ(find_mkv_end(view(b), 0), FinderResult::not_a_file());
    EXPECT_EQ(judge(b), CarveStatus::corrupted);
  }
}

TEST(MkvCheck, AClusterOfUnknownSizeEndsWhereItsChildrenStop) {
  // live.webm's clusters with their 2-byte sizes set to "unknown" (7F FF),
  // as a muxer that cannot seek back writes them.
  Bytes live = data_file("live.webm");
  const Bytes cluster = bytes({0x1F, 0x43, 0xB6, 0x75});
  int changed = 0;
  for (uint64_t at = find(live, cluster); at < live.size();
       at = find(live, cluster, at + 4)) {
    ASSERT_EQ(live[at + 4] & 0xC0, 0x40) << "a 2-byte size";
    live[at + 4] = 0x7F;
    live[at + 5] = 0xFF;
    ++changed;
  }
  ASSERT_GT(changed, 1);
  EXPECT_EQ(find_mkv_end(view(live + noise(4000)), 0),
            FinderResult::located(0, live.size(), "webm"));
  EXPECT_EQ(judge(live), CarveStatus::valid);
  EXPECT_EQ(judge(truncated(live, live.size() - 1)), CarveStatus::corrupted);
}

TEST(MkvCheck, CuesAndBlocksMustPointWhereTheFileHoldsWhatTheyName) {
  // vp8.webm carries no CRC-32, so each change is seen only by what it
  // points at.
  const Bytes webm = data_file("vp8.webm");
  ASSERT_EQ(judge(webm), CarveStatus::valid);
  // CueClusterPosition (F1, one byte of size): one more than the cluster's.
  Bytes cue = webm;
  // The Cues element is the last; its ID also stands in the SeekHead.
  const Bytes cues_id = bytes({0x1C, 0x53, 0xBB, 0x6B});
  const uint64_t cues =
      std::find_end(cue.begin(), cue.end(), cues_id.begin(), cues_id.end()) -
      cue.begin();
  const uint64_t pos = find(cue, bytes({0xF1}), cues);
  ASSERT_LT(pos, cue.size());
  ++cue[pos + 1 + (cue[pos + 1] & 0x7F)];
  // The first SimpleBlock (A3) names track 2, which Tracks does not list.
  Bytes block = webm;
  const uint64_t cluster = find(block, bytes({0x1F, 0x43, 0xB6, 0x75}));
  const uint64_t simple = find(block, bytes({0xA3}), cluster);
  const uint8_t size_byte = block[simple + 1];
  unsigned size_len = 1;
  for (uint8_t m = 0x80; (size_byte & m) == 0; m >>= 1) ++size_len;
  const uint64_t track_at = simple + 1 + size_len;
  ASSERT_EQ(block[track_at], 0x81);
  block[track_at] = 0x82;
  // SeekPosition of the first Seek: one more.
  Bytes seek = webm;
  const uint64_t seek_pos = find(seek, bytes({0x53, 0xAC}));
  ++seek[seek_pos + 2 + (seek[seek_pos + 2] & 0x7F)];
  const std::pair<const char*, const Bytes*> changed[] = {
      {"cue", &cue}, {"block", &block}, {"seek", &seek}};
  for (const auto& [name, changed_bytes] : changed) {
    SCOPED_TRACE(name);
    const Bytes& b = *changed_bytes;
    EXPECT_EQ(find_mkv_end(view(b), 0),
              FinderResult::located(0, b.size(), "webm"));
    EXPECT_EQ(judge(b), CarveStatus::corrupted);
  }
}

TEST(MkvCheck, ACrc32ElementCoversItsParentsOtherBytes) {
  // mpeg4.mkv: one byte of the Info element's muxing app changed.
  Bytes mkv = data_file("mpeg4.mkv");
  const uint64_t app = find(mkv, text("Lavf"));
  ASSERT_LT(app, mkv.size());
  mkv[app] = 'l';
  EXPECT_EQ(judge(mkv), CarveStatus::corrupted);
  Bytes webm = data_file("vp8.webm");
  webm[find(webm, text("Lavf"))] = 'l';
  EXPECT_EQ(judge(webm), CarveStatus::valid) << "WebM has no CRC-32";
}

TEST(MkvFinderOnHost, SharedLibrariesAndNoiseMakeNoPiece) {
  // The EBML ID turns up by chance; a DocType and a Segment behind it do
  // not.
  uint64_t libraries = 0;
  const Bytes image =
      libraries_and_noise(2 * 1048576, 16 * 1048576, &libraries);
  if (libraries == 0) GTEST_SKIP() << "no shared libraries under /usr/lib";
  EXPECT_EQ(located_pieces(find_mkv_end, MKV_KIND.row.entry.header, image), 0u);
}

}  // namespace
}  // namespace salvik
