// The small end rules: the ZIP end record and the closing line break.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {

namespace {

using test::read_data_file;
using test::view;

// Comes before the match in the shifted runs; holds a footer, a record
// signature and a line break, none of which may be taken.
const std::string PREFIX = "PK\x05\x06\r\n</HTML>\n" + std::string(51, 'q');

PieceEnd shifted(PieceEnd e, uint64_t by) {
  return e.found() ? PieceEnd::at(e.end + by) : e;
}

// Signature, disk 0, disk 0, 1 entry, 1 entry, directory size 0x2E,
// directory offset 0x40, then the comment length.
std::string eocd(uint16_t comment_length) {
  std::string r("PK\x05\x06\0\0\0\0\x01\0\x01\0\x2E\0\0\0\x40\0\0\0", 20);
  r += static_cast<char>(comment_length & 0xFF);
  r += static_cast<char>(comment_length >> 8);
  return r;
}

struct ZipCase {
  const char* name;
  std::string buf;
  uint64_t footer_pos;
  PieceEnd in_round;
  PieceEnd in_sweep;
};

TEST(ZipRecordEnd, TakesTheWholeRecordAndItsComment) {
  const std::string body = "members and directory";
  const uint64_t f = body.size();
  const ZipCase cases[] = {
      {"no comment", body + eocd(0) + "next", f, PieceEnd::at(f + 22),
       PieceEnd::at(f + 22)},
      {"comment whole", body + eocd(5) + "hello" + "next", f,
       PieceEnd::at(f + 27), PieceEnd::at(f + 27)},
      {"comment of 300 bytes, length above one byte",
       body + eocd(300) + std::string(300, 'c'), f, PieceEnd::at(f + 322),
       PieceEnd::at(f + 322)},
      {"record ends at the buffer's end", body + eocd(2) + "ok", f,
       PieceEnd::at(f + 24), PieceEnd::at(f + 24)},
      {"comment cut by the buffer", body + eocd(10) + "hel", f,
       PieceEnd::open(), PieceEnd::at(f + 25)},
      {"length field cut", body + eocd(10).substr(0, 21), f, PieceEnd::open(),
       PieceEnd::at(f + 21)},
      {"only the signature", body + "PK\x05\x06", f, PieceEnd::open(),
       PieceEnd::at(f + 4)},
  };
  for (const ZipCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zip_record_end(view(c.buf), c.footer_pos, false), c.in_round);
    EXPECT_EQ(zip_record_end(view(c.buf), c.footer_pos, true), c.in_sweep);
    std::string moved = PREFIX + c.buf;
    uint64_t by = PREFIX.size();
    EXPECT_EQ(zip_record_end(view(moved), c.footer_pos + by, false),
              shifted(c.in_round, by));
    EXPECT_EQ(zip_record_end(view(moved), c.footer_pos + by, true),
              shifted(c.in_sweep, by));
  }
}

TEST(ZipRecordEnd, EndsARealArchiveWithACommentAtItsLastByte) {
  const std::string zip = read_data_file("zip_with_comment.zip");
  const uint64_t footer = zip.rfind("PK\x05\x06");
  ASSERT_NE(footer, std::string::npos);
  ASSERT_GT(zip.size(), footer + 22) << "the archive should carry a comment";

  std::string on_disk = zip + std::string(512, '\0');
  EXPECT_EQ(zip_record_end(view(on_disk), footer, false),
            PieceEnd::at(zip.size()));
  // Every cut inside the record waits in a round and keeps all it has in the
  // sweep.
  for (uint64_t n = footer + 4; n < zip.size(); ++n) {
    std::string cut = zip.substr(0, n);
    SCOPED_TRACE(n);
    EXPECT_EQ(zip_record_end(view(cut), footer, false), PieceEnd::open());
    EXPECT_EQ(zip_record_end(view(cut), footer, true), PieceEnd::at(n));
  }
}

struct LineBreakCase {
  const char* name;
  std::string buf;  // the piece's closing mark ends at position 3
  PieceEnd in_round;
  PieceEnd in_sweep;
};

// The end record of a real archive places the archive's start where it
// lies in the buffer; a record that cannot tell gives no start.
TEST(ZipArchiveStart, ComesFromTheRecordsDirectorySizeAndOffset) {
  const std::string real = read_data_file("zip_with_comment.zip");
  const std::string buf = PREFIX + real;
  const uint64_t record = buf.rfind("PK\x05\x06");
  ASSERT_NE(record, std::string::npos);
  EXPECT_EQ(zip_archive_start(view(buf), record), PREFIX.size());
  std::string zip64 = buf;
  zip64.replace(record + 16, 4, "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(zip_archive_start(view(zip64), record), std::nullopt);
  std::string too_far = buf;
  too_far.replace(record + 16, 4, std::string("\0\0\0\x01", 4));
  EXPECT_EQ(zip_archive_start(view(too_far), record), std::nullopt);
  EXPECT_EQ(zip_archive_start(view(buf).first(record + 19), record),
            std::nullopt);
}

// A local file header from a real archive, then the same with one field
// changed as chance bytes would have it.
TEST(ZipLocalHeader, OpensAnArchiveOnlyWithFieldsTheFormatDefines) {
  const std::string real = read_data_file("zip_with_comment.zip");
  ASSERT_GT(real.size(), 30u);
  auto with = [&](size_t at, std::string bytes) {
    std::string b = real;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  const struct {
    const char* name;
    std::string buf;
    PieceEnd expected;
  } cases[] = {
      {"a real header", real, PieceEnd::at(0)},
      {"version 6.3", with(4, std::string("\x3F\x03", 2)), PieceEnd::at(0)},
      {"version 6.4", with(4, std::string("\x40\x00", 2)), PieceEnd::none()},
      {"method 7, reserved", with(8, std::string("\x07\x00", 2)),
       PieceEnd::none()},
      {"method 93, zstd", with(8, std::string("\x5D\x00", 2)), PieceEnd::at(0)},
      {"no name", with(26, std::string("\x00\x00", 2)), PieceEnd::none()},
      {"NUL in the name", with(31, std::string(1, '\0')), PieceEnd::none()},
      {"29 bytes", real.substr(0, 29), PieceEnd::open()},
      {"name cut by the buffer's end", real.substr(0, 33), PieceEnd::open()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zip_local_header(view(c.buf), 0), c.expected);
    EXPECT_EQ(zip_local_header(view(PREFIX + c.buf), PREFIX.size()),
              shifted(c.expected, PREFIX.size()));
  }
}

// PNG and PDF: the bytes a real file has after its header, then chance
// bytes and bytes cut short.
TEST(OpeningChecks, PassTheBytesFilesOfTheKindOpenWith) {
  const std::string png = read_data_file("png_rgb.png");
  const std::string pdf = read_data_file("pdf_plain.pdf");
  ASSERT_GT(png.size(), 16u);
  const struct {
    const char* name;
    PieceEnd (*check)(ByteView, uint64_t);
    std::string buf;
    PieceEnd expected;
  } cases[] = {
      {"a real PNG", png_first_chunk, png, PieceEnd::at(0)},
      {"PNG signature alone", png_first_chunk, png.substr(0, 8),
       PieceEnd::open()},
      {"PNG cut inside IHDR's type", png_first_chunk, png.substr(0, 14),
       PieceEnd::open()},
      {"PNG signature then zeros", png_first_chunk,
       png.substr(0, 8) + std::string(8, '\0'), PieceEnd::none()},
      {"PNG chunk other than IHDR", png_first_chunk,
       png.substr(0, 8) + std::string("\0\0\0\x0DIDAT", 8), PieceEnd::none()},
      {"a real PDF", pdf_version, pdf, PieceEnd::at(0)},
      {"PDF 2.0", pdf_version, "%PDF-2.0\n", PieceEnd::at(0)},
      {"PDF cut before the version", pdf_version, "%PDF-1", PieceEnd::open()},
      {"PDF header then NUL", pdf_version, std::string("%PDF-\0%!PS", 10),
       PieceEnd::none()},
      {"PDF version without a dot", pdf_version, "%PDF-17 ", PieceEnd::none()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.check(view(c.buf), 0), c.expected);
    EXPECT_EQ(c.check(view(PREFIX + c.buf), PREFIX.size()),
              shifted(c.expected, PREFIX.size()));
  }
}

TEST(TakeLineBreak, TakesOneLineBreakAndWaitsWhenTheBufferEndsFirst) {
  const LineBreakCase cases[] = {
      {"LF", "EOF\nx", PieceEnd::at(4), PieceEnd::at(4)},
      {"CR LF", "EOF\r\nx", PieceEnd::at(5), PieceEnd::at(5)},
      {"CR alone", "EOF\rx", PieceEnd::at(4), PieceEnd::at(4)},
      {"only the first of two LF", "EOF\n\nx", PieceEnd::at(4),
       PieceEnd::at(4)},
      {"LF CR is one LF", "EOF\n\rx", PieceEnd::at(4), PieceEnd::at(4)},
      {"CR then CR", "EOF\r\rx", PieceEnd::at(4), PieceEnd::at(4)},
      {"no line break", "EOF x", PieceEnd::at(3), PieceEnd::at(3)},
      {"LF at the buffer's end", "EOF\n", PieceEnd::at(4), PieceEnd::at(4)},
      {"CR LF at the buffer's end", "EOF\r\n", PieceEnd::at(5),
       PieceEnd::at(5)},
      {"buffer ends at the mark", "EOF", PieceEnd::open(), PieceEnd::at(3)},
      {"buffer ends after a CR", "EOF\r", PieceEnd::open(), PieceEnd::at(4)},
  };
  for (const LineBreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(take_line_break(view(c.buf), 3, false), c.in_round);
    EXPECT_EQ(take_line_break(view(c.buf), 3, true), c.in_sweep);
    std::string moved = PREFIX + c.buf;
    uint64_t by = PREFIX.size();
    EXPECT_EQ(take_line_break(view(moved), 3 + by, false),
              shifted(c.in_round, by));
    EXPECT_EQ(take_line_break(view(moved), 3 + by, true),
              shifted(c.in_sweep, by));
  }
}

}  // namespace
}  // namespace salvik
