// The Ogg finder and check over real files that ffmpeg wrote: Vorbis,
// Opus, FLAC in Ogg, and two Vorbis streams interleaved in one file.
#include "finders/ogg/ogg.h"

#include <gtest/gtest.h>

#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

CarveStatus judge(const Bytes& b) { return ogg_verdict(view(b)); }

// The names matter: the finder test expects the extension "opus" for a name that ends in .opus and
// "ogg" for the others, FLAC included.
const char* const FILES[] = {"tone.ogg", "tone.opus", "flac_in.ogg",
                             "two_streams.ogg"};

// The pages of `file`: their starts.
std::vector<uint64_t> page_starts(const Bytes& file) {
  std::vector<uint64_t> starts;
  // The loop has no step of its own: a page's length leads to the next page. It stops at the first
  // bytes that are no page, so for a damaged file the list ends early.
  for (uint64_t pos = 0; pos < file.size();) {
    const OggPage p = read_ogg_page(view(file), pos);
    if (p.kind != OggPage::page) break;
    starts.push_back(pos);
    pos += p.length;
  }
  return starts;
}

TEST(OggCheck, RealFilesAreValidAndTheirDamagedCopiesCorrupted) {
  for (const char* name : FILES) {
    SCOPED_TRACE(name);
    const Bytes ogg = data_file(name);
    EXPECT_EQ(judge(ogg), CarveStatus::valid);
    for (const Damaged& d : damaged_copies(ogg)) {
      SCOPED_TRACE(d.name);
      EXPECT_EQ(judge(d.bytes), CarveStatus::corrupted);
    }
  }
}

TEST(OggCheck, PagesMissingOrOutOfPlaceAreCorrupted) {
  const Bytes ogg = data_file("tone.opus");
  const std::vector<uint64_t> starts = page_starts(ogg);
  // With five pages or more, the middle index (5 / 2 = 2) is neither the first nor the last, so
  // the three erasures below take out three different pages.
  ASSERT_GE(starts.size(), 5u);
  auto erase_page = [&](size_t i) {
    Bytes b = ogg;
    // The last page has no next start to end at, so it runs to the end of the file.
    const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : ogg.size();
    b.erase(b.begin() + static_cast<ptrdiff_t>(starts[i]),
            b.begin() + static_cast<ptrdiff_t>(end));
    return b;
  };
  // Valid by itself, yet refused behind another file: the check judges the bytes as one file,
  // while the finder, given such a join below, is to stop where the first file ends.
  const Bytes other = data_file("tone.ogg");
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      // Every page's CRC holds; only the sequence numbers show the gap.
      {"a page missing in the middle", erase_page(starts.size() / 2)},
      {"the EOS page missing", erase_page(starts.size() - 1)},
      {"the BOS page missing", erase_page(0)},
      {"the same page twice",
       ogg + Bytes(ogg.begin() + static_cast<ptrdiff_t>(starts.back()),
                   ogg.end())},
      {"another file behind", ogg + other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.bytes), CarveStatus::corrupted);
  }
}

TEST(OggFinder, EndsWithThePageThatClosesTheLastStream) {
  std::vector<FinderCase> cases;
  for (const char* name : FILES) {
    const Bytes ogg = data_file(name);
    const std::string_view ext =
        std::string_view(name).ends_with(".opus") ? "opus" : "ogg";
    const FinderResult whole = FinderResult::located(0, ogg.size(), ext);
    cases.push_back(
        {std::string(name) + ", noise behind", ogg + noise(3000, 3), 0, whole});
    // The second copy opens with intact pages of its own, so the end must come from the close of
    // the first copy's streams, not from the first bytes that fail to parse.
    cases.push_back(
        {std::string(name) + ", itself behind", ogg + ogg, 0, whole});
    // Ten bytes short, the last page is incomplete; the finder must ask for more rather than
    // settle for the page before it.
    cases.push_back({std::string(name) + ", cut inside a page",
                     truncated(ogg, ogg.size() - 10), 0,
                     FinderResult::need_more(0)});
  }
  // Noise over the middle: the walk stops at the first page it breaks.
  const Bytes ogg = data_file("tone.ogg");
  const std::vector<uint64_t> starts = page_starts(ogg);
  Bytes broken = ogg;
  // Byte 30 lies behind the 27 fixed bytes of a page header, so the flip leaves "OggS" and the
  // sequence number as they were and shows in the page's CRC. The expected end is this page's
  // start: the pages before it are kept.
  broken[starts[starts.size() / 2] + 30] ^= 0x40;
  cases.push_back({"a broken page", broken, 0,
                   FinderResult::located(0, starts[starts.size() / 2], "ogg")});
  // The capture pattern alone must not pass for a file.
  cases.push_back({"OggS and noise", text("OggS") + noise(70000, 6), 0,
                   FinderResult::not_a_file()});
  cases.push_back(
      {"a page that opens no stream",
       Bytes(ogg.begin() + static_cast<ptrdiff_t>(starts[2]), ogg.end()), 0,
       FinderResult::not_a_file()});
  expect_cases(find_ogg_end, cases);
}

}  // namespace
}  // namespace salvik
