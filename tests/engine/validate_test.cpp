#include "engine/validate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "finders/kinds.h"
#include "tests/engine/engine_test_util.h"
#include "tests/test_util.h"

namespace salvik {

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr CarveStatus VALID = CarveStatus::valid;
constexpr CarveStatus CORRUPTED = CarveStatus::corrupted;
constexpr CarveStatus UNCERTAIN = CarveStatus::uncertain;

ByteView bytes_of(std::string_view s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Judges `data` as a piece of the kind `key`.
CarveStatus judge(std::string_view key, std::string_view data,
                  bool complete = true) {
  const Kind* kind = find_kind(key);
  if (kind == nullptr) {
    ADD_FAILURE() << "no kind " << key;
    return CORRUPTED;
  }
  return validate_file(*kind, bytes_of(data), complete);
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

// A small baseline image that libjpeg decodes whole.
const std::string SMALL_JPEG = [] {
  const test::Bytes j = test::jpeg_file();
  return std::string(j.begin(), j.end());
}();

// The smallest whole archive: one stored member "a.txt" holding "hello".
const std::string TINY_ZIP =
    // local file header
    "PK\x03\x04"        // signature
    "\x0A\x00"          // version needed: 1.0
    "\x00\x00"          // flags
    "\x00\x00"          // method: stored
    "\x00\x00\x21\x00"  // time, date: 1980-01-01
    "\x86\xA6\x10\x36"  // CRC-32 of "hello"
    "\x05\x00\x00\x00"  // compressed size
    "\x05\x00\x00\x00"  // uncompressed size
    "\x05\x00\x00\x00"  // name length, extra length
    "a.txt"
    "hello"  // data, bytes 35..39
    // central directory record, at 40
    "PK\x01\x02"
    "\x14\x00\x0A\x00"                  // version made by, needed
    "\x00\x00\x00\x00"                  // flags, method
    "\x00\x00\x21\x00"                  // time, date
    "\x86\xA6\x10\x36"                  // CRC-32
    "\x05\x00\x00\x00\x05\x00\x00\x00"  // sizes
    "\x05\x00\x00\x00\x00\x00"          // name, extra, comment lengths
    "\x00\x00\x00\x00"                  // disk, internal attributes
    "\x00\x00\x00\x00"                  // external attributes
    "\x00\x00\x00\x00"                  // local header offset
    "a.txt"
    // end of central directory, at 91
    "PK\x05\x06"
    "\x00\x00\x00\x00"  // disk numbers
    "\x01\x00\x01\x00"  // members here, members in all
    "\x33\x00\x00\x00"  // directory size: 51
    "\x28\x00\x00\x00"  // directory offset: 40
    "\x00\x00"s;        // comment length

// The smallest image: "MZ", e_lfanew 128, "PE\0\0" and a COFF header of
// no sections, a PE32+ optional header of 112 zero bytes but its magic,
// CheckSum 0.
const std::string TINY_EXE = "MZ" + std::string(58, '\0') + "\x80\0\0\0"s +
                             std::string(64, '\0') + "PE\0\0\x64\x86\0\0"s +
                             std::string(12, '\0') + "\x70\0\0\0"s +
                             "\x0B\x02"s + std::string(110, '\0');

// RAR 4 archives of no entries: the marker, the main header, the end block.
const std::string TINY_RAR4 =
    "Rar!\x1A\x07\x00"s
    "\xCF\x90\x73\x00\x00\x0D\x00\x00\x00\x00\x00\x00\x00"s
    "\xC4\x3D\x7B\x00\x40\x07\x00"s;

// A 7z archive of no entries: the start header, stating an end header of
// 0 bytes.
const std::string TINY_7Z =
    "7z\xBC\xAF\x27\x1C\x00\x04\x8D\x9B\xD5\x0F"s + std::string(20, '\0');

// The smallest whole document: one object at 9, the xref table at 30.
const std::string TINY_PDF =
    "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n"
    "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n"
    "trailer\n<< /Size 2 >>\nstartxref\n30\n%%EOF\n";

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Three pages written by ghostscript (see data/make_end_data.sh).
const std::string PLAIN_PDF =
    read_file(fs::path(__FILE__).parent_path() / "data" / "pdf_plain.pdf");

// The smallest whole PNG: IHDR (1x1, 8-bit RGB), one IDAT, IEND, each with
// its CRC-32.
const std::string TINY_PNG =
    "\x89PNG\r\n\x1A\n"
    "\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00"
    "\x90\x77\x53\xDE"
    "\x00\x00\x00\x0CIDAT\x08\xD7\x63\xF8\xCF\xC0\x00\x00\x03\x01\x01\x00"
    "\x18\xDD\x8D\xB0"
    "\x00\x00\x00\x00IEND\xAE\x42\x60\x82"s;

// A 1x1 GIF: header, screen descriptor, trailer.
const std::string TINY_GIF = "GIF89a\x01\x00\x01\x00\x00\x00\x00\x3B"s;

// A 1x1 bitmap of 24 bits: file header, BITMAPINFOHEADER, one padded row.
const std::string TINY_BMP =
    "BM\x3A\x00\x00\x00"                // file size 58
    "\x00\x00\x00\x00\x36\x00\x00\x00"  // reserved, pixel offset 54
    "\x28\x00\x00\x00"                  // header size 40
    "\x01\x00\x00\x00\x01\x00\x00\x00"  // width, height
    "\x01\x00\x18\x00"                  // planes, bits per pixel
    "\x00\x00\x00\x00\x04\x00\x00\x00"  // BI_RGB, image size
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x10\x20\x30\x00"s;  // the pixel and its row's padding

// The smallest ISO 9660 image: the system area, a primary volume
// descriptor stating 18 blocks of 2048 bytes, the set terminator.
std::string tiny_iso() {
  std::string iso(18 * 2048, '\0');
  iso.replace(32768, 7,
              "\x01"
              "CD001\x01");
  iso[32768 + 80] = 18;
  iso[32768 + 129] = 0x08;  // 2048, little-endian
  iso.replace(34816, 7,
              "\xFF"
              "CD001\x01");
  return iso;
}

// The smallest sound MP4: a file-type box and a movie box with no track.
const std::string TINY_MP4 =
    "\x00\x00\x00\x10"  // file-type box: 16 bytes
    "ftyp"
    "isom"              // major brand
    "\x00\x00\x02\x00"  // minor version
    "\x00\x00\x00\x08"  // movie box: 8 bytes, no child
    "moov"s;

// An ID3v2.3 tag with no frames of its own, then one MPEG-1 Layer III frame
// of 417 bytes (128 kbit/s, 44100 Hz).
const std::string TINY_MP3 =
    "ID3\x03\x00\x00\x00\x00\x00\x00"
    "\xFF\xFB\x90\x00"s +
    std::string(413, '\0');

struct Case {
  std::string_view ext;
  std::string data;
  CarveStatus want;
  const char* why;
};

std::string with_byte(std::string s, size_t at, char c) {
  s.at(at) = c;
  return s;
}

TEST(ValidateFile, JudgesEachCompletePiece) {
  const std::string pdf_head = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n";
  const std::string page(300, '.');
  const Case cases[] = {
      {"jpg", SMALL_JPEG, VALID, "a whole image"},
      {"jpg", "\xFF\xD8\xFF\xD9", CORRUPTED, "header and footer, no image"},
      {"jpg", "\xFF\xD8\xFF\xE0 JFIF \xFF\xD9", CORRUPTED,
       "header and footer around bytes that are no image"},
      {"jpg", "\xFF\xD8\xFF", CORRUPTED, "header alone"},
      {"jpg", SMALL_JPEG + "\x00"s, CORRUPTED, "byte after FF D9"},
      {"jpg", "\xFF\xD8\xFE\xFF\xD9", CORRUPTED, "third byte not FF"},
      {"jpg", "", CORRUPTED, "empty"},
      {"png", TINY_PNG, VALID, "IHDR, IDAT, IEND"},
      {"png", "\x89PNG\r\n\x1A\nIEND\xAE\x42\x60\x82", CORRUPTED,
       "signature and footer, no chunk"},
      {"png", "\x89PNG\r\n\x1A\n", CORRUPTED, "signature alone"},
      {"png", TINY_PNG + "\n", CORRUPTED, "byte after IEND"},
      {"png", TINY_PNG.substr(0, 4) + TINY_PNG.substr(5), CORRUPTED,
       "signature damaged by a CR LF translation"},
      {"png", with_byte(TINY_PNG, 44, '\x64'), CORRUPTED,
       "a changed data byte"},
      // pdf: the last "%%EOF" in the last 32 bytes, only white space after
      // it, and an xref that lists where each object starts.
      {"pdf", TINY_PDF, VALID, "a whole document"},
      {"pdf", PLAIN_PDF, VALID, "a real document"},
      {"pdf", PLAIN_PDF + repeat(' ', 26), VALID,
       "%%EOF starting 32 bytes before the end"},
      {"pdf", PLAIN_PDF + repeat(' ', 27), CORRUPTED,
       "%%EOF starting 33 bytes before the end"},
      {"pdf", PLAIN_PDF + repeat('\0', 8), VALID, "NULs are white space"},
      {"pdf", PLAIN_PDF + "x", CORRUPTED, "a byte after %%EOF"},
      {"pdf", with_byte(TINY_PDF, 68, '8'), CORRUPTED,
       "the xref places the object one byte off"},
      {"pdf", pdf_head + "%%EOF" + repeat(' ', 27), CORRUPTED,
       "%%EOF but no xref"},
      {"pdf", pdf_head + "%%EOF" + repeat(' ', 28) + "%%EOF\n", CORRUPTED,
       "two %%EOF but no xref"},
      {"pdf", pdf_head + "%%EO", CORRUPTED, "%%EOF cut short"},
      {"pdf", "%PDF-%%EOF", CORRUPTED, "header and %%EOF alone"},
      {"pdf", " " + TINY_PDF, CORRUPTED, "header not at the start"},
      {"gif", TINY_GIF, VALID, "trailer behind the screen descriptor"},
      {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00"s, CORRUPTED, "ends in 00"},
      {"gif", ";", CORRUPTED, "a trailer alone"},
      {"gif", TINY_GIF + ";", CORRUPTED, "a byte after the trailer"},
      {"bmp", TINY_BMP, VALID, "a 1x1 bitmap"},
      {"bmp", TINY_BMP.substr(0, 57), CORRUPTED, "one byte short"},
      {"iso", tiny_iso(), VALID, "descriptor and terminator"},
      {"iso", tiny_iso().substr(0, 36863), CORRUPTED, "one byte short"},
      {"gif", "", CORRUPTED, "empty"},
      {"exe", "MZ", CORRUPTED, "MZ without the PE headers"},
      {"exe", TINY_EXE, VALID, "headers only, no checksum"},
      {"exe", with_byte(TINY_EXE, 128, 'Q'), CORRUPTED, "PE signature"},
      {"exe", TINY_EXE.substr(0, 263), CORRUPTED, "optional header cut"},
      {"exe", "M", CORRUPTED, "one byte"},
      {"exe", "ZM\x90", CORRUPTED, "swapped"},
      {"rar", TINY_RAR4, VALID, "an archive of no entries"},
      {"rar", TINY_RAR4.substr(0, 20), CORRUPTED, "no end block"},
      {"7z", TINY_7Z, VALID, "an archive of no entries"},
      {"7z", with_byte(TINY_7Z, 12, 1), CORRUPTED, "start header CRC"},
      {"zip", TINY_ZIP, VALID, "a whole archive"},
      {"zip", with_byte(TINY_ZIP, 37, 'L'), CORRUPTED, "a changed data byte"},
      {"zip", TINY_ZIP.substr(0, 91), CORRUPTED, "no end record"},
      {"zip", TINY_ZIP.substr(0, 112), CORRUPTED, "end record cut by one"},
      {"mp4c", TINY_MP4, VALID, "file-type box and an empty movie"},
      {"mp4c", TINY_MP4.substr(0, 16), CORRUPTED, "no movie box"},
      {"mp4c", TINY_MP4 + "\0"s, CORRUPTED, "a byte behind the last box"},
      {"mp3", TINY_MP3, VALID, "tag and one frame"},
      {"mp3", TINY_MP3.substr(0, 10), CORRUPTED, "tag alone"},
      {"mp3", TINY_MP3.substr(0, 426), CORRUPTED, "frame cut short"},
      {"json", "{\"a\": [1, 2, {\"b\": null}]}\r\n  \n", VALID,
       "object then blanks and line breaks"},
      {"json", "{\"a\": 1}\n}", CORRUPTED, "object then another character"},
      {"json", "{\"a\": \"\xC3\"}", CORRUPTED, "not UTF-8"},
      {"json", "{\"a\": NaN}", VALID, "NaN"},
      {"json", "{\"a\": 1,}", CORRUPTED, "trailing comma"},
      // html: "<html" within the first 200 bytes, "</html>" within the last.
      {"html", repeat(' ', 195) + "<html>" + page + "</html>", VALID,
       "<html at byte 195"},
      {"html", repeat(' ', 196) + "<html>" + page + "</html>", UNCERTAIN,
       "<html at byte 196"},
      {"html", "<html>" + page + "</html>" + repeat('\n', 193), VALID,
       "</html> starting 200 bytes before the end"},
      {"html", "<html>" + page + "</html>" + repeat('\n', 194), UNCERTAIN,
       "</html> starting 201 bytes before the end"},
      {"html", "<HtMl lang=en>" + page + "</HTML>\n", VALID, "mixed case"},
      {"html", "<html>" + page, UNCERTAIN, "no closing tag"},
      {"html", page + "</html>", UNCERTAIN, "no opening tag"},
      {"html", "\x1Chtml" + page + "\x1C\x0Fhtml\x1E", UNCERTAIN,
       "only ASCII letters are folded"},
      {"html", "</html>" + repeat('.', 138) + "<html", VALID,
       "a piece of 150 bytes is searched whole"},
      {"html", "</html>" + repeat('.', 188) + "<html", VALID,
       "a piece of 200 bytes is searched whole"},
      {"html", "</html>" + repeat('.', 189) + "<html", UNCERTAIN,
       "a piece of 201 bytes is not"},
      {"html", "\x00\xFF garbage"s, UNCERTAIN, "never corrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + ": " + c.why);
    EXPECT_EQ(judge(c.ext, c.data), c.want);
  }
}

TEST(ValidateFile, BytesOfNoStructureFailEveryCheckButText) {
  const std::string samples[] = {"", "\x00\x01\x02"s, TINY_ZIP,
                                 "\xFF\xD8\xFF\xD9"};
  for (std::string_view ext : {"bmp"sv, "iso"sv, "mp4c"sv, "mp3"sv}) {
    for (const std::string& s : samples) {
      SCOPED_TRACE(ext);
      EXPECT_EQ(judge(ext, s), CORRUPTED);
    }
  }
  for (std::string_view ext : {"py"sv, "bat"sv}) {
    for (const std::string& s : samples) {
      SCOPED_TRACE(ext);
      EXPECT_EQ(judge(ext, s), UNCERTAIN);
    }
  }
}

TEST(ValidateFile, AnIncompletePieceIsCorruptedWhateverItsBytes) {
  const std::pair<std::string_view, std::string> good[] = {
      {"jpg", SMALL_JPEG},
      {"png", TINY_PNG},
      {"gif", TINY_GIF},
      {"pdf", TINY_PDF},
      {"zip", TINY_ZIP},
      {"exe", TINY_EXE},
      {"json", "{\"a\": 1}"},
      {"html", "<html></html>"},
      {"bmp", TINY_BMP},
      {"mp4c", TINY_MP4},
      {"mp3", TINY_MP3},
      {"iso", tiny_iso()},
      {"py", "#!/usr/bin/env python\n"},
      {"bat", "@echo off\r\n"},
      {"rar", TINY_RAR4},
      {"7z", TINY_7Z},
  };
  for (const auto& [ext, data] : good) {
    SCOPED_TRACE(ext);
    EXPECT_NE(judge(ext, data, true), CORRUPTED);
    EXPECT_EQ(judge(ext, data, false), CORRUPTED);
  }
}

std::vector<fs::path> shipped_files(const fs::path& root, std::string ext,
                                    size_t most) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator() && out.size() < most;
       it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ext && it->is_regular_file(ec))
      out.push_back(it->path());
  }
  return out;
}

// Images and documents that Debian packages ship are whole files: each is
// valid, and each fails once the slack that follows a file on a drive is
// carved with it.
TEST(ValidateFileOnHost, JudgesFilesShippedByDebianPackages) {
  size_t seen = 0;
  for (std::string_view ext : {"jpg"sv, "png"sv, "gif"sv, "pdf"sv}) {
    for (const fs::path& p :
         shipped_files("/usr/share", "." + std::string(ext), 40)) {
      SCOPED_TRACE(p.string());
      ++seen;
      const std::string whole = read_file(p);
      EXPECT_EQ(judge(ext, whole), VALID);
      EXPECT_EQ(judge(ext, whole + repeat('\0', 40)), CORRUPTED);
      EXPECT_EQ(judge(ext, whole, false), CORRUPTED);
    }
  }
  if (seen == 0) GTEST_SKIP() << "no image or PDF under /usr/share";
}

// A piece cut short before its end fails the tests that read its whole
// structure, and is never worse than unverifiable for a page.
TEST(ValidateFile, ShortenedPiecesFailTheirTest) {
  const Case whole[] = {
      {"zip", TINY_ZIP, CORRUPTED, "archive"},
      {"mp4c", TINY_MP4, CORRUPTED, "movie"},
      {"mp3", TINY_MP3, CORRUPTED, "stream"},
      {"json", "{\"a\": [1, {\"b\": \"\xC3\xA9\"}, NaN, -Infinity]}", CORRUPTED,
       "object"},
      {"html", "<html><body>" + repeat('x', 300) + "</body></html>\n",
       UNCERTAIN, "page"},
  };
  for (const Case& c : whole) {
    ASSERT_EQ(judge(c.ext, c.data), VALID) << c.why;
    for (size_t n = 0; n < c.data.size(); ++n) {
      SCOPED_TRACE(std::string(c.why) + " of " + std::to_string(n) + " bytes");
      const CarveStatus got =
          judge(c.ext, std::string_view(c.data).substr(0, n));
      EXPECT_EQ(got == CORRUPTED, c.want == CORRUPTED);
    }
  }
}

}  // namespace
}  // namespace salvik
