// The contract the header-field, MP4 and MP3 finders keep with the scan,
// over damaged, random and truncated buffers (contract_rounds.h).
#include <gtest/gtest.h>

#include "finders/header_field_finders.h"
#include "finders/mp3_finder.h"
#include "finders/mp4_finder.h"
#include "tests/finders/contract_rounds.h"

namespace salvik {
namespace {

using namespace test;

std::vector<ContractSubject> subjects() {
  Bytes json = text(
      "{\"a\": {\"b\": [1, -2.5e3, true, null]}, \"s\": \"}\\\"{\", \"c\": 3}");
  Bytes gif = gif_start(0xF1) + gif_extension(0xF9, bytes({0, 0x3B, 0, 0})) +
              gif_image(0x80, Bytes(40, 0x3B)) + bytes({0x3B});
  return {
      {"bmp",
       find_bmp_end,
       2,
       0,
       {bmp_file(60), bmp_file(300, 124, 138), data_file("info40.bmp"),
        data_file("core12.bmp")}},
      {"gif",
       find_gif_end,
       6,
       0,
       {gif, data_file("palette59.gif"), data_file("animated.gif")}},
      {"iso",
       find_iso_end,
       7,
       ISO_SYSTEM_AREA,
       {iso_image(17, 2048, 17 * 2048), iso_image(70, 512, 70 * 512)}},
      {"exe",
       find_exe_end,
       2,
       0,
       {pe_file(64, {{1000, 4000}, {2000, 1000}}, 0), pe_file(128, {}, 240),
        data_file("linuxx64.efi")}},
      {"json", find_json_end, 2, 0, {json}},
      {"mp4",
       find_mp4_container,
       4,
       4,
       {ftyp_box("isom", {"isom", "mp41"}) + box("moov", 100) +
            large_box("mdat", 40, 40) + box("free", 8),
        data_file("clip.mp4"), data_file("tone.m4a")}},
      {"mp3",
       find_mp3_end,
       3,
       0,
       {id3_tag(20) + mp3_frames(bytes({0xFF, 0xFB, 0x90, 0x00}), 417, 3) +
            mp3_frames(bytes({0xFF, 0xF3, 0x14, 0x00}), 24, 5),
        data_file("tone.mp3")}},
  };
}

TEST(FinderContract, HoldsOverDamagedRandomAndTruncatedBuffers) {
  expect_contract_over_rounds(subjects(), 20261218);
}

}  // namespace
}  // namespace salvik
