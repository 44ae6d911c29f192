/*
 * Checks where find_7z_end puts the end of a 7z archive whose match is at offset 0. Tables of
 * cases go through expect_cases, pairing a buffer with the expected result: located, need_more or
 * not_a_file. Built start headers pin the arithmetic and the limits, and stored sample archives
 * bring real encoder output. The last test has the host's 7z make a large archive and is skipped
 * where that program is missing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "finders/archive/sevenzip.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

using namespace test;

// 200 MiB (200 * 1048576), counted from the archive's first byte with the start header included.
// If the finder's own limit differs, one of the two max_size rows fails.
constexpr uint64_t SEVENZIP_MAX = 209715200;

TEST(SevenZipFinder, MeasuresFromTheStartHeader) {
  // Start header (32 bytes), packed streams, then the next header:
  // offset 100 and size 20 put the end at 32 + 100 + 20 = 152.
  const Bytes archive = sevenzip_start_header(100, 20) + filled(120, 0x3C);
  Bytes bad_crc = archive;
  bad_crc[14] ^= 0x01;  // the next-header offset, under the CRC
  Bytes bad_stated_crc = archive;
  // Byte 9 lies in the stored CRC (bytes 8 to 11), so the offset and size stay intact and just the
  // comparison fails.
  bad_stated_crc[9] ^= 0x80;
  // The next-header offset counts from byte 32, so offset plus size may reach this value: (room -
  // 1) + 1 + 32 is exactly the limit. That row holds a bare start header, hence need_more.
  const uint64_t room = SEVENZIP_MAX - 32;

  // In the wrapping row, 32 + (2^64 - 32) + 64 comes to 64 in 64-bit arithmetic, inside the
  // 96-byte buffer, so an unchecked sum would look like a located end.
  expect_cases(
      find_7z_end,
      {
          {"whole, noise behind", archive + filled(50, 0xE1), 0,
           FinderResult::located(0, 152)},
          {"empty archive: the start header alone",
           sevenzip_start_header(0, 0) + filled(10, 0xFF), 0,
           FinderResult::located(0, 32)},
          {"one byte short of the end", truncated(archive, 151), 0,
           FinderResult::need_more(0)},
          {"start header cut", truncated(archive, 31), 0,
           FinderResult::need_more(0)},
          {"CRC over a changed offset", bad_crc, 0, FinderResult::not_a_file()},
          {"stated CRC changed", bad_stated_crc, 0, FinderResult::not_a_file()},
          // The CRC is tested before the length, so a damaged start header
          // is refused even while the rest has not come.
          {"damaged and cut", truncated(bad_crc, 40), 0,
           FinderResult::not_a_file()},
          {"ending exactly at max_size", sevenzip_start_header(room - 1, 1), 0,
           FinderResult::need_more(0)},
          {"ending one byte past max_size", sevenzip_start_header(room, 1), 0,
           FinderResult::not_a_file()},
          {"offset and size that wrap to a small sum",
           sevenzip_start_header(~uint64_t(0) - 31, 64) + filled(64), 0,
           FinderResult::not_a_file()},
      });
}

struct RealArchive {
  const char* file;
  const char* made_with;
};

TEST(SevenZipFinder, LocatesRealArchivesInNoise) {
  const RealArchive archives[] = {
      {"stored.7z", "7z a -mx0"},
      {"normal.7z", "7z a -mx5"},
      {"ultra.7z", "7z a -mx9"},
      {"encrypted.7z", "7z a -mx5 -p -mhe=on"},
  };
  for (const RealArchive& a : archives) {
    const Bytes archive = data_file(a.file);
    const uint64_t n = archive.size();
    ASSERT_GT(n, 32u) << a.file;
    expect_cases(
        find_7z_end,
        {
            {std::string(a.file) + " (" + a.made_with + ") in noise",
             archive + random_bytes(777), 0, FinderResult::located(0, n)},
            {std::string(a.file) + " cut one byte short",
             truncated(archive, n - 1), 0, FinderResult::need_more(0)},
        });
  }
}

TEST(SevenZipFinderOnHost, LocatesAnArchiveLargerThanTheBlindWindow) {
  // Larger than the 5 MiB that the row's blind window used to cut: made
  // here, from bytes LZMA cannot shrink, so that nothing large is kept in
  // the source tree.
  if (find_program("7z").empty())
    GTEST_SKIP() << "needs 7z (Debian package p7zip-full)";
  ScratchDir dir;
  {
    std::mt19937_64 rng(7);
    Bytes data(6 * 1048576);
    for (uint8_t& b : data) b = uint8_t(rng());
    // The stream's destructor flushes and closes the file at the end of this block; 7z runs after
    // it and would otherwise risk reading a short file.
    std::ofstream out(dir / "random.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  const std::string command = "7z a -mx1 -bd -bso0 -bsp0 '" +
                              (dir / "big.7z").string() + "' '" +
                              (dir / "random.bin").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(dir / "big.7z", std::ios::binary);
  const Bytes archive(std::istreambuf_iterator<char>(in), {});
  const uint64_t n = archive.size();
  // Proves the data did not shrink below 5 MiB, without which the cases would pass without testing
  // a large archive.
  ASSERT_GT(n, 5u * 1048576);

  expect_cases(
      find_7z_end,
      {
          {"6 MiB archive, zeros behind", archive + filled(4096), 0,
           FinderResult::located(0, n)},
          {"6 MiB archive, cut 1 MiB short", truncated(archive, n - 1048576), 0,
           FinderResult::need_more(0)},
      });
}

}  // namespace
}  // namespace salvik
