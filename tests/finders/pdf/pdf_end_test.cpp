// The PDF end rule: the footer, a linearized file's stated length, and the
// incremental updates behind either.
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

constexpr uint64_t PDF_MAX_SIZE = 104857600;

// Stands before the match in the shifted runs, with an "%%EOF", an object
// header and a linearization key that must not be read. 65 bytes.
const std::string PREFIX =
    "%%EOF\n1 0 obj\n<< /Linearized 1 /L 9 >>\n" + std::string(26, 'p');

// A stream long enough that 1024 bytes follow the match in every document
// below, so that only the rule under test can make a round wait.
const std::string BODY = "1 0 obj\n<< /Length 1100 >>\nstream\n" +
                         std::string(1100, 'x') + "\nendstream\nendobj\n";
const std::string REV1 = "%PDF-1.4\n" + BODY +
                         "xref\n0 2\ntrailer\n<< /Size 2 >>\n"
                         "startxref\n1180\n%%EOF";
const std::string UPDATE =
    "2 0 obj\n<< /Title (edited) >>\nendobj\n"
    "xref\n2 1\ntrailer\n<< /Prev 1180 >>\n"
    "startxref\n1300\n%%EOF";
const std::string XREF_ONLY =
    "xref\n0 1\ntrailer\n<< /Prev 1300 >>\nstartxref\n1400\n%%EOF";
// What follows the file on the disk: nothing that opens a body section.
const std::string AFTER = "\nzz" + std::string(1100, 'z');

uint64_t end_of_first_eof(const std::string& doc) {
  return doc.find("%%EOF") + 5;
}

// A linearized file whose /L states its whole length; `middle` follows the
// dictionary, `tail` ends the file.
std::string linearized(const std::string& middle, const std::string& tail,
                       const std::string& keys = "/L",
                       const std::string& before_close = "") {
  std::string doc;
  for (size_t length = 0;;) {
    doc = "%PDF-1.5\n10 0 obj\n<< /Linearized 1 " + keys + " " +
          std::to_string(length) + " /H [ 600 130 ] /O 13 /N 1" + before_close +
          " >>\nendobj\n" + middle + tail;
    if (doc.size() == length) return doc;
    length = doc.size();
  }
}

// A linearized file's first-page trailer ends in "%%EOF", and what follows
// it here is no body section, so only /L can reach the file's end.
const std::string FIRST_PAGE =
    "xref\n10 1\ntrailer\n<< /Size 14 >>\nstartxref\n0\n%%EOF\n"
    "% first page objects follow\n" +
    BODY;

struct PdfCase {
  const char* name;
  std::string buf;  // the match at position 0
  uint64_t max_size;
  PieceEnd in_round;
  PieceEnd in_sweep;
};

void check_cases(const std::vector<PdfCase>& cases) {
  for (const PdfCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_pdf_end(view(c.buf), 0, c.max_size, false), c.in_round);
    EXPECT_EQ(find_pdf_end(view(c.buf), 0, c.max_size, true), c.in_sweep);
    std::string moved = PREFIX + c.buf;
    uint64_t by = PREFIX.size();
    auto shift = [by](PieceEnd e) {
      return e.found() ? PieceEnd::at(e.end + by) : e;
    };
    EXPECT_EQ(find_pdf_end(view(moved), by, c.max_size, false),
              shift(c.in_round));
    EXPECT_EQ(find_pdf_end(view(moved), by, c.max_size, true),
              shift(c.in_sweep));
  }
}

TEST(PdfEnd, FollowsIncrementalUpdatesToTheLastEof) {
  const std::string two = REV1 + "\n" + UPDATE;
  const std::string three = two + "\r\n" + XREF_ONLY;
  const auto at = [](const std::string& s) { return PieceEnd::at(s.size()); };
  check_cases({
      {"one revision", REV1 + AFTER, PDF_MAX_SIZE, at(REV1), at(REV1)},
      {"an object after LF", two + AFTER, PDF_MAX_SIZE, at(two), at(two)},
      {"then an xref section after CR LF", three + AFTER, PDF_MAX_SIZE,
       at(three), at(three)},
      {"an update after CR alone", REV1 + "\r" + UPDATE + "\n", PDF_MAX_SIZE,
       PieceEnd::open(), at(REV1 + "\r" + UPDATE)},
      {"more white space before the update",
       REV1 + "\n\n \t\f\r\n" + UPDATE + AFTER, PDF_MAX_SIZE,
       at(REV1 + "\n\n \t\f\r\n" + UPDATE),
       at(REV1 + "\n\n \t\f\r\n" + UPDATE)},
      {"an object header split over lines",
       REV1 + "\n12\r0\nobj" + UPDATE.substr(7) + AFTER, PDF_MAX_SIZE,
       at(REV1 + "\n12\r0\nobj" + UPDATE.substr(7)),
       at(REV1 + "\n12\r0\nobj" + UPDATE.substr(7))},

      // What follows is no body section: the piece ends at the first.
      {"a reference, not an object", REV1 + "\n1 0 R\n%%EOF" + AFTER,
       PDF_MAX_SIZE, at(REV1), at(REV1)},
      {"an object without generation", REV1 + "\n3 obj\n%%EOF" + AFTER,
       PDF_MAX_SIZE, at(REV1), at(REV1)},
      {"startxref", REV1 + "\nstartxref\n0\n%%EOF" + AFTER, PDF_MAX_SIZE,
       at(REV1), at(REV1)},
      {"the next file's header", REV1 + "\n%PDF-1.4\n" + UPDATE + AFTER,
       PDF_MAX_SIZE, at(REV1), at(REV1)},
      {"zero-filled slack", REV1 + std::string("\n\0\0\0", 4) + UPDATE + AFTER,
       PDF_MAX_SIZE, at(REV1), at(REV1)},
      {"a gap of 300 blanks",
       REV1 + "\n" + std::string(300, ' ') + UPDATE + AFTER, PDF_MAX_SIZE,
       at(REV1), at(REV1)},

      // Not all the deciding bytes are in: a round waits, the sweep keeps
      // the last revision it reached.
      {"the buffer ends at the %%EOF", REV1, PDF_MAX_SIZE, PieceEnd::open(),
       at(REV1)},
      {"the buffer ends in the line break", REV1 + "\r\n", PDF_MAX_SIZE,
       PieceEnd::open(), at(REV1)},
      {"the buffer ends in an object header", REV1 + "\n12 0 ob", PDF_MAX_SIZE,
       PieceEnd::open(), at(REV1)},
      {"the buffer ends in xref", REV1 + "\nxre", PDF_MAX_SIZE,
       PieceEnd::open(), at(REV1)},
      {"the update's %%EOF is not in yet", two.substr(0, two.size() - 2),
       PDF_MAX_SIZE, PieceEnd::open(), at(REV1)},
      {"no %%EOF at all", "%PDF-1.4\n" + BODY, PDF_MAX_SIZE, PieceEnd::open(),
       PieceEnd::open()},

      // The chain stops at the last %%EOF within max_size bytes of the match.
      {"an update's %%EOF beyond max_size", two + AFTER, two.size() - 1,
       at(REV1), at(REV1)},
      {"an update's %%EOF exactly at max_size", two + AFTER, two.size(),
       at(two), at(two)},
      {"an update beyond max_size still coming", two.substr(0, two.size() - 2),
       two.size() + 500, PieceEnd::open(), at(REV1)},
  });
}

TEST(PdfEnd, TakesTheLengthALinearizedFileStates) {
  const std::string lf = linearized(FIRST_PAGE, "%%EOF\n");
  const std::string blank_tail = linearized(FIRST_PAGE, "%%EOF\n\n  ");
  const std::string at_32 =
      linearized(FIRST_PAGE, "%%EOF" + std::string(27, ' '));
  const std::string at_33 =
      linearized(FIRST_PAGE, "%%EOF" + std::string(28, ' '));
  const std::string by_length =
      linearized(FIRST_PAGE, "%%EOF\n", "/Length 40 /Lx 1 /L");
  const std::string length_only =
      linearized(FIRST_PAGE, "%%EOF\n", "/Length 40 /Lx");
  const std::string updated = lf + UPDATE;
  // Same lengths as lf, so that /L would still hold if these were read as
  // linearization dictionaries.
  std::string other_key = lf;
  other_key.replace(other_key.find("/Linearized 1"), 13, "/Linearizedx1");
  std::string outside = lf;
  outside.replace(outside.find("<< /Linearized"), 14, "<<>>/Linearized");
  outside.erase(outside.find(" /H"), 1);
  const std::string late_close =
      linearized(FIRST_PAGE, "%%EOF\n", "/L", std::string(1000, ' '));
  const uint64_t first = end_of_first_eof(lf);
  const auto at = [](uint64_t e) { return PieceEnd::at(e); };
  ASSERT_LT(first + 1000, lf.size());

  check_cases({
      // The end is handed back before the one line break that the line-break
      // rule restores.
      {"ends before its last line break", lf + AFTER, PDF_MAX_SIZE,
       at(lf.size() - 1), at(lf.size() - 1)},
      {"more than a line break after %%EOF", blank_tail + AFTER, PDF_MAX_SIZE,
       at(blank_tail.size()), at(blank_tail.size())},
      {"%%EOF starting 32 bytes before /L", at_32 + AFTER, PDF_MAX_SIZE,
       at(at_32.size()), at(at_32.size())},
      {"%%EOF starting 33 bytes before /L", at_33 + AFTER, PDF_MAX_SIZE,
       at(end_of_first_eof(at_33)), at(end_of_first_eof(at_33))},
      {"/L is told from /Length and /Lx", by_length + AFTER, PDF_MAX_SIZE,
       at(by_length.size() - 1), at(by_length.size() - 1)},
      {"no /L at all", length_only + AFTER, PDF_MAX_SIZE,
       at(end_of_first_eof(length_only)), at(end_of_first_eof(length_only))},
      {"/Linearizedx is another key", other_key + AFTER, PDF_MAX_SIZE,
       at(first), at(first)},
      {"/Linearized behind a closed dictionary", outside + AFTER, PDF_MAX_SIZE,
       at(first), at(first)},
      {"/L above max_size", lf + AFTER, lf.size() - 1, at(first), at(first)},
      {"/L at max_size", lf + AFTER, lf.size(), at(lf.size() - 1),
       at(lf.size() - 1)},
      {"/L beyond the buffer", lf.substr(0, lf.size() - 10), PDF_MAX_SIZE,
       PieceEnd::open(), at(first)},
      {"an update after /L", updated + AFTER, PDF_MAX_SIZE, at(updated.size()),
       at(updated.size())},
      {"the dictionary closes past 1024 bytes", late_close + AFTER,
       PDF_MAX_SIZE, at(end_of_first_eof(late_close)),
       at(end_of_first_eof(late_close))},
  });
}

TEST(PdfEnd, WaitsForTheFirstKilobyteUnlessADictionaryIsWhole) {
  const std::string small = "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n%%EOF";
  const std::string small_linearized = "%PDF-1.5\n<< /Linearized 1 /L 60 >>\n" +
                                       std::string(19, '%') + "%%EOF\n";
  ASSERT_EQ(small_linearized.size(), 60u);
  check_cases({
      {"a small file without a dictionary", small + "\nzz", PDF_MAX_SIZE,
       PieceEnd::open(), PieceEnd::at(small.size())},
      {"a small file with a whole dictionary", small_linearized + "zz",
       PDF_MAX_SIZE, PieceEnd::at(59), PieceEnd::at(59)},
  });
}

const char* const REAL_PDFS[] = {
    "pdf_plain.pdf",
    "pdf_linearized.pdf",
    "pdf_incremental.pdf",
    "pdf_linearized_updated.pdf",
};

TEST(PdfEnd, EndsRealFilesByteExactWithTheirLineBreak) {
  for (const char* name : REAL_PDFS) {
    SCOPED_TRACE(name);
    const std::string pdf = read_data_file(name);
    ASSERT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    for (const std::string& before : {std::string(), PREFIX}) {
      std::string disk = before + pdf + std::string(4096, '\0');
      for (bool final : {false, true}) {
        PieceEnd end =
            find_pdf_end(view(disk), before.size(), PDF_MAX_SIZE, final);
        EXPECT_EQ(end, PieceEnd::at(before.size() + pdf.size() - 1));
        EXPECT_EQ(take_line_break(view(disk), end.end, final),
                  PieceEnd::at(before.size() + pdf.size()));
      }
    }
  }
}

TEST(PdfEnd, TheRealFilesHoldEarlierEofs) {
  // Makes the byte-exact test above bite: cut at its first "%%EOF", each of
  // these files but the plain one loses most of itself or its later edits.
  for (const char* name : {"pdf_linearized.pdf", "pdf_linearized_updated.pdf",
                           "pdf_incremental.pdf"}) {
    SCOPED_TRACE(name);
    const std::string pdf = read_data_file(name);
    EXPECT_LT(end_of_first_eof(pdf) + 90, pdf.size());
  }
  EXPECT_LT(end_of_first_eof(read_data_file("pdf_linearized.pdf")), 1024u);
}

TEST(PdfEnd, EveryCutOfARealFileWaitsInARoundAndKeepsItsLastRevision) {
  for (const char* name : REAL_PDFS) {
    SCOPED_TRACE(name);
    const std::string pdf = read_data_file(name);
    std::vector<uint64_t> revision_ends;
    for (size_t at = pdf.find("%%EOF"); at != std::string::npos;
         at = pdf.find("%%EOF", at + 1)) {
      revision_ends.push_back(at + 5);
    }
    for (uint64_t n = 0; n <= pdf.size(); ++n) {
      ByteView cut = view(pdf).first(n);
      PieceEnd expected = PieceEnd::open();
      for (uint64_t e : revision_ends) {
        if (e <= n) expected = PieceEnd::at(e);
      }
      PieceEnd in_round = find_pdf_end(cut, 0, PDF_MAX_SIZE, false);
      PieceEnd in_sweep = find_pdf_end(cut, 0, PDF_MAX_SIZE, true);
      if (in_round != PieceEnd::open() || in_sweep != expected) {
        ADD_FAILURE() << "cut at " << n << ": round " << in_round.found() << "/"
                      << in_round.end << ", sweep " << in_sweep.found() << "/"
                      << in_sweep.end << ", expected " << expected.end;
        break;
      }
    }
  }
}

// Revisions and searches carried from round to round end each file where
// a reading from its start does, updates, trailing bytes and a file that
// never ends included.
TEST(PdfEnd, ProgressCarriedAcrossRoundsGivesTheSameAnswers) {
  auto rule = [](ByteView b, uint64_t idx, bool final, PdfProgress* p) {
    return find_pdf_end(b, idx, PDF_MAX_SIZE, final, p);
  };
  const std::string prefix = "%%EOF\n1 0 obj\n%PDF-1.4 " + std::string(40, 'x');
  for (const char* name : REAL_PDFS) {
    SCOPED_TRACE(name);
    const std::string pdf = read_data_file(name);
    test::expect_same_answers_with_progress<PdfProgress>(prefix, pdf, 1, rule);
    test::expect_same_answers_with_progress<PdfProgress>(
        prefix, pdf + "\n\n7 0 obj\n<< >>\nendobj\n%%EOF\n", 1, rule);
    std::string unended = pdf;
    for (size_t at = unended.find("%%EOF"); at != std::string::npos;
         at = unended.find("%%EOF", at))
      unended[at] = '#';
    test::expect_same_answers_with_progress<PdfProgress>(prefix, unended, 1,
                                                         rule);
  }
  // The length a linearized file states ends between the CR and the LF of
  // its last line: a round whose buffer ends there cannot yet tell where
  // the line-break rule will end the piece.
  const std::string to_cr = linearized(FIRST_PAGE, "%%EOF\r");
  test::expect_same_answers_with_progress<PdfProgress>(
      prefix, to_cr + "\n36 0 obj\n", 1, rule);
}

}  // namespace
}  // namespace salvik
