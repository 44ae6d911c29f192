// The PDF check over real documents (ghostscript and qpdf wrote them; see
// data/make_pdf_data.sh and ../engine/data/make_end_data.sh), the same
// documents damaged, and small documents built here for the line-break
// conventions, the xref stream codings and hostile xrefs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "finders/pdf/pdf.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {

static void PrintTo(PdfFault f, std::ostream* os) { *os << int(f); }

namespace {

using test::Bytes;
using test::text;
using test::view;
using test::operator+;

PdfFault check(const Bytes& b) { return check_pdf(view(b)); }

// ---- Real documents and their damage -----------------------------------

Bytes engine_file(std::string_view name) {
  const auto path = std::filesystem::path(__FILE__)
                        .parent_path()
                        .parent_path()
                        .parent_path() /
                    "engine" / "data" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct RealFile {
  const char* name;
  Bytes bytes;
};

std::vector<RealFile> real_files() {
  return {
      {"plain (ghostscript)", engine_file("pdf_plain.pdf")},
      {"linearized (qpdf)", engine_file("pdf_linearized.pdf")},
      {"two incremental updates", engine_file("pdf_incremental.pdf")},
      {"linearized and updated", engine_file("pdf_linearized_updated.pdf")},
      {"xref stream", test::data_file("pdf_xref_stream.pdf")},
      {"linearized, xref streams",
       test::data_file("pdf_linearized_xref_stream.pdf")},
      {"hybrid (/XRefStm)", test::data_file("pdf_hybrid.pdf")},
      {"long uncompressed page", test::data_file("pdf_long_page.pdf")},
  };
}

uint64_t find_last(const Bytes& b, std::string_view s) {
  auto it = std::find_end(b.begin(), b.end(), s.begin(), s.end());
  EXPECT_NE(it, b.end()) << "no " << s;
  return it - b.begin();
}

uint64_t find_first(const Bytes& b, std::string_view s, uint64_t from = 0) {
  auto it = std::search(b.begin() + from, b.end(), s.begin(), s.end());
  EXPECT_NE(it, b.end()) << "no " << s;
  return it - b.begin();
}

// `b` with the last `from` replaced by `to`.
Bytes replaced(Bytes b, std::string_view from, std::string_view to) {
  const uint64_t at = find_last(b, from);
  b.erase(b.begin() + at, b.begin() + at + from.size());
  b.insert(b.begin() + at, to.begin(), to.end());
  return b;
}

// 4 KiB of noise, as from another file's clusters.
Bytes noise(size_t n = 4096) {
  Bytes b(n);
  uint32_t x = 12345;
  for (uint8_t& c : b) c = uint8_t((x = x * 1103515245 + 12345) >> 16);
  return b;
}

uint64_t startxref_of(const Bytes& b) {
  const uint64_t at = find_last(b, "startxref") + 10;
  const uint64_t end = std::min<uint64_t>(b.size(), at + 20);
  return std::stoull(std::string(b.begin() + at, b.begin() + end));
}

TEST(PdfCheck, RealDocumentsAreValidAndTheirDamageIsNot) {
  for (const RealFile& f : real_files()) {
    SCOPED_TRACE(f.name);
    const Bytes& whole = f.bytes;
    ASSERT_GT(whole.size(), 2000u);
    EXPECT_EQ(check(whole), PdfFault::none);
    EXPECT_EQ(pdf_verdict(view(whole)), CarveStatus::valid);

    // Cut right after its last "%%EOF", without the line break.
    const uint64_t eof = find_last(whole, "%%EOF") + 5;
    ASSERT_LT(eof, whole.size());
    EXPECT_EQ(check(test::truncated(whole, eof)), PdfFault::none);

    EXPECT_EQ(pdf_verdict(view(test::truncated(whole, whole.size() / 2))),
              CarveStatus::corrupted);
    // Slack after the file, carved with it.
    EXPECT_EQ(check(whole + test::filled(40)), PdfFault::no_end);

    // Foreign bytes in the middle move every later object off its offset.
    Bytes shifted = whole;
    const Bytes n = noise();
    shifted.insert(shifted.begin() + whole.size() / 2, n.begin(), n.end());
    EXPECT_EQ(pdf_verdict(view(shifted)), CarveStatus::corrupted);
  }
}

// A check of the xref cannot tell: bytes overwritten inside a content
// stream leave every object where the xref says it is.
TEST(PdfCheck, ContentOverwrittenInPlacePassesUnseen) {
  Bytes page = test::data_file("pdf_long_page.pdf");
  // The page's content: the stream of more than 8 KiB.
  uint64_t data = 0, end = 0;
  do {
    data = find_first(page, "stream\n", end) + 7;
    end = find_first(page, "endstream", data);
  } while (end - data < 8192);
  const Bytes n = noise();
  std::copy(n.begin(), n.end(), page.begin() + data + 2000);
  EXPECT_EQ(pdf_verdict(view(page)), CarveStatus::valid);
}

TEST(PdfCheck, NamesTheFaultOfEachDamage) {
  const Bytes plain = engine_file("pdf_plain.pdf");
  const Bytes incremental = engine_file("pdf_incremental.pdf");
  const Bytes linearized = engine_file("pdf_linearized.pdf");
  const Bytes xstream = test::data_file("pdf_xref_stream.pdf");
  const Bytes hybrid = test::data_file("pdf_hybrid.pdf");
  const uint64_t plain_xref = startxref_of(plain);
  auto startxref = [](const Bytes& b, uint64_t to) {
    return replaced(b, "startxref\n" + std::to_string(startxref_of(b)),
                    "startxref\n" + std::to_string(to));
  };
  // A byte of the last xref stream's compressed data, changed.
  auto stream_byte = [](Bytes b) {
    b[find_first(b, "stream\n", find_last(b, "/Type /XRef")) + 7 + 12] ^= 0x5A;
    return b;
  };
  const uint64_t entry = find_first(plain, " 00000 n");
  struct Case {
    const char* why;
    Bytes bytes;
    PdfFault want;
  };
  const Case cases[] = {
      {"startxref one byte late", startxref(plain, plain_xref + 1),
       PdfFault::bad_xref},
      {"startxref past the end", startxref(plain, plain.size() + 100),
       PdfFault::bad_xref},
      {"startxref at the header", startxref(plain, 0), PdfFault::bad_xref},
      {"no startxref", replaced(plain, "startxref", "startxrex"),
       PdfFault::no_startxref},
      {"an entry's offset one byte off",
       [&] {
         Bytes b = plain;
         ++b[entry - 1];
         return b;
       }(),
       PdfFault::misplaced_object},
      {"an entry's generation changed",
       [&] {
         Bytes b = plain;
         b[entry + 5] = '1';
         return b;
       }(),
       PdfFault::misplaced_object},
      {"an entry neither n nor f",
       [&] {
         Bytes b = plain;
         b[entry + 7] = 'x';
         return b;
       }(),
       PdfFault::bad_xref},
      {"/Prev of the last update leads to itself",
       replaced(incremental, "/Prev 3498", "/Prev 3632"), PdfFault::bad_chain},
      {"/Prev of the first-page section leads to itself",
       replaced(linearized, "/Prev 3348", "/Prev 216 "), PdfFault::bad_chain},
      {"/Prev past the end", replaced(incremental, "/Prev 2914", "/Prev 9914"),
       PdfFault::bad_xref},
      {"xref stream data damaged", stream_byte(xstream), PdfFault::bad_stream},
      {"not /Type /XRef", replaced(xstream, "/Type /XRef", "/Type /XRes"),
       PdfFault::bad_xref},
      {"xref stream filter not decoded",
       replaced(xstream, "/FlateDecode", "/LZWDecode  "),
       PdfFault::unsupported},
      {"/XRefStm at an object that is no xref stream",
       replaced(hybrid, "/XRefStm " + std::to_string(startxref_of(xstream)),
                "/XRefStm " + std::to_string(find_first(hybrid, "1 0 obj"))),
       PdfFault::bad_xref},
      {"/XRefStm at the table itself",
       replaced(hybrid, "/XRefStm " + std::to_string(startxref_of(xstream)),
                "/XRefStm " + std::to_string(startxref_of(hybrid))),
       PdfFault::bad_chain},
      {"the hybrid's xref stream damaged", stream_byte(hybrid),
       PdfFault::bad_stream},
      {"header not at the start", text(" ") + plain, PdfFault::no_header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(check(c.bytes), c.want);
    EXPECT_EQ(pdf_verdict(view(c.bytes)), c.want == PdfFault::unsupported
                                              ? CarveStatus::uncertain
                                              : CarveStatus::corrupted);
  }
}

// ---- Small documents built here ----------------------------------------

std::string digits(uint64_t v, size_t width) {
  std::string d = std::to_string(v);
  return std::string(width > d.size() ? width - d.size() : 0, '0') + d;
}

// How a document built here spells its objects and its table.
struct Spelling {
  std::string obj_gap = " ";      // between "N", "G" and "obj"
  std::string entry_eol = " \n";  // ends each 20-byte entry
  std::string eol = "\n";         // every other line break
  int64_t xref_shift = 0;         // added to the offset "startxref" gives
  int64_t entry_shift = 0;        // added to object 2's offset in the table
  std::string count = "";   // the subsection's count, when not the true one
  std::string third = "3";  // the number of the third object
};

// "%PDF-1.4", objects 1 to 3, a table, a trailer. The table gives object
// 3's offset as that of the last digit of its number, `third`: "3" or, for
// an offset inside another object's "13 0 obj", "13".
Bytes classic_doc(const Spelling& s) {
  const std::string& e = s.eol;
  std::string doc = "%PDF-1.4" + e;
  std::vector<uint64_t> at;
  for (std::string n : {"1", "2", s.third.c_str()}) {
    at.push_back(doc.size() + n.size() - 1);
    doc += n + s.obj_gap + "0" + s.obj_gap + "obj<< /N " + n + " >>" + e +
           "endobj" + e;
  }
  at[1] += s.entry_shift;
  const uint64_t xref = doc.size();
  doc += "xref" + e + "0 " + (s.count.empty() ? "4" : s.count) + e;
  doc += "0000000000 65535 f" + s.entry_eol;
  for (uint64_t off : at) doc += digits(off, 10) + " 00000 n" + s.entry_eol;
  doc += "trailer" + e + "<< /Size 4 /Root 1 0 R >>" + e + "startxref" + e +
         std::to_string(xref + s.xref_shift) + e + "%%EOF" + e;
  return text(doc);
}

TEST(PdfCheck, ReadsEveryLineBreakConventionAndFindsObjectsExactly) {
  struct Case {
    const char* why;
    Spelling spelling;
    PdfFault want;
  };
  const Case cases[] = {
      {"LF", {}, PdfFault::none},
      {"CR LF", {.entry_eol = "\r\n", .eol = "\r\n"}, PdfFault::none},
      {"CR", {.entry_eol = " \r", .eol = "\r"}, PdfFault::none},
      {"N G obj on three lines", {.obj_gap = "\r\n"}, PdfFault::none},
      {"N G obj apart by two spaces", {.obj_gap = "  "}, PdfFault::none},
      {"startxref at the line break before xref",
       {.xref_shift = -1},
       PdfFault::none},
      {"startxref one byte into xref", {.xref_shift = 1}, PdfFault::bad_xref},
      {"an offset one byte early",
       {.entry_shift = -1},
       PdfFault::misplaced_object},
      {"an offset one byte late",
       {.entry_shift = 1},
       PdfFault::misplaced_object},
      {"an offset inside \"13 0 obj\"",
       {.third = "13"},
       PdfFault::misplaced_object},
      {"a subsection longer than its entries",
       {.count = "5"},
       PdfFault::bad_xref},
      {"a subsection of 10^9 entries",
       {.count = "1000000000"},
       PdfFault::too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(check(classic_doc(c.spelling)), c.want);
  }
}

// The rows of `raw`, `columns` bytes each, coded with the PNG filter
// `filter` (0 none ... 4 Paeth) behind its filter byte, or with the TIFF
// predictor for 5: what a writer does before deflating.
std::string predicted(const std::string& raw, size_t columns, int filter) {
  std::string out;
  auto at = [&](size_t row, size_t i) -> int {
    return uint8_t(raw[row * columns + i]);
  };
  for (size_t r = 0; r * columns < raw.size(); ++r) {
    if (filter != 5) out += char(filter);
    for (size_t i = 0; i < columns; ++i) {
      const int x = uint8_t(raw[r * columns + i]);
      const int a = i > 0 ? uint8_t(raw[r * columns + i - 1]) : 0;
      const int b = r > 0 ? at(r - 1, i) : 0;
      const int c = r > 0 && i > 0 ? at(r - 1, i - 1) : 0;
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b),
                pc = std::abs(p - c);
      const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const int pred[] = {0, a, b, (a + b) / 2, paeth, a};
      // A filter code no writer uses leaves the bytes as they are.
      out += char(x - (filter < 6 ? pred[filter] : 0));
    }
  }
  return out;
}

std::string deflated(const std::string& s) {
  uLongf n = compressBound(s.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n,
           reinterpret_cast<const Bytef*>(s.data()), s.size());
  out.resize(n);
  return out;
}

// How a document with an xref stream codes it.
struct Coding {
  std::string parms = "/DecodeParms << /Predictor 12 /Columns 4 >>";
  int filter = 2;  // as for predicted(); -1 for no predictor
  bool flate = true;
  std::string index = "";       // the /Index array, if any
  std::string after_rows = "";  // decoded bytes after the entries
  int entry_shift = 0;          // added to object 2's offset
};

// Objects 1 and 2, object 3 an object stream (its contents never read),
// object 4 the xref stream; object 5 lies in object 3 (a type 2 entry).
Bytes stream_doc(const Coding& c) {
  std::string doc = "%PDF-1.5\n";
  std::vector<uint64_t> at;
  for (int n : {1, 2, 3}) {
    at.push_back(doc.size());
    doc += std::to_string(n) + " 0 obj\n<< /N " + std::to_string(n) +
           " >>\nendobj\n";
  }
  at[1] += c.entry_shift;
  const uint64_t xref = doc.size();
  auto row = [](int type, uint64_t f2, int f3) {
    return std::string{char(type), char(f2 >> 8), char(f2 & 0xFF), char(f3)};
  };
  std::string raw = row(0, 0, 255) + row(1, at[0], 0) + row(1, at[1], 0) +
                    row(1, at[2], 0) + row(1, xref, 0) + row(2, 3, 0) +
                    c.after_rows;
  if (c.filter >= 0) raw = predicted(raw, 4, c.filter);
  if (c.flate) raw = deflated(raw);
  doc += "4 0 obj\n<< /Type /XRef /Size 6 /W [1 2 1] " + c.index +
         (c.flate ? " /Filter /FlateDecode " : " ") + c.parms + " /Length " +
         std::to_string(raw.size()) + " >>\nstream\n" + raw +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return text(doc);
}

TEST(PdfCheck, DecodesEveryXrefStreamCoding) {
  struct Case {
    const char* why;
    Coding coding;
    PdfFault want;
  };
  const std::string zeros(8 * MiB, '\0');
  const Case cases[] = {
      {"PNG up, as every writer codes it", {}, PdfFault::none},
      {"PNG none", {.filter = 0}, PdfFault::none},
      {"PNG sub", {.filter = 1}, PdfFault::none},
      {"PNG average", {.filter = 3}, PdfFault::none},
      {"PNG Paeth", {.filter = 4}, PdfFault::none},
      {"PNG predictor 10, its parameters in an array",
       {.parms = "/DecodeParms [<< /Predictor 10 /Columns 4 >>]"},
       PdfFault::none},
      {"TIFF",
       {.parms = "/DecodeParms << /Predictor 2 /Columns 4 >>", .filter = 5},
       PdfFault::none},
      {"no predictor", {.parms = "", .filter = -1}, PdfFault::none},
      {"no filter at all",
       {.parms = "", .filter = -1, .flate = false},
       PdfFault::none},
      {"/Index in two runs", {.index = "/Index [0 2 2 4]"}, PdfFault::none},
      {"an offset one byte late",
       {.entry_shift = 1},
       PdfFault::misplaced_object},
      {"/Index longer than the data",
       {.index = "/Index [0 7]"},
       PdfFault::bad_stream},
      {"/Index of 10^9 entries",
       {.index = "/Index [0 1000000000]"},
       PdfFault::too_large},
      {"a row of an unknown PNG filter", {.filter = 7}, PdfFault::bad_stream},
      {"a predictor of 16-bit samples",
       {.parms = "/DecodeParms << /Predictor 12 /Columns 4 "
                 "/BitsPerComponent 16 >>"},
       PdfFault::unsupported},
      // 8 MiB of zeros deflate to 8 KiB: more decoded bytes than the piece
      // may hold, whatever the entries.
      {"a deflate bomb after the entries",
       {.parms = "", .filter = -1, .after_rows = zeros},
       PdfFault::too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(check(stream_doc(c.coding)), c.want);
  }
}

// `doc` with `updates` sections appended, each holding no entry and
// pointing back at the one before.
Bytes with_updates(Bytes doc, int updates) {
  for (int i = 0; i < updates; ++i) {
    const uint64_t prev = startxref_of(doc), at = doc.size();
    const std::string update = "xref\n0 0\ntrailer\n<< /Prev " +
                               std::to_string(prev) + " >>\nstartxref\n" +
                               std::to_string(at) + "\n%%EOF\n";
    doc.insert(doc.end(), update.begin(), update.end());
  }
  return doc;
}

TEST(PdfCheck, HostileTrailersFailWithoutHarm) {
  const Bytes doc = classic_doc({});
  auto trailer = [&](const std::string& dict) {
    return replaced(doc, "<< /Size 4 /Root 1 0 R >>", dict);
  };
  struct Case {
    const char* why;
    Bytes bytes;
    PdfFault want;
  };
  const Case cases[] = {
      {"100 updates", with_updates(doc, 100), PdfFault::none},
      {"more updates than any file has", with_updates(doc, 5000),
       PdfFault::bad_chain},
      {"arrays nested 100000 deep",
       trailer("<< /A " + std::string(100000, '[') + std::string(100000, ']') +
               " >>"),
       PdfFault::bad_xref},
      {"an unclosed string", trailer("<< /A (a \\) >>"), PdfFault::bad_xref},
      {"strings and references it skips",
       trailer("<< /A (a (b) \\)) /B <00ff> /C 1 0 R /D [1 0 R /N] >>"),
       PdfFault::none},
      {"/Prev leads to itself",
       trailer("<< /Prev " + std::to_string(startxref_of(doc)) + " >>"),
       PdfFault::bad_chain},
      {"/Prev an indirect reference", trailer("<< /Prev 1 0 R >>"),
       PdfFault::bad_xref},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(check(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace salvik
