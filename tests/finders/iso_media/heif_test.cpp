// HEIF and AVIF: the finder claims the image brands and leaves the others
// to the MP4 and MOV rows; the check places every item's data and reads
// its coded bytes, on real heif-enc images and on copies changed in one
// field.
#include "finders/iso_media/heif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "finders/common/bounded_reader.h"
#include "finders/iso_media/mp4.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

CarveStatus judge(const Bytes& b) { return heif_verdict(view(b)); }

const FinderResult not_a_file = FinderResult::not_a_file();

Bytes ftyp_of(std::string_view major, std::vector<std::string_view> brands) {
  Bytes b = filled(4) + text("ftyp") + text(major) + filled(4);
  for (std::string_view brand : brands) b = b + text(brand);
  put_be(b, 0, b.size(), 4);
  return b;
}

Bytes box_of(std::string_view type, uint64_t size) {
  Bytes b = filled(size);
  put_be(b, 0, size, 4);
  std::copy(type.begin(), type.end(), b.begin() + 4);
  return b;
}

// The position of the first `type` box of `file` (its size field).
uint64_t box_at(const Bytes& file, std::string_view type) {
  const auto it =
      std::search(file.begin(), file.end(), type.begin(), type.end());
  EXPECT_NE(it, file.end()) << type;
  return static_cast<uint64_t>(it - file.begin()) - 4;
}

TEST(HeifFinder, TakesTheImageBrandsAndLeavesTheOthers) {
  const Bytes boxes = box_of("meta", 40) + box_of("mdat", 24) + filled(8);
  const struct {
    std::string_view major;
    std::vector<std::string_view> compatible;
    const char* heif_ext;  // nullptr: not an image
    const char* mp4_ext;   // the MP4 row's answer; nullptr: not its file
  } cases[] = {
      {"heic", {"mif1", "heic"}, "heic", nullptr},
      {"mif1", {"heic"}, "heic", nullptr},
      {"heix", {}, "heic", nullptr},
      {"msf1", {"iso8"}, "heic", nullptr},
      {"avif", {"mif1", "miaf"}, "avif", nullptr},
      {"mif1", {"avif", "miaf"}, "avif", nullptr},
      {"avis", {"msf1"}, "avif", nullptr},
      {"mif1", {"avif", "heic"}, "heic", nullptr},
      {"isom", {"iso2", "avc1", "mp41"}, nullptr, "mp4"},
      {"M4A ", {"isom"}, nullptr, "m4a"},
      {"miaf", {}, nullptr, "mp4"},
      {"qt  ", {"qt  "}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const Bytes file = ftyp_of(c.major, c.compatible) + boxes;
    const uint64_t end = file.size() - 8;
    SCOPED_TRACE(std::string(c.major));
    expect_case(
        find_heif,
        {"heif", file, 4,
         c.heif_ext ? FinderResult::located(0, end, c.heif_ext) : not_a_file});
    expect_case(
        find_mp4_container,
        {"mp4", file, 4,
         c.mp4_ext ? FinderResult::located(0, end, c.mp4_ext) : not_a_file});
  }
  // The compatible brands decide, so the whole box must be read first.
  const Bytes file = ftyp_of("mif1", {"miaf", "avif"}) + boxes;
  expect_case(find_heif,
              {"box cut", truncated(file, 20), 4, FinderResult::need_more(0)});
}

TEST(HeifFinder, FindsRealImagesWhole) {
  for (const char* name :
       {"grid.heic", "thumbnail.heic", "alpha.heic", "two_images.heic",
        "plain.heic", "plasma.avif", "thumbnail.avif"}) {
    SCOPED_TRACE(name);
    const Bytes file = data_file(name);
    const std::string_view name_view(name);
    expect_case(find_heif,
                {name, file + filled(8), 4,
                 FinderResult::located(
                     0, file.size(), name_view.substr(name_view.size() - 4))});
  }
}

// Noise over the middle of these small images falls on the lengths of NAL
// units or OBUs, or, in plain.heic, inside one long NAL unit's payload,
// where decoding the HEVC data shows it.
TEST(HeifCheck, RealImagesAreValidAndTheirDamagedCopiesCorrupted) {
  const struct {
    const char* name;
    bool noise_over_middle_shows;
  } files[] = {
      {"grid.heic", true},      {"thumbnail.heic", true},
      {"alpha.heic", true},     {"two_images.heic", true},
      {"plain.heic", true},     {"plasma.avif", true},
      {"thumbnail.avif", true},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    expect_whole_valid_and_damage_shown(data_file(f.name),
                                        f.noise_over_middle_shows, judge);
  }
}

// One field of a real image changed. grid.heic holds a 64x48 grid (item
// 2, its data in idat) over one HEVC tile (item 1, in mdat); heif-enc
// writes its iloc in version 1 with 4-byte offsets, lengths and bases.
TEST(HeifCheck, JudgesTheItemsTablesFieldByField) {
  const Bytes grid = data_file("grid.heic");
  const uint64_t iloc = box_at(grid, "iloc");
  const uint64_t tile_length = iloc + 32;  // item 1's extent length
  const auto with = [&](uint64_t at, uint64_t value, unsigned width) {
    Bytes b = grid;
    put_be(b, at, value, width);
    return b;
  };
  const auto renamed = [&](std::string_view from, std::string_view to) {
    Bytes b = grid;
    std::copy(to.begin(), to.end(), b.begin() + box_at(b, from) + 4);
    return b;
  };
  const uint64_t length = *be32(view(grid), tile_length);
  // plasma.avif: one AV1 item, iloc version 0, its extent length at 28.
  const Bytes avif = data_file("plasma.avif");
  const uint64_t obu_length = box_at(avif, "iloc") + 28;
  Bytes avif_shorter = avif;
  put_be(avif_shorter, obu_length, *be32(view(avif), obu_length) - 1, 4);
  const struct {
    const char* name;
    Bytes file;
    CarveStatus want;
  } cases[] = {
      {"the tile's data a byte shorter", with(tile_length, length - 1, 4),
       CarveStatus::corrupted},
      {"the tile's data a byte longer", with(tile_length, length + 1, 4),
       CarveStatus::corrupted},
      {"the tile's data 4 bytes on", with(iloc + 28, 0x1d4, 4),
       CarveStatus::corrupted},
      {"the AV1 data a byte shorter", avif_shorter, CarveStatus::corrupted},
      {"the grid's data read from the file's start", with(iloc + 38, 0, 2),
       CarveStatus::corrupted},
      {"the tile's data in another file", with(iloc + 20, 1, 2),
       CarveStatus::uncertain},
      {"the tile built from other items", with(iloc + 18, 2, 2),
       CarveStatus::uncertain},
      {"a primary item not listed", with(box_at(grid, "pitm") + 12, 7, 2),
       CarveStatus::corrupted},
      {"a handler other than pict", renamed("pict", "vide"),
       CarveStatus::corrupted},
      {"the tile without its HEVC configuration", renamed("hvcC", "hvcX"),
       CarveStatus::corrupted},
      {"an association past the properties",
       with(box_at(grid, "ipma") + 20, 9, 1), CarveStatus::corrupted},
      {"a reference to an item not listed",
       with(box_at(grid, "iref") + 24, 5, 2), CarveStatus::corrupted},
      {"a grid of two rows over one tile",
       with(box_at(grid, "idat") + 10, 1, 1), CarveStatus::corrupted},
      {"an item listed twice in iloc", with(iloc + 0x24, 1, 2),
       CarveStatus::corrupted},
      {"no meta box", renamed("meta", "free"), CarveStatus::corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.file), c.want);
  }
}

}  // namespace
}  // namespace salvik
