// The TIFF finder and check, over TIFFs ImageMagick wrote and raw files
// laid out by make_raw_data.py (make_tiff_data.sh): whole ones located to
// their last byte under their format's extension and valid, cut and
// overwritten ones corrupted, IFDs no writer makes ruled out.
#include <gtest/gtest.h>

#include "finders/kinds.h"
#include "finders/tiff/tiff_layout.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

CarveStatus judge(const Bytes& b) { return tiff_verdict(view(b)); }

struct RealTiff {
  const char* name;
  const char* ext;
  // Whether noise over the file's middle shows: not over uncompressed
  // strips, nor over raw data the check does not decode.
  bool middle_shows;
};

const RealTiff REAL_TIFFS[] = {
    {"tiff_plain.tif", "tif", false},    {"tiff_lzw.tif", "tif", true},
    {"tiff_deflate.tif", "tif", true},   {"tiff_jpeg.tif", "tif", true},
    {"tiff_tiled.tif", "tif", true},     {"tiff_msb.tif", "tif", true},
    {"tiff_pages.tif", "tif", true},     {"tiff_exif.tif", "tif", true},
    {"raw_canon.cr2", "cr2", false},     {"raw_nikon.nef", "nef", false},
    {"raw_sony.arw", "arw", false},      {"raw_adobe.dng", "dng", false},
    {"raw_pentax.pef", "pef", false},    {"raw_olympus.orf", "orf", false},
    {"raw_panasonic.rw2", "rw2", false},
};

TEST(TiffFinder, LocatesRealFilesToTheirLastByteUnderTheirFormat) {
  for (const RealTiff& t : REAL_TIFFS) {
    const Bytes file = data_file(t.name);
    const uint64_t n = file.size();
    expect_cases(find_tiff_end,
                 {{std::string(t.name) + " whole", file, 0,
                   FinderResult::located(0, n, t.ext)},
                  {std::string(t.name) + " with more behind",
                   file + noise(3000), 0, FinderResult::located(0, n, t.ext)},
                  {std::string(t.name) + " cut", truncated(file, n - 1), 0,
                   FinderResult::need_more(0)}});
  }
}

TEST(TiffCheck, RealFilesAreValidAndTheirDamagedCopiesCorrupted) {
  for (const RealTiff& t : REAL_TIFFS) {
    SCOPED_TRACE(t.name);
    const Bytes file = data_file(t.name);
    EXPECT_EQ(judge(file), CarveStatus::valid);
    for (const Damaged& d : damaged_copies(file)) {
      if (d.name == "noise written over the middle" && !t.middle_shows)
        continue;
      SCOPED_TRACE(d.name);
      EXPECT_EQ(judge(d.bytes), CarveStatus::corrupted);
    }
  }
}

// Where a file's JPEG streams lie, as the walk finds them.
std::vector<tiff::JpegStream> jpegs_of(const Bytes& file) {
  return tiff::walk_tiff(view(file)).layout.jpegs;
}

TEST(TiffCheck, JudgesTheJpegStreamsInsideRawFiles) {
  for (const char* name :
       {"raw_canon.cr2", "raw_nikon.nef", "raw_sony.arw", "raw_adobe.dng",
        "raw_pentax.pef", "raw_olympus.orf", "raw_panasonic.rw2"}) {
    SCOPED_TRACE(name);
    const Bytes file = data_file(name);
    const auto streams = jpegs_of(file);
    ASSERT_FALSE(streams.empty());
    for (const tiff::JpegStream& s : streams) {
      SCOPED_TRACE(s.begin);
      Bytes tail = file;  // the end-of-image marker gone
      tail[s.end - 1] = 0x00;
      tail[s.end - 2] = 0x00;
      EXPECT_EQ(judge(tail), CarveStatus::corrupted);
      Bytes head = file;  // no start-of-image marker
      head[s.begin + 1] = 0x00;
      EXPECT_EQ(judge(head), CarveStatus::corrupted);
      // Noise over a preview's scan data: libjpeg sees it (not lossless
      // raw data, which it cannot decode).
      const ByteView stream = view(file).subspan(s.begin, s.end - s.begin);
      if (!s.whole || jpeg_verdict(stream) == CarveStatus::uncertain) continue;
      Bytes scan = file;
      const Bytes block = noise(256, 3);
      std::copy(block.begin(), block.end(),
                scan.begin() + static_cast<ptrdiff_t>(s.end - 600));
      EXPECT_EQ(judge(scan), CarveStatus::corrupted);
    }
  }
}

TEST(TiffCheck, CannotTellNoiseOverRawSamplesOrUncompressedStrips) {
  for (const char* name : {"raw_nikon.nef", "tiff_plain.tif"}) {
    SCOPED_TRACE(name);
    Bytes file = data_file(name);
    // The middle of both lies in a strip of samples as the camera or
    // the writer left them.
    const Bytes block = noise(1000, 5);
    std::copy(block.begin(), block.end(),
              file.begin() + static_cast<ptrdiff_t>(file.size() / 2));
    EXPECT_EQ(judge(file), CarveStatus::valid);
  }
  // A maker note's IFD that does not read is left alone: its layout is
  // the maker's guess to make.
  Bytes nef = data_file("raw_nikon.nef");
  const std::string_view nikon = "Nikon\0"sv;
  const auto note =
      std::search(nef.begin(), nef.end(), nikon.begin(), nikon.end());
  ASSERT_NE(note, nef.end());
  put_be(nef, static_cast<uint64_t>(note - nef.begin()) + 18, 0xFFFF, 2);
  EXPECT_EQ(judge(nef), CarveStatus::valid);
}

// Nikon's maker note is a TIFF file of its own: its offsets count from its
// header, 10 bytes into the note, and what they point to is the file's.
TEST(TiffFinder, CountsANikonMakerNotesValuesFromItsOwnHeader) {
  const Bytes nef = data_file("raw_nikon.nef");
  const std::string_view nikon = "Nikon\0"sv;
  const uint64_t note = static_cast<uint64_t>(
      std::search(nef.begin(), nef.end(), nikon.begin(), nikon.end()) -
      nef.begin());
  ASSERT_LT(note, nef.size());
  // The note's third entry, 0x0004 (quality, 8 ASCII bytes), moved on to
  // 60000 bytes past the note's header.
  const uint64_t entry = note + 10 + 8 + 2 + 2 * 12;
  ASSERT_EQ(nef[entry + 1], 0x04);
  Bytes far = nef;
  put_be(far, entry + 8, 60000, 4);
  const uint64_t end = note + 10 + 60000 + 8;
  ASSERT_GT(end, nef.size());
  expect_cases(
      find_tiff_end,
      {{"as written", nef, 0, FinderResult::located(0, nef.size(), "nef")},
       {"a value further on", far, 0, FinderResult::need_more(0)},
       {"a value further on, there", far + filled(end - nef.size()), 0,
        FinderResult::located(0, end, "nef")}});
  EXPECT_EQ(judge(far), CarveStatus::corrupted);
}

// A little-endian TIFF of 4 x 2 pixels, one strip:
Bytes tiny_tiff() {
  Bytes b = text("II*") + bytes({0}) + bytes({8, 0, 0, 0});  // IFD0 at 8
  put_le(b, 8, 4, 2);                                        // 4 entries
  auto entry = [&](unsigned i, uint64_t tag, uint64_t type, uint64_t value) {
    const uint64_t at = 10 + 12 * i;
    put_le(b, at, tag, 2);
    put_le(b, at + 2, type, 2);
    put_le(b, at + 4, 1, 4);  // one value
    put_le(b, at + 8, value, 4);
  };
  entry(0, 256, 3, 4);         // ImageWidth, SHORT
  entry(1, 257, 3, 2);         // ImageLength
  entry(2, 273, 4, 62);        // StripOffsets, LONG: right behind the IFD
  entry(3, 279, 4, 8);         // StripByteCounts
  put_le(b, 58, 0, 4);         // no next IFD
  return b + filled(8, 0x80);  // the strip, 62..70
}

TEST(TiffFinder, RulesOutIfdsNoWriterMakes) {
  const Bytes t = tiny_tiff();
  auto with = [&](uint64_t at, uint64_t value, unsigned width) {
    Bytes b = t;
    put_le(b, at, value, width);
    return b;
  };
  const auto none = FinderResult::not_a_file();
  const std::vector<FinderCase> cases = {
      {"whole", t, 0, FinderResult::located(0, 70, "tif")},
      {"header only", truncated(t, 12), 0, FinderResult::need_more(0)},
      {"IFD cut", truncated(t, 40), 0, FinderResult::need_more(0)},
      {"IFD0 far on", with(4, 4000, 4) + filled(4000, 0), 0, none},
      {"IFD0 at 4000, not there yet", with(4, 4000, 4), 0,
       FinderResult::need_more(0)},
      {"IFD0 inside the header", with(4, 4, 4), 0, none},
      {"IFD0 past 100 MiB", with(4, 100 * 1048576 + 2, 4), 0, none},
      {"no entries", with(8, 0, 2), 0, none},
      {"1001 entries", with(8, 1001, 2), 0, none},
      {"tags out of order", with(10, 258, 2), 0, none},
      {"an unknown type", with(12, 14, 2), 0, none},
      {"a next link to itself", with(58, 8, 4), 0, none},
      {"strips without byte counts", with(46, 280, 2), 0, none},
      {"two offsets, one count", with(38, 2, 4), 0, none},
      {"a strip past 100 MiB", with(42, 100 * 1048576, 4), 0, none},
      {"a strip in the header", with(42, 2, 4), 0, none},
      {"a strip further on", with(42, 4000, 4) + filled(4000, 0), 0,
       FinderResult::located(0, 4008, "tif")},
  };
  expect_cases(find_tiff_end, cases);
}

// A JPEG photo's EXIF block is a TIFF header and IFDs that point at a
// thumbnail: no image of the TIFF kind.
TEST(TiffFinder, PassesOverTheExifBlockOfAJpegPhoto) {
  const std::filesystem::path photo = std::filesystem::path(__FILE__)
                                          .parent_path()
                                          .parent_path()
                                          .parent_path() /
                                      "engine/data/jpeg_exif_thumbnail.jpg";
  std::ifstream in(photo, std::ios::binary);
  const Bytes jpg{std::istreambuf_iterator<char>(in), {}};
  const std::string_view exif = "Exif\0\0"sv;
  const auto at = std::search(jpg.begin(), jpg.end(), exif.begin(), exif.end());
  ASSERT_NE(at, jpg.end());
  const uint64_t idx = static_cast<uint64_t>(at - jpg.begin()) + exif.size();
  ASSERT_EQ(tiff::walk_tiff(view(jpg).subspan(idx)).fault,
            std::string_view("no image data"));
  EXPECT_EQ(find_tiff_end(view(jpg), idx), FinderResult::not_a_file());
}

TEST(TiffFinder, NamesRawFormatsByTheirOwnMarkers) {
  auto with_make = [](const char* name, const char* make) {
    // The file's Make, kept in its first 8 bytes or a value further on.
    Bytes b = data_file(name);
    const tiff::Layout l = tiff::walk_tiff(view(b)).layout;
    EXPECT_FALSE(l.make.empty());
    const std::string old = l.make;
    auto at = std::search(b.begin(), b.end(), old.begin(), old.end());
    EXPECT_NE(at, b.end());
    for (size_t i = 0; i < old.size(); ++i)
      *(at + static_cast<ptrdiff_t>(i)) = i < strlen(make) ? make[i] : 0;
    return b;
  };
  Bytes no_dng = data_file("raw_adobe.dng");
  // DNGVersion (50706 = 0xC612) becomes a tag no reader knows (0xC613).
  const Bytes tag = bytes({0x12, 0xC6, 1, 0});
  auto at = std::search(no_dng.begin(), no_dng.end(), tag.begin(), tag.end());
  ASSERT_NE(at, no_dng.end());
  *at = 0x13;
  const struct {
    const char* name;
    Bytes file;
    std::string_view ext;
  } cases[] = {
      {"a NEF's make not NIKON", with_make("raw_nikon.nef", "NIXON"), "tif"},
      {"an ARW's make not SONY", with_make("raw_sony.arw", "SONx"), "tif"},
      {"a PEF made by RICOH", with_make("raw_pentax.pef", "RICOH"), "pef"},
      {"a PEF's make another", with_make("raw_pentax.pef", "PENTAZ"), "tif"},
      {"a DNG without DNGVersion", no_dng, "tif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_tiff_end(view(c.file), 0).ext_used, c.ext);
  }
}

TEST(TiffFinderOnHost, SharedLibrariesAndNoiseMakeNoPiece) {
  uint64_t libraries = 0;
  const Bytes image =
      libraries_and_noise(2 * 1048576, 16 * 1048576, &libraries);
  if (libraries == 0) GTEST_SKIP() << "no shared libraries under /usr/lib";
  for (const Kind* k : {&TIFF_KIND, &TIFF_MM_KIND, &ORF_KIND, &RW2_KIND}) {
    SCOPED_TRACE(k->key());
    EXPECT_EQ(located_pieces(find_tiff_end, k->row.entry.header, image), 0u);
  }
}

}  // namespace
}  // namespace salvik
