// MP4, M4A, QuickTime, HEIC and AVIF files share the file-type box, and
// their inner boxes ("mdat", "free", "wide", "moov") are the headers of
// the older QuickTime files: each file must come back once, under its own
// row, and nothing else be carved from the boxes inside it.
#include <gtest/gtest.h>

#include "engine/carving_engine.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

const std::filesystem::path DATA =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "finders" /
    "data";

TEST(IsoMediaScan, EachFileComesBackOnceUnderItsOwnRow) {
  const struct {
    const char* name;
    const char* piece;  // the folder and the start of the file name
  } files[] = {
      {"clip.mp4", "valid/mp4/carved_mp4c_"},
      {"faststart.mp4", "valid/mp4/carved_mp4c_"},
      {"tone.m4a", "valid/m4a/carved_mp4c_"},
      {"clip.mov", "valid/mov/carved_mov_"},
      {"faststart.mov", "valid/mov/carved_mov_"},
      {"pcm.mov", "valid/mov/carved_mov_"},
      {"old_moov.mov", "valid/mov/carved_qtmoov_"},
      {"old_mdat.mov", "valid/mov/carved_qtmdat_"},
      {"old_wide.mov", "valid/mov/carved_qtwide_"},
      {"old_free.mov", "valid/mov/carved_qtfree_"},
      {"grid.heic", "valid/heic/carved_heic_"},
      {"thumbnail.heic", "valid/heic/carved_heic_"},
      {"plasma.avif", "valid/avif/carved_heic_"},
  };
  Bytes image = inert_noise(65536, 3);
  // English text: "free" behind four letters that read as a size.
  append(image, "The software is free and comes with free updates. ");
  for (const auto& f : files) {
    append(image, read_file(DATA / f.name));
    append(image, inert_noise(3000, 4));
  }

  TempDir dir;
  run_engine("image", dir.str("out"), all_keys(), memory_opener(image));
  const auto pieces = files_under(dir.path() / "out");
  EXPECT_EQ(pieces.size(), std::size(files));
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const Bytes data = read_file(DATA / f.name);
    int found = 0;
    for (const auto& [name, bytes] : pieces)
      if (bytes == data && name.rfind(f.piece, 0) == 0) ++found;
    EXPECT_EQ(found, 1);
  }
  for (const auto& [name, bytes] : pieces)
    EXPECT_EQ(name.rfind("valid/", 0), 0u) << name;
}

}  // namespace
}  // namespace salvik::test
