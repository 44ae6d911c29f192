// The contract the header-field, MP4, MP3, FLAC and Ogg finders keep with
// the scan, over damaged, random and truncated buffers (finder_test_util.h).
#include <gtest/gtest.h>

#include <algorithm>

#include "finders/iso_media/mp4.h"
#include "finders/kinds.h"
#include "finders/mp3/mp3.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace test {
std::vector<ContractSubject> archive_script_subjects();
}  // namespace test

namespace {

using namespace test;

// An OpenDML part of an AVI: "RIFF" "AVIX" and a movi list of one frame.
Bytes avix_part() {
  Bytes b = text("RIFF");
  put_le(b, 4, 4 + 12 + 8 + 6, 4);
  b = b + text("AVIXLIST");
  put_le(b, 12, 4 + 8 + 6, 4);
  b = b + text("movi00dc");
  put_le(b, 24, 6, 4);
  return b + text("frame!");
}

std::vector<ContractSubject> subjects() {
  Bytes json = text(
      "{\"a\": {\"b\": [1, -2.5e3, true, null]}, \"s\": \"}\\\"{\", \"c\": 3}");
  Bytes gif = gif_start(0xF1) + gif_extension(0xF9, bytes({0, 0x3B, 0, 0})) +
              gif_image(0x80, Bytes(40, 0x3B)) + bytes({0x3B});
  // An SQLite database whose page count is stale, as writers before 3.7.0
  // left it: the finder walks its pages to the end.
  Bytes stale_sqlite = data_file("contacts.sqlite");
  stale_sqlite[95] ^= 0x40;
  return {
      subject_of("heic", {data_file("grid.heic"), data_file("thumbnail.heic"),
                          data_file("plasma.avif")}),
      subject_of("mov", {data_file("clip.mov"), data_file("faststart.mov")}),
      // The older QuickTime files end where a header is no box's: zeros.
      subject_of("qtmoov", {data_file("old_moov.mov") + filled(8)}),
      subject_of("qtmdat", {data_file("old_mdat.mov") + filled(8)}),
      subject_of("qtwide", {data_file("old_wide.mov") + filled(8)}),
      subject_of("qtfree", {data_file("old_free.mov") + filled(8)}),
      subject_of("tiff",
                 {data_file("tiff_lzw.tif"), data_file("tiff_exif.tif"),
                  data_file("raw_canon.cr2"), data_file("raw_adobe.dng")}),
      subject_of("tiffmm",
                 {data_file("tiff_msb.tif"), data_file("raw_nikon.nef")}),
      subject_of("orf", {data_file("raw_olympus.orf")}),
      subject_of("rw2", {data_file("raw_panasonic.rw2")}),
      subject_of("sqlite", {data_file("contacts.sqlite"), stale_sqlite,
                            data_file("vacuum.sqlite")}),
      subject_of("bmp", {bmp_file(60), bmp_file(300, 124, 138),
                         data_file("info40.bmp"), data_file("core12.bmp")}),
      subject_of("gif",
                 {gif, data_file("palette59.gif"), data_file("animated.gif")}),
      subject_of("iso", {iso_image(17, 2048, 17 * 2048),
                         iso_image(70, 512, 70 * 512)}),
      subject_of("exe", {pe_file(64, {{1000, 4000}, {2000, 1000}}, 0),
                         pe_file(128, {}, 240), data_file("linuxx64.efi")}),
      subject_of("json", {json}),
      subject_of("mp4c",
                 {ftyp_box("isom", {"isom", "mp41"}) + box("moov", 100) +
                      large_box("mdat", 40, 40) + box("free", 8),
                  data_file("clip.mp4"), data_file("tone.m4a")}),
      subject_of("psd", {data_file("rle8.psd"), data_file("raw16.psd"),
                         data_file("rle8.psb"), data_file("palette.psd")}),
      subject_of("mkv", {data_file("vp8.webm"), data_file("live.webm"),
                         data_file("mpeg4.mkv")}),
      subject_of(
          "mp3",
          {id3_tag(20) + mp3_frames(bytes({0xFF, 0xFB, 0x90, 0x00}), 417, 3) +
               mp3_frames(bytes({0xFF, 0xF3, 0x14, 0x00}), 24, 5),
           data_file("tone.mp3")}),
      subject_of("flac", {data_file("tone.flac"), data_file("piped.flac")}),
      subject_of("ogg", {data_file("tone.ogg"), data_file("two_streams.ogg")}),
      subject_of("riff", {data_file("odd.wav"), data_file("mjpeg.avi"),
                          data_file("plasma_alpha.webp"),
                          data_file("mjpeg.avi") + avix_part()}),
      subject_of("rf64", {data_file("tone_rf64.wav")}),
      subject_of("ole", {data_file("letter.doc"), data_file("tiny.msi"),
                         data_file("note_v4.msg")}),
  };
}

TEST(FinderContract, HoldsOverDamagedRandomAndTruncatedBuffers) {
  expect_contract_over_rounds(subjects(), 20261218);
}

// A finder added to the list of kinds is held to the contract too: it
// needs seeds here or in the archive and script subjects.
TEST(FinderContract, EveryFinderOfTheListOfKindsHasSeeds) {
  std::vector<ContractSubject> all = subjects();
  for (ContractSubject& s : archive_script_subjects()) all.push_back(s);
  for (const Kind& kind : KINDS) {
    if (kind.finder == nullptr) continue;
    EXPECT_TRUE(std::ranges::any_of(all, [&](const ContractSubject& s) {
      return s.finder == kind.finder && !s.seeds.empty();
    })) << kind.key();
  }
}

}  // namespace
}  // namespace salvik
