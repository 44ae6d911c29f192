/*
 * Checks where find_rar_end places the end of a RAR 4 or RAR 5 archive that starts at offset 0.
 * Each test takes a sample archive, makes damaged or cut copies of it and states the result wanted
 * for each. The wanted results follow one pattern: a bad signature or main header is not a file, a
 * bad block after the main header ends the archive where that block starts, and input that stops
 * inside a block asks for more. The builders are first compared with fixed header bytes, because
 * the other tests rest on them.
 */
#include <gtest/gtest.h>

#include <string>

#include "finders/archive/rar.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

// The archives in these tables start at offset 0, so only the end has to be given.
FinderResult located(uint64_t end) { return FinderResult::located(0, end); }
const FinderResult NEED_MORE = FinderResult::need_more(0);
const FinderResult NOT_A_FILE = FinderResult::not_a_file();

TEST(RarFinder, BuildersWriteTheHeadersThatRarWrites) {
  // The main and end headers that WinRAR and rar put into every archive,
  // byte for byte: they pin the CRC rule of each version.
  EXPECT_EQ(rar4_main(), bytes({0xCF, 0x90, 0x73, 0x00, 0x00, 0x0D, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00}));
  // Read low byte first: CRC 3DC4, type 7B, flags 4000 and size 0007, which counts the whole
  // block.
  EXPECT_EQ(rar4_end(), bytes({0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00}));
  // The size byte 0A counts only what follows it, so the header takes 4 CRC bytes + 1 + 10 = 15
  // bytes.
  EXPECT_EQ(rar5_main(), bytes({0x33, 0x92, 0xB5, 0xE5, 0x0A, 0x01, 0x05, 0x06,
                                0x00, 0x05, 0x01, 0x01, 0x80, 0x80, 0x00}));
  EXPECT_EQ(rar5_end(),
            bytes({0x1D, 0x77, 0x56, 0x51, 0x03, 0x05, 0x04, 0x00}));
}

// Offsets into rar4_sample(), whose layout finder_test_util.h gives.
constexpr uint64_t RAR4_MAIN_END = 7 + 13;
// 20 + 32 fixed header bytes + 9 of name + 6 of data = 67, where the second file block starts.
constexpr uint64_t RAR4_FILE1_END = RAR4_MAIN_END + 32 + 9 + 6;

TEST(RarFinder, WalksRar4BlocksToTheEndBlock) {
  const Bytes archive = rar4_sample();
  const uint64_t n = archive.size();

  Bytes bad_second_crc = archive;
  bad_second_crc[RAR4_FILE1_END + 20] ^= 0x01;  // inside the 2nd file header
  Bytes bad_main = archive;
  // Byte 17 of the archive lies in the main header, at bytes 7 to 19. With no good main header
  // there is no earlier block to fall back on, so nothing is located.
  bad_main[7 + 10] ^= 0x40;  // RESERVED2 of the main header
  const Bytes unknown_type =
      truncated(archive, RAR4_FILE1_END) + rar4_block(0x7C, 0, {}) + rar4_end();
  Bytes other_version = archive;
  // Byte 6 is the last of the 7-byte marker and tells the versions apart: 00 is RAR 4 and 01
  // begins the end of the RAR 5 signature.
  other_version[6] = 0x02;
  // A file stating 4 GiB + 10 bytes, through HIGH_PACK_SIZE 1; read
  // without the high half, it would be the 10 bytes that follow.
  const Bytes beyond_max = rar4_marker() + rar4_main() +
                           rar4_file("huge", Bytes(10, 0x33), 0x74,
                                     /*large=*/true, (uint64_t(1) << 32) + 10) +
                           rar4_end();
  const Bytes encrypted = rar4_marker() + rar4_main(0x0080) + random_bytes(500);

  // The end block is 7 bytes long, so n - 7 is where the last file block stops. Noise there gives
  // an end at n - 7, while a cut at n - 1 falls inside the end block and asks for more.
  expect_cases(
      find_rar_end,
      {
          {"three blocks and the end block", archive + random_bytes(40), 0,
           located(n)},
          {"zeros behind it", archive + filled(4096), 0, located(n)},
          {"the end block's last byte missing", truncated(archive, n - 1), 0,
           NEED_MORE},
          {"cut inside the first file's data",
           truncated(archive, RAR4_FILE1_END - 3), 0, NEED_MORE},
          {"cut inside the main header", truncated(archive, 12), 0, NEED_MORE},
          {"cut before the version byte", truncated(archive, 6), 0, NEED_MORE},
          {"a header CRC broken: located up to that block", bad_second_crc, 0,
           located(RAR4_FILE1_END)},
          {"an unknown block type: located up to it", unknown_type, 0,
           located(RAR4_FILE1_END)},
          {"no end block, as RAR 2.x writes, then noise",
           truncated(archive, n - 7) + random_bytes(30), 0, located(n - 7)},
          {"a block reaching past the row's max_size", beyond_max, 0,
           located(RAR4_MAIN_END)},
          {"main header CRC broken", bad_main, 0, NOT_A_FILE},
          {"a file block where the main header belongs",
           rar4_marker() + rar4_file("a", text("b")) + rar4_end(), 0,
           NOT_A_FILE},
          {"version byte neither 00 nor 01", other_version, 0, NOT_A_FILE},
          {"encrypted headers: no end to find", encrypted, 0, NEED_MORE},
      });
}

// Offsets into rar5_sample(), whose layout finder_test_util.h gives.
constexpr uint64_t RAR5_MAIN_END = 8 + 15;

TEST(RarFinder, WalksRar5HeadersToTheEndHeader) {
  const Bytes archive = rar5_sample();
  const uint64_t n = archive.size();
  // Measured with the builder instead of added up by hand. It holds only as long as the sample's
  // first entry is this same name and text.
  const uint64_t file1_end =
      RAR5_MAIN_END + rar5_file("notes.txt", text("hi\n")).size();

  Bytes bad_file_crc = archive;
  bad_file_crc[file1_end + 10] ^= 0x20;
  Bytes bad_main = archive;
  // Turns byte 9 of the main header from 05 into 04 and keeps the CRC, which then no longer
  // matches.
  bad_main[8 + 9] ^= 0x01;
  Bytes long_size = archive;  // a header size that goes on past 3 bytes
  // The size follows the 4 CRC bytes, and a set high bit says that another byte belongs to it.
  // With bytes 4, 5 and 6 all marked, the size would need a fourth byte.
  for (uint64_t i = 4; i < 7; ++i) long_size[file1_end + i] |= 0x80;
  Bytes other_version = archive;
  // Byte 7 is the last of the 8-byte signature, so the first seven still match.
  other_version[7] = 0x01;
  // A stored file stating 4 GiB of data, none of it there.
  const Bytes huge =
      rar5_header(2, 0, rar5_file_fields("h", {}), {}, uint64_t(1) << 32);
  // Archive encryption header: version 0, flags 1 (password check present),
  // KDF count 15, salt (16) and check value (12).
  const Bytes encryption =
      rar5_block(4, 0, vint(0) + vint(0x0001) + bytes({15}) + filled(28, 0x77));

  // Missing data alone does not decide the result. A cut 200 bytes before the end asks for more,
  // but the entry stating 4 GiB is past the largest size allowed, so the archive ends at 8 + 15 =
  // 23, before that entry. The cut at file1_end + 5 leaves the 4 CRC bytes and one byte of the
  // size.
  expect_cases(
      find_rar_end,
      {
          {"three headers and the end header", archive + random_bytes(33), 0,
           located(n)},
          {"the end header's last byte missing", truncated(archive, n - 1), 0,
           NEED_MORE},
          {"cut inside the big file's data", truncated(archive, n - 200), 0,
           NEED_MORE},
          {"cut inside a header size", truncated(archive, file1_end + 5), 0,
           NEED_MORE},
          {"cut inside the signature", truncated(archive, 7), 0, NEED_MORE},
          {"a header CRC broken: located up to that header", bad_file_crc, 0,
           located(file1_end)},
          {"a header size longer than 3 bytes", long_size, 0,
           located(file1_end)},
          {"a second main header",
           truncated(archive, file1_end) + rar5_main() + rar5_end(), 0,
           located(file1_end)},
          {"a data size past the row's max_size",
           rar5_signature() + rar5_main() + huge + random_bytes(100), 0,
           located(RAR5_MAIN_END)},
          {"main header CRC broken", bad_main, 0, NOT_A_FILE},
          {"a file header where the main header belongs",
           rar5_signature() + rar5_file("a", text("b")) + rar5_end(), 0,
           NOT_A_FILE},
          {"signature byte 7 not 00", other_version, 0, NOT_A_FILE},
          {"encryption header: no end to find",
           rar5_signature() + encryption + random_bytes(300), 0, NEED_MORE},
      });
}

}  // namespace
}  // namespace salvik
