/*
 * Checks the verdicts on 7z and RAR archives by feeding whole, cut, altered and encrypted pieces
 * to sevenzip_verdict and rar_verdict. Tables of cases pair a piece with the verdict wanted, and
 * expect_verdicts runs such a table through either check. The pieces come from stored data files,
 * from builders that put RAR blocks together byte by byte, and from the 7z program when the host
 * has it. The damage helpers work on copies, so one undamaged archive serves a whole table.
 */
#include "finders/archive/archive_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>

#include "finders/archive/rar.h"
#include "finders/archive/sevenzip.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {

namespace {

using namespace test;

constexpr CarveStatus VALID = CarveStatus::valid;
constexpr CarveStatus CORRUPTED = CarveStatus::corrupted;
constexpr CarveStatus UNCERTAIN = CarveStatus::uncertain;

// Changes the lowest bit of one byte in a copy, so the length stays the same and the byte is sure
// to differ. The checked at() throws when the offset lies outside the piece.
Bytes flipped(Bytes b, uint64_t at) {
  b.at(at) ^= 0x01;
  return b;
}

// Replaces bytes in place without growing the copy. Nothing checks the range, so the caller must
// keep at + block.size() within b.size().
Bytes overwritten(Bytes b, uint64_t at, const Bytes& block) {
  std::copy(block.begin(), block.end(), b.begin() + at);
  return b;
}

struct Case {
  const char* what;
  Bytes piece;
  CarveStatus want;
};

// The array is taken by reference so that its length N is deduced and no table has to state it.
template <size_t N>
void expect_verdicts(CarveStatus (*check)(ByteView), const Case (&cases)[N]) {
  for (const Case& c : cases) {
    // Puts the case's name into a failure's message, since every case fails at the same line.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(view(c.piece)), c.want);
  }
}

// ---- 7z ----------------------------------------------------------------

// Made by make_archive_data.sh: stored (-mx0), LZMA2 solid at the default
// and the highest level, and with its end header encrypted.
TEST(SevenZipCheck, JudgesRealArchives) {
  for (const char* name : {"stored.7z", "normal.7z", "ultra.7z"}) {
    SCOPED_TRACE(name);
    const Bytes file = data_file(name);
    const uint64_t middle = file.size() / 2;
    // The offsets pick the part that is hit: the start header takes bytes 0 to 31 with its own CRC
    // in bytes 8 to 11, so 9 falls in that CRC and 100 in the packed data behind. The noise starts
    // 2048 bytes before the middle, which needs a file of at least 4096 bytes.
    const Case cases[] = {
        {"whole", file, VALID},
        {"first half", truncated(file, middle), CORRUPTED},
        {"last byte missing", truncated(file, file.size() - 1), CORRUPTED},
        {"a zero byte behind", file + filled(1), CORRUPTED},
        {"a byte of packed data changed", flipped(file, 100), CORRUPTED},
        {"4 KiB of noise over the middle",
         overwritten(file, middle - 2048, random_bytes(4096)), CORRUPTED},
        {"end header changed", flipped(file, file.size() - 20), CORRUPTED},
        {"start header CRC changed", flipped(file, 9), CORRUPTED},
    };
    expect_verdicts(sevenzip_verdict, cases);
  }
  EXPECT_EQ(sevenzip_verdict(view(data_file("encrypted.7z"))), UNCERTAIN);
}

TEST(SevenZipCheck, TellsWhichPartOfTheArchiveFailed) {
  const Bytes stored = data_file("stored.7z");
  const auto read = [](const Bytes& b) {
    return read_archive(view(b), ArchiveFormat::sevenzip);
  };
  EXPECT_EQ(read(stored), ArchiveFault::none);
  // Stored data is read as it is: only the CRC can tell.
  EXPECT_EQ(read(flipped(stored, 100)), ArchiveFault::bad_data);
  // The end header sits behind the packed data, so losing the second half loses the header and the
  // fault is not one of data.
  EXPECT_EQ(read(truncated(stored, stored.size() / 2)),
            ArchiveFault::bad_header);
  EXPECT_EQ(read(data_file("encrypted.7z")), ArchiveFault::encrypted);
  // The RAR readers do not take a 7z archive.
  EXPECT_EQ(read_archive(view(stored), ArchiveFormat::rar),
            ArchiveFault::bad_header);
}

TEST(SevenZipCheck, AnArchiveOfNoEntriesIsValid) {
  // What 7-Zip leaves when every entry is deleted: the start header alone,
  // stating an end header of 0 bytes.
  EXPECT_EQ(sevenzip_verdict(view(sevenzip_start_header(0, 0))), VALID);
  EXPECT_EQ(sevenzip_verdict(view(sevenzip_start_header(0, 0) + filled(1))),
            CORRUPTED);
  // The start header is 32 bytes long, so 31 leaves it one byte short.
  EXPECT_EQ(sevenzip_verdict(view(truncated(sevenzip_start_header(0, 0), 31))),
            CORRUPTED);
}

// ---- RAR ---------------------------------------------------------------

// The RAR 4 file header of rar4_sample's first entry, and its data.
constexpr uint64_t RAR4_FIRST_FILE = 7 + 13;
// 20 + 32 fixed header bytes + 9 bytes of name = 61, the offset of the entry's first data byte.
constexpr uint64_t RAR4_FIRST_DATA = RAR4_FIRST_FILE + 32 + 9;

/// A RAR 4 file header with HEAD_FLAGS `flags` (8000 added) over `data`.
Bytes rar4_file_flags(uint16_t flags, const Bytes& data) {
  Bytes b = rar4_file("a.txt", data);
  put_le(b, 3, RAR4_LONG_BLOCK | flags, 2);
  // The CRC has to be written after the flags because it covers them. It runs from byte 2, behind
  // the CRC field itself, to byte 37, the end of the 32 fixed bytes and the 5 of "a.txt", and
  // keeps the low 16 bits.
  put_le(b, 0, crc32_bytes(truncated(b, 32 + 5), 2) & 0xFFFF, 2);
  return b;
}

/// A RAR 5 file header whose extra area holds an encryption record (type
/// 1: version 0, flags 0, KDF count 15, salt and IV) over `data`.
Bytes rar5_encrypted_file(const Bytes& data) {
  // The record takes 3 + 1 + 16 + 16 = 36 bytes. The size written in front of it does not count
  // itself.
  const Bytes record = vint(1) + vint(0) + vint(0) + bytes({15}) +
                       filled(16, 0x11) + filled(16, 0x22);
  return rar5_block(2, 0, rar5_file_fields("a.txt", data),
                    vint(record.size()) + record, data);
}

TEST(RarCheck, JudgesWholeDamagedAndCutArchives) {
  for (const bool v5 : {false, true}) {
    SCOPED_TRACE(v5 ? "RAR 5" : "RAR 4");
    const Bytes file = v5 ? rar5_sample() : rar4_sample();
    // Only the length of the end block is used, 7 bytes in RAR 4 and 8 in RAR 5, to cut exactly at
    // its start.
    const Bytes end = v5 ? rar5_end() : rar4_end();
    const uint64_t middle = file.size() / 2;
    // Must land in stored data, not in a header: 61 + 2 = 63 is the third data byte of the first
    // RAR 4 entry, and in RAR 5 the offset is counted back from the end.
    const uint64_t data = v5 ? file.size() - 10000 : RAR4_FIRST_DATA + 2;
    const Case cases[] = {
        {"whole", file, VALID},
        {"first half", truncated(file, middle), CORRUPTED},
        {"end block missing", truncated(file, file.size() - end.size()),
         CORRUPTED},
        {"a zero byte behind", file + filled(1), CORRUPTED},
        {"a byte of stored data changed", flipped(file, data), CORRUPTED},
        {"64 bytes of noise over the middle",
         overwritten(file, middle - 32, random_bytes(64)), CORRUPTED},
    };
    expect_verdicts(rar_verdict, cases);
  }
}

TEST(RarCheck, EveryShorterPieceIsCorrupted) {
  const Bytes v4 = rar4_sample();
  // Starts at the empty piece and stops one byte short of the whole archive, which would be valid.
  for (uint64_t n = 0; n < v4.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(rar_verdict(view(truncated(v4, n))), CORRUPTED);
  }
  const Bytes v5 = rar5_sample();
  // Lengths below 300 are tried one by one, which covers cuts within the first headers. From there
  // the step is 97, as in 300, 397, 494, to keep the number of checks small.
  for (uint64_t n = 0; n < v5.size();
       n += (n < 300 || n > v5.size() - 64) ? 1 : 97) {
    SCOPED_TRACE(n);
    EXPECT_EQ(rar_verdict(view(truncated(v5, n))), CORRUPTED);
  }
}

TEST(RarCheck, EncryptedArchivesAndEntriesAreUnverifiable) {
  const Bytes hi = text("secret\n");
  // Encryption gives no verdict on the data, but the structure still counts: the last case is the
  // second one without its end block, and the missing block makes it corrupted instead of
  // uncertain.
  const Case cases[] = {
      {"RAR 4 headers encrypted (main header flag 0080)",
       rar4_marker() + rar4_main(0x0080) + random_bytes(200), UNCERTAIN},
      {"RAR 4 entry encrypted (file flag 0004)",
       rar4_marker() + rar4_main() + rar4_file_flags(0x0004, hi) + rar4_end(),
       UNCERTAIN},
      {"RAR 5 headers encrypted (an encryption header first)",
       rar5_signature() +
           rar5_header(4, 0, vint(0) + vint(0) + bytes({15}) + filled(16, 7)) +
           random_bytes(200),
       UNCERTAIN},
      {"RAR 5 entry encrypted (an encryption record)",
       rar5_signature() + rar5_main() + rar5_encrypted_file(hi) + rar5_end(),
       UNCERTAIN},
      {"RAR 4 encrypted entry, cut",
       rar4_marker() + rar4_main() + rar4_file_flags(0x0004, hi), CORRUPTED},
  };
  expect_verdicts(rar_verdict, cases);
}

TEST(RarCheck, JudgesArchivesOfNoEntriesAndChangedStoredData) {
  const Bytes hi = text("hello\n");
  Bytes bad = rar4_file("a.txt", hi);
  // The data comes last in the block, so this turns the final 0x0A of "hello\n" into 0x0B and
  // leaves the header as it was.
  bad[bad.size() - 1] ^= 0x01;  // data changed, CRC kept
  const Case cases[] = {
      {"no entries", rar4_marker() + rar4_main() + rar4_end(), VALID},
      {"no entries, RAR 5", rar5_signature() + rar5_main() + rar5_end(), VALID},
      {"data changed", rar4_marker() + rar4_main() + bad + rar4_end(),
       CORRUPTED},
  };
  expect_verdicts(rar_verdict, cases);
}

// ---- 7z archives made at test time --------------------------------------

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // A name of its own under the system's temporary folder, which
    // create_directory refuses when another test holds it.
    do {
      path = std::filesystem::temp_directory_path() /
             ("salvik_archive_check_" + std::to_string(std::random_device{}()));
    } while (!std::filesystem::create_directory(path));
  }
  // Runs on every way out of the test, also when an ASSERT returns early, and takes the folder's
  // contents with it.
  ~TempDir() { std::filesystem::remove_all(path); }
};

void write_file(const std::filesystem::path& p, const Bytes& b) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are written
  // out before 7z is started.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), b.size());
}

Bytes read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Stream buffer iterators take the bytes raw, whitespace included. A file that cannot be opened
  // gives an empty result.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(SevenZipCheckOnHost, JudgesArchivesMadeWith7z) {
  if (test::find_program("7z").empty())
    GTEST_SKIP() << "needs 7z (Debian package p7zip-full)";
  TempDir dir;
  write_file(dir.path / "trace.py", data_file("trace.py"));
  write_file(dir.path / "linuxx64.efi", data_file("linuxx64.efi"));
  // C3 A9 is the UTF-8 form of one accented letter. The escapes end where they should because
  // neither "s" nor "." is a hex digit.
  write_file(dir.path / "r\xC3\xA9sum\xC3\xA9.txt", text("a name in UTF-8\n"));
  std::filesystem::create_directory(dir.path / "empty");
  const struct {
    const char* what;
    const char* options;
    CarveStatus want;
  } archives[] = {
      {"LZMA2, an executable behind the BCJ filter", "-mx5", VALID},
      {"not solid", "-mx5 -ms=off", VALID},
      {"PPMd", "-m0=PPMd", VALID},
      {"BZip2", "-m0=BZip2", VALID},
      {"Deflate", "-m0=Deflate", VALID},
      {"data encrypted, names plain", "-mx5 -psalvik", UNCERTAIN},
      {"headers encrypted", "-mx5 -psalvik -mhe=on", UNCERTAIN},
  };
  for (const auto& a : archives) {
    SCOPED_TRACE(a.what);
    const std::filesystem::path out = dir.path / "out.7z";
    // The command "a" adds to an archive that already exists, so the one from the previous options
    // has to go first.
    std::filesystem::remove(out);
    // The shell expands r*.txt, which spares the command the non-ASCII name. The && makes a failed
    // cd fail the whole command.
    const std::string command = "cd '" + dir.path.string() +
                                "' && 7z a -bd -bso0 -bsp0 " + a.options +
                                " out.7z trace.py linuxx64.efi r*.txt empty";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes archive = read_bytes(out);
    EXPECT_EQ(sevenzip_verdict(view(archive)), a.want);
    const Bytes damaged =
        overwritten(archive, archive.size() / 2 - 2048, random_bytes(4096));
    // Only "not valid" is asked for, since the noise may fall on data that is encrypted and cannot
    // be judged. The cut below loses the end header, so it is corrupted with any of the options.
    EXPECT_NE(sevenzip_verdict(view(damaged)), VALID);
    EXPECT_EQ(sevenzip_verdict(view(truncated(archive, archive.size() / 2))),
              CORRUPTED);
  }
}

}  // namespace
}  // namespace salvik
