// How the scan decides where each match ends: footers, blind windows, files
// that pend, and the mended rules for matches, windows, archives, photos,
// documents and text files.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/carving_engine.h"
#include "engine/piece_writer.h"
#include "tests/engine/engine_test_util.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

constexpr uint64_t MB = 1048576;

struct Carved {
  RunRecord rec;
  std::map<std::string, Bytes> files;
};

Carved carve(const Bytes& image, std::vector<std::string> keys) {
  TempDir dir;
  Carved c;
  c.rec =
      run_engine("vol", dir.str("out"), std::move(keys), memory_opener(image));
  c.files = files_under(dir.path() / "out");
  return c;
}

Bytes slice(const Bytes& b, uint64_t from, uint64_t length) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from),
               b.begin() + static_cast<ptrdiff_t>(from + length));
}

// A match in the tail that one round keeps for the next was decided already:
// it is not written a second time.
TEST(RowRules, MatchInKeptTailIsDecidedOnce) {
  const Bytes jpg = jpeg_file();
  Bytes image = image_of(3 * MB, {{600000, jpg}});
  Carved c = carve(image, {"jpg"});
  ASSERT_EQ(c.files.size(), 1u);
  EXPECT_EQ(c.files["valid/jpg/carved_jpg_0001.jpg"], jpg);
}

TEST(RowRules, PendingFileIsCutAtMaxSize) {
  // A photo whose scan data runs on without end: the match pends until 30
  // MiB follow it, then exactly 31457280 bytes are written; the header 500
  // bytes on, inside a comment segment (in the scan data it would cut the
  // photo there), opens no file.
  Bytes endless = jpeg_file(300);
  endless.resize(endless.size() - 2);        // no FF D9
  Bytes comment = {0xFF, 0xFE, 0x01, 0xFE};  // COM, length 510
  append(comment, Bytes(494, 'c'));
  append(comment, bytes_of("\xFF\xD8\xFF\xE0"));
  append(comment, Bytes(10, 'c'));
  endless.insert(endless.begin() + 2, comment.begin(), comment.end());
  Bytes image = image_of(32 * MB, {{1000, endless}});
  ASSERT_EQ(slice(image, 1500, 4), bytes_of("\xFF\xD8\xFF\xE0"));
  Carved c = carve(image, {"jpg"});
  ASSERT_EQ(c.files.size(), 1u);
  EXPECT_EQ(c.files["corrupted/jpg/carved_jpg_0001.jpg"],
            slice(image, 1000, 31457280));
}

// A script ends with its text: right at the zeros of a fresh drive, or, when
// noise follows, at its last line break, since noise often opens with a few
// bytes that pass for text.
TEST(RowRules, ScriptEndsAtItsText) {
  const Bytes py = bytes_of("#!/usr/bin/env python3\nprint('hi')\n");
  const Bytes bat = bytes_of("@echo off\r\necho hi\r\n");
  Bytes image = image_of(3 * MB, {{MB - 10, py}, {2 * MB + 77, bat}});
  std::fill_n(image.begin() + MB - 10 + py.size(), 4096, 0);
  // Text-like bytes without a line break lead into the noise.
  const Bytes tail = bytes_of("set x=1");
  std::copy(tail.begin(), tail.end(), image.begin() + 2 * MB + 77 + bat.size());
  Carved c = carve(image, {"py", "bat"});
  EXPECT_EQ(c.files, (std::map<std::string, Bytes>{
                         {"unverifiable/py/carved_py_0001.py", py},
                         {"unverifiable/bat/carved_bat_0001.bat", bat}}));
}

// An archive larger than a round, and than the 5 MiB a blind window took,
// comes out whole: its start header states its length.
TEST(RowRulesOnHost, SevenZipArchiveLargerThanFiveMegabytesComesOutWhole) {
  if (test::find_program("7z").empty())
    GTEST_SKIP() << "needs 7z (Debian package p7zip-full)";
  TempDir dir;
  write_file(dir.path() / "random.bin",
             inert_noise(8 * MB, 3));  // ~6 MiB packed
  const std::string command = "7z a -mx1 -bd -bso0 -bsp0 '" +
                              dir.str("big.7z") + "' '" +
                              dir.str("random.bin") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes archive = read_file(dir.path() / "big.7z");
  ASSERT_GT(archive.size(), 5 * MB);
  Carved c = carve(image_of(10 * MB, {{MB / 2 + 3, archive}}), {"7z"});
  EXPECT_EQ(
      c.files,
      (std::map<std::string, Bytes>{{"valid/7z/carved_7z_0001.7z", archive}}));
}

TEST(RowRules, RoundGoesOnBehindHeaderButSweepBehindFooter) {
  // A document that quotes "%PDF-" inside its body.
  Bytes doc = pdf_file({"(%PDF-1.7 quoted)"});
  doc.pop_back();  // its line break
  // In a round, the quoted header is decided as a match of its own.
  Bytes with_break = doc;
  with_break.push_back('\n');
  Carved round = carve(image_of(2 * MB, {{5000, with_break}}), {"pdf"});
  EXPECT_EQ(round.files.size(), 2u);
  // A document that ends the volume is decided in the sweep, which goes on
  // behind its "%%EOF".
  Bytes image = image_of(2 * MB, {});
  std::copy(doc.begin(), doc.end(),
            image.end() - static_cast<ptrdiff_t>(doc.size()));
  Carved sweep = carve(image, {"pdf"});
  ASSERT_EQ(sweep.files.size(), 1u);
  EXPECT_EQ(sweep.files["valid/pdf/carved_pdf_0001.pdf"], doc);
}

// An archive that lost its end (overwritten, or cut by a fragment) runs
// into the next archive's end record, whose directory offset places that
// record's archive behind the match: the first piece stops there and the
// next archive comes out whole.
TEST(RowRules, ArchiveWithoutItsEndStopsWhereTheNextArchiveBegins) {
  const Bytes first = zip_file({{"a.txt", std::string(3000, 'a')}});
  const Bytes second = zip_file({{"b.txt", "bb"}, {"c.txt", "ccc"}});
  const Bytes cut(first.begin(), first.begin() + 2000);
  Bytes image = image_of(3 * MB, {{1000, cut}, {2 * MB + 7, second}});
  Carved c = carve(image, {"zip"});
  // The cut archive is written after the main pass, which finds no rest.
  EXPECT_EQ(c.files, (std::map<std::string, Bytes>{
                         {"corrupted/zip/carved_zip_0002.zip",
                          slice(image, 1000, 2 * MB + 7 - 1000)},
                         {"valid/zip/carved_zip_0001.zip", second}}));
}

TEST(RowRules, ZipArchiveIsOnePieceWithItsWholeEndRecord) {
  const Bytes zip =
      zip_file({{"one.txt", "1"}, {"two.txt", "22"}, {"three.txt", "333"}},
               "archive comment");
  Carved c = carve(image_of(2 * MB, {{70001, zip}, {MB - 40, zip}}), {"zip"});
  EXPECT_EQ(c.files, (std::map<std::string, Bytes>{
                         {"valid/zip/carved_zip_0001.zip", zip},
                         {"valid/zip/carved_zip_0002.zip", zip}}));
}

TEST(RowRules, PhotoWithThumbnailComesOutWhole) {
  const Bytes photo = jpeg_file(5000, true);
  Carved c = carve(image_of(2 * MB, {{MB - 3000, photo}}), {"jpg"});
  EXPECT_EQ(c.files["valid/jpg/carved_jpg_0001.jpg"], photo);
  // The thumbnail is a file of its own too.
  EXPECT_EQ(c.files["valid/jpg/carved_jpg_0002.jpg"], jpeg_file(40, false));
}

TEST(RowRules, IncrementallyUpdatedPdfEndsAfterItsLastRevision) {
  Bytes pdf = pdf_file();
  const std::string_view xref = "xref";
  const uint64_t first_xref =
      std::search(pdf.begin(), pdf.end(), xref.begin(), xref.end()) -
      pdf.begin();
  append_pdf_update(pdf, 2, "<< /Annot true >>", first_xref, "\r\n");
  Carved c = carve(image_of(2 * MB, {{12345, pdf}}), {"pdf"});
  ASSERT_EQ(c.files.size(), 1u);
  EXPECT_EQ(c.files["valid/pdf/carved_pdf_0001.pdf"], pdf);
}

TEST(RowRules, LineBreakAfterTextEndsBelongsToThePiece) {
  struct Case {
    const char* key;
    Bytes file;
  };
  const Case cases[] = {
      {"html", html_file("<html>", "</html>", "\r\n")},
      {"html2", html_file("<HTML>", "</HTML>", "\r")},
      // Pages opened in capitals and closed in lower case end at their tag.
      {"html2", html_file("<HTML>", "</html>", "\n")},
      {"pdf", pdf_file()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    // The closing mark ends exactly where the first round's buffer ends: the
    // piece waits a round for the line break.
    size_t break_length =
        k.file.back() == '\n' && k.file[k.file.size() - 2] == '\r' ? 2 : 1;
    uint64_t at = MB - (k.file.size() - break_length);
    Carved c = carve(image_of(2 * MB, {{at, k.file}}), {k.key});
    ASSERT_EQ(c.files.size(), 1u);
    EXPECT_EQ(c.files.begin()->second, k.file);
  }
}

// A file whose finder places its start before the match pends from there,
// and is written whole once its end is in the buffer.
TEST(RowRules, IsoImagePendsFromItsStartAndIsWrittenWhole) {
  constexpr uint64_t BLOCK = 2048, BLOCKS = 600;  // 1200 KiB image
  Bytes iso(BLOCKS * BLOCK, 0);
  const Bytes descriptor = bytes_of(
      "\x01"
      "CD001\x01");
  std::copy(descriptor.begin(), descriptor.end(), iso.begin() + 32768);
  // The volume descriptor set terminator, in the next sector.
  const Bytes terminator = bytes_of(
      "\xFF"
      "CD001\x01");
  std::copy(terminator.begin(), terminator.end(), iso.begin() + 34816);
  auto le32_at = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) iso[at + i] = uint8_t(v >> (8 * i));
  };
  le32_at(32768 + 80, BLOCKS);
  iso[32768 + 128] = uint8_t(BLOCK & 0xFF);
  iso[32768 + 129] = uint8_t(BLOCK >> 8);
  // The descriptor lies in the first round, the image's end two rounds on.
  const uint64_t at = MB / 2 - 32768 + 99;
  Carved c = carve(image_of(4 * MB, {{at, iso}}), {"iso"});
  ASSERT_EQ(c.files.size(), 1u);
  EXPECT_EQ(c.files["valid/iso/carved_iso_0001.iso"], iso);
  EXPECT_EQ(c.rec.logs[0],
            "[OK] valid/iso/carved_iso_0001.iso  (1200.0 Ko, offset " +
                std::to_string(at) + ")");
}

// An image far longer than the memory a scan keeps: while it pends, the
// stretch it holds lives in a scratch file, and it comes out byte for byte
// with nothing left behind in the output folder.
TEST(RowRules, LongPendingFileComesOutWholeThroughTheScratchFile) {
  constexpr uint64_t BLOCK = 2048, BLOCKS = 48 * 1024;  // 96 MiB
  const uint64_t at = MB + 7;
  Bytes image = image_of(at + BLOCKS * BLOCK + 3 * MB, {});
  const Bytes descriptor = bytes_of(
      "\x01"
      "CD001\x01");
  std::copy(descriptor.begin(), descriptor.end(),
            image.begin() + static_cast<ptrdiff_t>(at + 32768));
  const Bytes terminator = bytes_of(
      "\xFF"
      "CD001\x01");
  std::copy(terminator.begin(), terminator.end(),
            image.begin() + static_cast<ptrdiff_t>(at + 34816));
  for (int i = 0; i < 4; ++i) {
    image[at + 32768 + 80 + i] = uint8_t(BLOCKS >> (8 * i));
    image[at + 32768 + 84 + i] = 0;
  }
  image[at + 32768 + 128] = uint8_t(BLOCK & 0xFF);
  image[at + 32768 + 129] = uint8_t(BLOCK >> 8);
  TempDir dir;
  RunRecord rec =
      run_engine("vol", dir.str("out"), {"iso"}, memory_opener(image));
  ASSERT_EQ(rec.total_found, 1u);
  EXPECT_EQ(read_file(dir.path() / "out/valid/iso/carved_iso_0001.iso"),
            slice(image, at, BLOCKS * BLOCK));
  std::vector<std::string> names;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(dir.path() / "out"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 3u) << "valid, iso, the image, and nothing else";
}

// The sweep carves a file that the volume's end cut short, from its match
// to the end, but nothing for a match that its finder ruled out.
TEST(RowRules, SweepCarvesCutFilesButNotRefusedMatches) {
  Bytes bmp_header = bytes_of("BM");
  for (uint32_t v : {100000u, 0u, 54u, 40u}) put32(bmp_header, v);
  Bytes refused = bytes_of("BM");
  put32(refused, 53);  // shorter than any bitmap
  Bytes image = image_of(2 * MB, {});
  std::copy(bmp_header.begin(), bmp_header.end(), image.end() - 5000);
  std::copy(refused.begin(), refused.end(), image.end() - 1000);
  Carved c = carve(image, {"bmp"});
  EXPECT_EQ(
      c.files,
      (std::map<std::string, Bytes>{{"corrupted/bmp/carved_bmp_0001.bmp",
                                     slice(image, 2 * MB - 5000, 5000)}}));
}

// Libraries hold the signatures of the formats they read as constants,
// followed by other constants or code: none of them opens a piece that runs
// on to a later file's footer, and the real files are carved as before.
TEST(RowRules, SignatureConstantsInMachineCodeOpenNoFile) {
  const Bytes png = png_file();
  const Bytes pdf = pdf_file();
  const Bytes zip = zip_file({{"a.txt", "member"}});
  Bytes zip_constant = bytes_of(std::string("PK\x03\x04\x14\0\0\0\0\0", 10));
  zip_constant.resize(26, 0x41);
  put16(zip_constant, 4);  // a name of four bytes ...
  put16(zip_constant, 0);
  append(zip_constant, std::string("H\x8B\0\0", 4));  // ... holding NULs
  Bytes image = image_of(
      3 * MB, {{1000, bytes_of(std::string("\x89PNG\r\n\x1A\n\0\0\0\0", 12))},
               {2000, bytes_of(std::string("%PDF-\0%!PS-Adobe", 16))},
               {3000, zip_constant},
               {MB, png},
               {MB + 5000, pdf},
               {MB + 10000, zip}});
  Carved c = carve(image, {"png", "pdf", "zip"});
  EXPECT_EQ(c.files, (std::map<std::string, Bytes>{
                         {"valid/png/carved_png_0001.png", png},
                         {"valid/pdf/carved_pdf_0001.pdf", pdf},
                         {"valid/zip/carved_zip_0001.zip", zip}}));
}

TEST(RowRules, ReadErrorsBecomeZerosAndKeepLaterOffsetsTrue) {
  const Bytes jpg = jpeg_file();
  Bytes image = image_of(4 * MB, {{2 * MB + 5, jpg}});
  MemoryDevice::Faults faults;
  faults.bad = {{MB + 8192, MB + 16384}};
  TempDir dir;
  RunRecord rec =
      run_engine("vol", dir.str("out"), {"jpg"}, memory_opener(image, faults));
  ASSERT_GE(rec.logs.size(), 3u);
  EXPECT_EQ(rec.logs[0],
            "[ERROR] Cannot read vol at offset 1056768: Input/output error "
            "(8192 bytes replaced by zeros)");
  EXPECT_EQ(rec.logs[1], "[OK] valid/jpg/carved_jpg_0001.jpg  (" +
                             format_size_ko(jpg.size()) +
                             " Ko, offset 2097157)");
  EXPECT_EQ(read_file(dir.path() / "out/valid/jpg/carved_jpg_0001.jpg"), jpg);
}

TEST(RowRules, DeviceThatGoesAwayEndsTheRunWithSummaryAndDone) {
  MemoryDevice::Faults faults;
  faults.gone_at = 3 * MB;
  TempDir dir;
  RunRecord rec = run_engine("vol", dir.str("out"), all_keys(),
                             memory_opener(inert_noise(8 * MB), faults));
  ASSERT_EQ(rec.logs.size(), 2u);
  EXPECT_EQ(rec.logs[0],
            "[ERROR] Cannot read vol at offset 3145728: No such device "
            "(the device is gone; scan ended)");
  EXPECT_EQ(rec.mb_scanned().size(), 3u);
  EXPECT_EQ(rec.outcome, RunOutcome::source_gone);
}

TEST(RowRules, ShortReadsCarveTheSamePieces) {
  const Bytes image = image_of(3 * MB, {{MB - 7, jpeg_file()},
                                        {2 * MB + 1, pdf_file()},
                                        {2 * MB + 9000, html_file()}});
  Carved full = carve(image, all_keys());
  TempDir dir;
  MemoryDevice::Faults faults;
  faults.max_read = 65536 + 3;
  run_engine("vol", dir.str("out"), all_keys(), memory_opener(image, faults));
  EXPECT_EQ(files_under(dir.path() / "out"), full.files);
  EXPECT_EQ(full.files.size(), 3u);
}

}  // namespace
}  // namespace salvik::test
