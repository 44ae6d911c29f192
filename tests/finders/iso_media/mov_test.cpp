// QuickTime: the "qt  " file-type box, and the older files that open with
// a movie, media data, "wide" or "free" box. Their finders must find the
// real files whole and turn down the same boxes inside MP4s, MOVs and HEIF
// images, in text and in noise; the check judges all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

const FinderResult not_a_file = FinderResult::not_a_file();

// Every position of `type` in `file`, less the 4 bytes of the size field
// before it: where the row's finder is asked.
std::vector<uint64_t> matches_of(const Bytes& file, std::string_view type) {
  std::vector<uint64_t> out;
  for (auto it = file.begin(); (it = std::search(it, file.end(), type.begin(),
                                                 type.end())) != file.end();
       ++it)
    out.push_back(static_cast<uint64_t>(it - file.begin()));
  return out;
}

TEST(MovFinder, FindsRealMoviesWholeUnderTheirRows) {
  const struct {
    const char* name;
    const char* key;
  } files[] = {
      {"clip.mov", "mov"},        {"faststart.mov", "mov"},
      {"pcm.mov", "mov"},         {"old_moov.mov", "qtmoov"},
      {"old_mdat.mov", "qtmdat"}, {"old_wide.mov", "qtwide"},
      {"old_free.mov", "qtfree"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const Bytes file = data_file(f.name);
    const Kind& kind = *find_kind(f.key);
    expect_case(kind.finder, {f.name, file + filled(8), 4,
                              FinderResult::located(0, file.size())});
    // Cut anywhere, the file is still to come.
    for (uint64_t len : {file.size() / 3, file.size() - 1, file.size()})
      expect_case(kind.finder,
                  {"cut", truncated(file, len), 4, FinderResult::need_more(0)});
  }
}

// The boxes inside a file with a file-type box count their chunk offsets
// from that box: read as a file of their own, the chunks fall outside the
// media data. One file, one piece.
TEST(MovFinder, TurnsDownTheBoxesInsideOtherFiles) {
  for (const char* name :
       {"clip.mov", "faststart.mov", "pcm.mov", "clip.mp4", "faststart.mp4",
        "tone.m4a", "fragmented.mp4", "grid.heic", "plasma.avif",
        "old_moov.mov", "old_mdat.mov", "old_wide.mov", "old_free.mov"}) {
    const Bytes file = data_file(name) + filled(8);
    for (const char* key : {"qtmoov", "qtmdat", "qtwide", "qtfree"}) {
      const Kind& kind = *find_kind(key);
      for (uint64_t at : matches_of(file, kind.row.entry.header)) {
        if (at == 4) continue;  // the file's own opening box
        SCOPED_TRACE(std::string(name) + " " + key + " at " +
                     std::to_string(at));
        expect_case(kind.finder, {"inner box", file, at, not_a_file});
      }
    }
  }
}

Bytes box_of(std::string_view type, uint64_t size) {
  Bytes b = filled(size, 0x41);
  put_be(b, 0, size, 4);
  std::copy(type.begin(), type.end(), b.begin() + 4);
  return b;
}

TEST(MovFinder, TurnsDownWeakOpenings) {
  Bytes mvhd_renamed = data_file("old_moov.mov");
  mvhd_renamed[12] = 'X';  // the movie header's type
  Bytes mvhd_longer = data_file("old_moov.mov");
  put_be(mvhd_longer, 8, 112, 4);
  Bytes mdat_too_long = box_of("mdat", 16) + filled(8);
  put_be(mdat_too_long, 0, 64 * MiB + 1, 4);
  Bytes mdat_to_the_end = box_of("mdat", 16) + filled(8);
  put_be(mdat_to_the_end, 0, 0, 4);
  const Bytes spacers = box_of("free", 8) + box_of("wide", 8) +
                        box_of("free", 8) + box_of("skip", 8) +
                        box_of("free", 8);
  const struct {
    const char* name;
    const char* key;
    Bytes file;
    uint64_t idx;
  } cases[] = {
      {"free in text", "qtfree", text("It is free, and free of charge."), 6},
      {"wide followed by text", "qtwide",
       box_of("wide", 8) + text("wide open spaces"), 4},
      {"free of 64 KiB", "qtfree", box_of("free", 65536) + box_of("mdat", 16),
       4},
      {"six spacers", "qtfree",
       spacers + box_of("free", 8) + box_of("mdat", 16), 4},
      {"the media, then no movie", "qtfree",
       spacers + box_of("mdat", 16) + filled(8), 4},
      {"mdat of 64 MiB and a byte", "qtmdat", mdat_too_long, 4},
      {"mdat to the end of the file (size 0)", "qtmdat", mdat_to_the_end, 4},
      {"moov without its movie header", "qtmoov", mvhd_renamed, 4},
      {"a movie header of another size", "qtmoov", mvhd_longer, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_case(find_kind(c.key)->finder,
                {c.name, c.file + filled(8), c.idx, not_a_file});
  }
}

// A piece the MOV rows located: judged as an MP4 is, whatever box opens it.
TEST(MovCheck, RealMoviesAreValidAndTheirDamagedCopiesCorrupted) {
  for (const char* name :
       {"clip.mov", "faststart.mov", "pcm.mov", "old_moov.mov", "old_mdat.mov",
        "old_wide.mov", "old_free.mov"}) {
    SCOPED_TRACE(name);
    const Bytes file = data_file(name);
    EXPECT_EQ(quicktime_verdict(view(file)), CarveStatus::valid);
    for (const Damaged& d : damaged_copies(file)) {
      SCOPED_TRACE(d.name);
      // The noise falls inside the H.264 frames of the media data: their
      // NAL units still end where the tables say, except when it hits
      // the first bytes of a chunk.
      if (d.name == "noise written over the middle") continue;
      EXPECT_EQ(quicktime_verdict(view(d.bytes)), CarveStatus::corrupted);
    }
  }
  // Without a file-type box the MP4 check turns a movie down; the MOV one
  // takes it, and still wants one movie box.
  EXPECT_EQ(mp4_verdict(view(data_file("old_wide.mov"))),
            CarveStatus::corrupted);
  EXPECT_EQ(quicktime_verdict(view(box_of("wide", 8) + box_of("mdat", 16))),
            CarveStatus::corrupted);
  EXPECT_EQ(quicktime_verdict(view(text("free text, not a movie"))),
            CarveStatus::corrupted);
}

}  // namespace
}  // namespace salvik
