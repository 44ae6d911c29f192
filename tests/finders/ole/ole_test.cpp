// The compound file finder and check, over files LibreOffice, wixl and
// make_ole_msg.py wrote (make_ole_data.sh): whole ones valid, located to
// their last byte and filed by what their root storage holds; cut ones
// and ones with foreign bytes over their FAT or directory corrupted;
// header fields no writer produces ruled out.
#include <gtest/gtest.h>

#include <algorithm>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

struct RealFile {
  const char* name;
  std::string_view ext;
};

// note_v4.msg is the version 4 file here, with 4096-byte sectors; offsets therefore go through
// sector_size() wherever a test runs over several files.
const RealFile REAL_FILES[] = {
    {"letter.doc", "doc"}, {"stock.xls", "xls"}, {"banner.ppt", "ppt"},
    {"tiny.msi", "msi"},   {"note.msg", "msg"},  {"note_v4.msg", "msg"},
};

CarveStatus judge(const Bytes& b) { return ole_verdict(view(b)); }

// Reads a little-endian number from its highest byte down: the bytes 09 00 give 0, then 0 << 8 | 9
// = 9. Nothing checks the range, so `at + width` must lie within `b`.
uint64_t le(const Bytes& b, uint64_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = width; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

// The header holds the size as a power of two at offset 30: 9 means 512 bytes, 12 means 4096.
uint64_t sector_size(const Bytes& f) { return uint64_t{1} << le(f, 30, 2); }

// Where sector `n` starts.
uint64_t sector_at(const Bytes& f, uint64_t n) {
  // The header takes up the room of one sector before sector 0, hence the + 1: with 512-byte
  // sectors, sector 0 starts at 512 and sector 1 at 1024.
  return (n + 1) * sector_size(f);
}

// The directory entry named `name`, found by its UTF-16 name and length.
uint64_t entry_named(const Bytes& f, std::string_view name) {
  Bytes pattern;
  // Widening a char with a zero byte gives UTF-16LE for ASCII names only.
  for (char c : name) pattern = pattern + bytes({static_cast<uint8_t>(c), 0});
  for (auto it = f.begin(); (it = std::search(it, f.end(), pattern.begin(),
                                              pattern.end())) != f.end();
       ++it) {
    const uint64_t at = static_cast<uint64_t>(it - f.begin());
    // Entries are 128 bytes long and sectors start on multiples of that, so a match elsewhere is
    // stream data. The length at + 64 counts bytes with the closing null, 26 for "WordDocument",
    // which rules out longer names that begin alike.
    if (at % 128 == 0 && le(f, at + 64, 2) == 2 * name.size() + 2) return at;
  }
  // This marks the test failed but does not end it; the caller goes on with offset 0.
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// Takes `b` by value, so each case below changes one field of a fresh copy and the original stays
// as written.
Bytes with(Bytes b, uint64_t at, uint64_t value, unsigned width) {
  put_le(b, at, value, width);
  return b;
}

// The offset is the seed: a place gets the same noise on every run. The `n` bytes must fit into
// `b`, as the copy does not grow it.
Bytes with_noise(Bytes b, uint64_t at, uint64_t n) {
  const Bytes block = noise(n, static_cast<uint32_t>(at));
  std::copy(block.begin(), block.end(), b.begin() + static_cast<ptrdiff_t>(at));
  return b;
}

TEST(OleCheck, RealFilesAreValidAndTheirCutOrGrownCopiesCorrupted) {
  for (const RealFile& f : REAL_FILES) {
    SCOPED_TRACE(f.name);
    const Bytes file = data_file(f.name);
    EXPECT_EQ(judge(file), CarveStatus::valid);
    for (const Damaged& d : damaged_copies(file)) {
      // The middle of a compound file is mostly stream data, which no
      // checksum covers; the next test aims noise at each structure.
      if (d.name == "noise written over the middle") continue;
      SCOPED_TRACE(d.name);
      EXPECT_EQ(judge(d.bytes), CarveStatus::corrupted);
    }
    // A whole sector of zeros keeps the length on the sector grid, so what gives it away is that
    // the FAT does not count it as in use.
    EXPECT_EQ(judge(file + Bytes(sector_size(file), 0)), CarveStatus::corrupted)
        << "a free sector more";
  }
}

TEST(OleCheck, NoiseOverTheFatOrDirectoryIsSeenOverStreamDataNot) {
  for (const char* name :
       {"letter.doc", "stock.xls", "note.msg", "tiny.msi", "note_v4.msg"}) {
    SCOPED_TRACE(name);
    const Bytes f = data_file(name);
    const uint64_t size = sector_size(f);
    // Header fields that lead to the structures: the first FAT sector's number at 76, the
    // directory's at 48, the mini FAT's at 60. A file added to this list needs a mini FAT, or the
    // end mark at 60 would send the noise far outside the buffer.
    const uint64_t fat = sector_at(f, le(f, 76, 4));
    const uint64_t directory = sector_at(f, le(f, 48, 4));
    const uint64_t mini_fat = sector_at(f, le(f, 60, 4));
    EXPECT_EQ(judge(with_noise(f, fat, size)), CarveStatus::corrupted);
    EXPECT_EQ(judge(with_noise(f, directory, size)), CarveStatus::corrupted);
    EXPECT_EQ(judge(with_noise(f, mini_fat, size)), CarveStatus::corrupted);
    EXPECT_EQ(judge(with_noise(f, 0, 64)), CarveStatus::corrupted);
  }
  // What it cannot tell: a sector of a stream's own bytes.
  const Bytes doc = data_file("letter.doc");
  // An entry keeps its start sector at + 116. That number counts full sectors only because this
  // stream is not under the 4096-byte cutoff; a smaller one would count 64-byte mini sectors.
  const uint64_t text =
      sector_at(doc, le(doc, entry_named(doc, "WordDocument") + 116, 4));
  EXPECT_EQ(judge(with_noise(doc, text, 512)), CarveStatus::valid);
}

TEST(OleCheck, JudgesTheDirectoryAgainstTheChains) {
  const Bytes doc = data_file("letter.doc");
  // Offsets used within an entry below: 66 type, 67 color, 68 left sibling, 72 right sibling, 116
  // start sector, 120 size.
  const uint64_t word = entry_named(doc, "WordDocument");
  const uint64_t table = entry_named(doc, "1Table");
  // The case one byte shorter relies on this size not being one past a multiple of 512; otherwise
  // the stream would need a sector less and no longer match its chain.
  const uint64_t word_size = le(doc, word + 120, 4);
  // FAT entries are 4 bytes each, so sector n's is at fat + 4 * n. The end mark 0xFFFFFFFE written
  // at fat + 4 makes sector 1 a used sector that no stream's chain reaches.
  const uint64_t fat = sector_at(doc, le(doc, 76, 4));
  // The literal is in two parts because a hex escape takes in every hex digit that follows:
  // "\x01C" would be the one character 0x1C.
  const uint64_t root_child = entry_named(doc,
                                          "\x01"
                                          "CompObj");
  // Left and right change places, so the tree still reaches the same entries once each and the
  // order of their names is all that is wrong.
  Bytes swapped = with(doc, root_child + 68, le(doc, root_child + 72, 4), 4);
  put_le(swapped, root_child + 72, le(doc, root_child + 68, 4), 4);
  const Bytes v4 = data_file("note_v4.msg");
  const struct {
    const char* name;
    Bytes file;
    CarveStatus want;
  } cases[] = {
      {"as written", doc, CarveStatus::valid},
      {"a stream one sector longer", with(doc, word + 120, word_size + 512, 4),
       CarveStatus::corrupted},
      {"a stream under the cutoff", with(doc, word + 120, 4000, 4),
       CarveStatus::corrupted},
      {"a stream that starts on another's sector",
       with(doc, word + 116, le(doc, table + 116, 4), 4),
       CarveStatus::corrupted},
      {"an entry of type 3", with(doc, word + 66, 3, 1),
       CarveStatus::corrupted},
      {"an entry of color 2", with(doc, word + 66 + 1, 2, 1),
       CarveStatus::corrupted},
      {"a sibling beyond the entries", with(doc, word + 68, 4000, 4),
       CarveStatus::corrupted},
      {"the root entry a sibling too", with(doc, word + 72, 0, 4),
       CarveStatus::corrupted},
      {"siblings out of order", swapped, CarveStatus::corrupted},
      // Sector 1 is one LibreOffice leaves free inside the file.
      {"a free sector marked in use", with(doc, fat + 4, 0xFFFFFFFE, 4),
       CarveStatus::corrupted},
      {"a version 4 header sector not zero past 512", with(v4, 1000, 1, 1),
       CarveStatus::corrupted},
      // What it cannot tell: the size within the stream's last sector.
      {"a stream a byte shorter", with(doc, word + 120, word_size - 1, 4),
       CarveStatus::valid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.file), c.want);
  }
}

TEST(OleFinder, EndsAfterTheLastSectorInUseAndNamesTheKind) {
  std::vector<FinderCase> cases;
  for (const RealFile& f : REAL_FILES) {
    const Bytes file = data_file(f.name);
    // The noise behind makes the buffer longer than the file, so the end has to come from the FAT.
    cases.push_back({f.name, file + noise(3000), 0,
                     FinderResult::located(0, file.size(), f.ext)});
  }
  const Bytes doc = data_file("letter.doc");
  const uint64_t n = doc.size();
  const uint64_t fat = sector_at(doc, le(doc, 76, 4));
  const uint64_t word = entry_named(doc, "WordDocument");
  const auto none = FinderResult::not_a_file();
  // Three outcomes are kept apart. Data that may lie past the buffer asks for more: FAT sector
  // 5000 would start at 5001 * 512 = 2560512. A header no writer produces is no file, nor is one
  // whose FAT sector 0x00F00000 would start near 8 GB. A directory that names no kind, or is
  // broken, still gives the full length, since the FAT alone decides it, but no extension.
  const std::vector<FinderCase> more = {
      {"header only", truncated(doc, 512), 0, FinderResult::need_more(0)},
      {"last sector missing", truncated(doc, n - 1), 0,
       FinderResult::need_more(0)},
      {"a FAT sector past the buffer", with(doc, 76, 5000, 4), 0,
       FinderResult::need_more(0)},
      {"no known stream: filed under the row's extension",
       with(doc, word, 'X', 1), 0, FinderResult::located(0, n)},
      {"a broken directory: filed under the row's extension",
       with(doc, word + 66, 7, 1), 0, FinderResult::located(0, n)},
      {"byte order FEFF", with(doc, 28, 0xFEFF, 2), 0, none},
      {"version 3 with 4096-byte sectors", with(doc, 30, 12, 2), 0, none},
      {"version 4 with 512-byte sectors", with(doc, 26, 4, 2), 0, none},
      {"mini sector shift 7", with(doc, 32, 7, 2), 0, none},
      {"reserved byte set", with(doc, 36, 1, 1), 0, none},
      {"directory sectors counted in version 3", with(doc, 40, 1, 4), 0, none},
      {"no FAT sector", with(doc, 44, 0, 4), 0, none},
      {"mini stream cutoff 2048", with(doc, 56, 2048, 4), 0, none},
      {"a DIFAT sector without need", with(doc, 72, 1, 4), 0, none},
      {"a second FAT slot filled", with(doc, 80, 3, 4), 0, none},
      {"the FAT sector not marked FATSECT",
       with(doc, fat + 4 * le(doc, 76, 4), 0xFFFFFFFE, 4), 0, none},
      {"a FAT sector beyond max_size", with(doc, 76, 0x00F00000, 4), 0, none},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  expect_cases(find_ole_end, cases);
}

}  // namespace
}  // namespace salvik
