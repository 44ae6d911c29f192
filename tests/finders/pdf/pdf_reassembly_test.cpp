// PDF reassembly: real documents (ghostscript, and qpdf's rewrites with an
// xref stream and object streams, and linearized; see
// data/make_pdf_fragment_data.sh) split at cluster boundaries with other
// data between the pieces come back whole; a document whose rest is
// absent, damaged or unreadable is cut at its break, never joined to
// foreign bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "finders/common/byte_search.h"
#include "finders/common/bytes.h"
#include "finders/pdf/pdf.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

using test::Bytes;
using test::data_file;
using test::MemoryFragmentSource;
using test::noise;

Bytes text(size_t n) {
  const std::string line = "Minutes of the meeting held on Tuesday. ";
  Bytes out;
  while (out.size() < n) out.insert(out.end(), line.begin(), line.end());
  out.resize(n);
  return out;
}

Bytes padded(Bytes b, size_t cluster) {
  b.resize((b.size() + cluster - 1) / cluster * cluster, 0);
  return b;
}

void append(Bytes& to, const Bytes& b) {
  to.insert(to.end(), b.begin(), b.end());
}

Bytes slice(const Bytes& b, uint64_t from, uint64_t to) {
  to = std::min<uint64_t>(to, b.size());
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from),
               b.begin() + static_cast<ptrdiff_t>(to));
}

// The file laid out on an image: its pieces cut at `cuts` (file offsets,
// cluster multiples), gaps[i] between piece i and i + 1, each part padded
// to whole clusters; noise after.
struct Image {
  Bytes bytes;
  uint64_t start = 0;
  std::vector<Fragment> fragments;  // where the file's pieces lie
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
};

Image lay_out(const Bytes& file, size_t cluster, std::vector<uint64_t> cuts,
              const std::vector<Bytes>& gaps, const Bytes& lead = {}) {
  Image im;
  im.bytes = padded(lead, cluster);
  im.start = im.bytes.size();
  cuts.push_back(file.size());
  uint64_t from = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    im.fragments.push_back({im.bytes.size(), cuts[i] - from});
    append(im.bytes, slice(file, from, cuts[i]));
    from = cuts[i];
    if (i < gaps.size()) {
      const uint64_t g = im.bytes.size();
      append(im.bytes, padded(gaps[i], cluster));
      im.gaps.push_back({g, im.bytes.size()});
    }
  }
  im.bytes = padded(im.bytes, cluster);
  append(im.bytes, noise(3 * cluster, 99));
  return im;
}

// The piece the main pass carves: to the first "%%EOF" after the start and
// the line break behind it, or to the image's end.
uint64_t carved_length(const Image& im) {
  const ByteView v(im.bytes.data(), im.bytes.size());
  const uint64_t eof = find_bytes(v, im.start + 5, "%%EOF");
  if (eof >= v.size()) return v.size() - im.start;
  return eof + 5 + (holds_at(v, eof + 5, "\n") ? 1 : 0) - im.start;
}

Bytes assembled(const Bytes& image, const std::vector<Fragment>& fragments) {
  Bytes out;
  for (const Fragment& f : fragments)
    append(out, slice(image, f.offset, f.offset + f.length));
  return out;
}

struct Doc {
  const char* name;
  Bytes bytes;
};

std::vector<Doc> documents() {
  return {{"ghostscript", data_file("pdf_images.pdf")},
          {"qpdf, object streams", data_file("pdf_images_objstm.pdf")},
          {"qpdf, linearized", data_file("pdf_images_linearized.pdf")}};
}

struct SplitCase {
  const char* what;
  size_t cluster;
  std::vector<uint64_t> cuts;
  std::vector<Bytes> gaps;
  bool gaps_are_files;  // carved whole: held, and file starts
};

// Each document laid out in pieces as each case says: put back together
// byte for byte, in the fragments it was laid out in.
void expect_put_back_together(const std::vector<Doc>& docs,
                              const std::vector<SplitCase>& cases) {
  for (const Doc& d : docs) {
    for (const SplitCase& c : cases) {
      SCOPED_TRACE(std::string(d.name) + ": " + c.what);
      const Image im = lay_out(d.bytes, c.cluster, c.cuts, c.gaps);
      MemoryFragmentSource source(im.bytes, c.cluster);
      source.file_begins(im.start);
      if (c.gaps_are_files)
        for (size_t i = 0; i < c.gaps.size(); ++i) {
          source.file_begins(im.gaps[i].first);
          source.hold(im.gaps[i].first, im.gaps[i].first + c.gaps[i].size());
        }
      const Reassembly r = pdf_reassemble(im.start, carved_length(im), source);
      EXPECT_EQ(r.fragments, im.fragments);
      EXPECT_EQ(assembled(im.bytes, r.fragments), d.bytes);
    }
  }
}

TEST(PdfReassembly, PutsRealDocumentsBackTogetherAcrossOtherData) {
  const Bytes other_pdf = data_file("pdf_long_page.pdf");
  const std::vector<SplitCase> cases = {
      {"after the first cluster, noise", 4096, {4096}, {noise(9000, 1)}, false},
      {"inside a deflated image, text", 4096, {4096 * 3}, {text(5000)}, false},
      {"late in the image, zeros", 4096, {4096 * 9}, {Bytes(8192, 0)}, false},
      {"near the end, another PDF between",
       4096,
       {4096 * 11},
       {other_pdf},
       true},
      {"32 KiB clusters", 32768, {32768}, {noise(40000, 2)}, false},
      {"512-byte clusters", 512, {512 * 13}, {text(3000)}, false},
      {"three pieces",
       4096,
       {4096, 4096 * 11},
       {noise(5000, 3), text(12000)},
       false},
      {"three pieces, another PDF first",
       4096,
       {4096, 4096 * 10},
       {other_pdf, noise(4096, 4)},
       true},
  };
  expect_put_back_together(documents(), cases);
}

TEST(PdfReassembly, ClusterPhaseAndHeldClustersInTheGap) {
  const Bytes file = data_file("pdf_images.pdf");
  const Bytes other = data_file("pdf_xref_stream.pdf");
  // Clusters that start 1 KiB into the image; between the pieces a file
  // carved whole, then free noise.
  Bytes lead = noise(4096 * 2 + 1024, 5);
  Bytes gap = padded(other, 4096);
  append(gap, noise(4096 * 3, 6));
  const Image im = lay_out(file, 4096, {4096 * 5}, {gap});
  Image shifted = im;
  shifted.bytes = lead;
  append(shifted.bytes, im.bytes);
  shifted.start = lead.size();
  for (Fragment& f : shifted.fragments) f.offset += lead.size();
  MemoryFragmentSource source(shifted.bytes, 4096, 1024);
  const uint64_t held = shifted.fragments[0].offset + 4096 * 5;
  source.file_begins(held);
  source.hold(held, held + other.size());
  const Reassembly r =
      pdf_reassemble(shifted.start, carved_length(shifted), source);
  EXPECT_EQ(r.fragments, shifted.fragments);
  EXPECT_EQ(assembled(shifted.bytes, r.fragments), file);
}

TEST(PdfReassembly, CutsAtTheBreakWhenTheRestIsNotThere) {
  const Bytes file = data_file("pdf_images.pdf");
  const Bytes other = data_file("pdf_long_page.pdf");
  const uint64_t cut = 4096 * 4;  // inside the deflated image, object 14
  Bytes damaged = file;
  std::fill(damaged.begin() + cut + 9000, damaged.begin() + cut + 9000 + 4096,
            0x55);
  const struct {
    const char* what;
    Bytes rest;  // what follows the gap
    bool unreadable;
    uint64_t right;
  } cases[] = {
      // The break lies inside the image: nothing in its deflated data
      // tells where, so what is known right ends at the boundary after its
      // header.
      {"absent", noise(50000, 7), false, 8192},
      {"damaged inside the image", slice(damaged, cut, damaged.size()), false,
       8192},
      // Reading stops at the failure: only the first cluster is known.
      {"unreadable", slice(file, cut, file.size()), true, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = slice(file, 0, cut);
    append(image, padded(other, 4096));
    const uint64_t rest_at = image.size();
    append(image, c.rest);
    append(image, noise(8192, 8));
    MemoryFragmentSource source(image, 4096);
    source.file_begins(0);
    source.file_begins(cut);
    source.hold(cut, cut + other.size());
    if (c.unreadable) source.unreadable(rest_at + 12288, rest_at + 16384);
    Image im;
    im.bytes = image;
    const Reassembly r = pdf_reassemble(0, carved_length(im), source);
    EXPECT_TRUE(r.fragments.empty());
    ASSERT_TRUE(r.right_length);
    EXPECT_EQ(*r.right_length, c.right);
  }
}

// A copy of the document's rest nearer than the real one, its image
// changed: every offset holds, but the image's deflated data across the
// break does not inflate, so it is passed over.
TEST(PdfReassembly, PassesOverADecoyRest) {
  const Bytes file = data_file("pdf_images.pdf");
  const uint64_t cut = 4096 * 3;
  Bytes decoy = slice(file, cut, file.size());
  std::fill(decoy.begin() + 100, decoy.begin() + 200, 0x41);
  Bytes gap = noise(4096, 13);
  append(gap, decoy);
  const Image im = lay_out(file, 4096, {cut}, {gap});
  MemoryFragmentSource source(im.bytes, 4096);
  source.file_begins(im.start);
  const Reassembly r = pdf_reassemble(im.start, carved_length(im), source);
  EXPECT_EQ(r.fragments, im.fragments);
  EXPECT_EQ(assembled(im.bytes, r.fragments), file);
}

// Two breaks inside one deflated image leave no object of the map between
// them to place the middle piece: not put together, cut at the first.
TEST(PdfReassembly, TwoBreaksInsideOneObjectAreNotJoined) {
  const Bytes file = data_file("pdf_images.pdf");
  const Image im = lay_out(file, 4096, {4096 * 3, 4096 * 6},
                           {noise(5000, 10), noise(6000, 11)});
  MemoryFragmentSource source(im.bytes, 4096);
  const Reassembly r = pdf_reassemble(im.start, carved_length(im), source);
  EXPECT_TRUE(r.fragments.empty());
  ASSERT_TRUE(r.right_length);
  EXPECT_EQ(*r.right_length, 8192u);
}

// A page that is one photo, as ghostscript's viewjpeg writes it (see
// data/make_pdf_fragment_data.sh): the photo's bytes in one DCTDecode
// stream that holds nearly the whole file, so every break inside the file
// lies inside the photo, with no object of the map near it.
std::vector<Doc> photo_pages() {
  return {{"baseline photo", data_file("pdf_photo.pdf")},
          {"progressive photo", data_file("pdf_photo_progressive.pdf")}};
}

TEST(PdfReassembly, PutsAPhotoPageBackTogether) {
  const Bytes other_pdf = data_file("pdf_long_page.pdf");
  const std::vector<SplitCase> cases = {
      {"after the first cluster, noise",
       4096,
       {4096},
       {noise(9000, 21)},
       false},
      {"in the middle, text", 4096, {4096 * 6}, {text(20000)}, false},
      {"late, zeros", 4096, {4096 * 12}, {Bytes(4096, 0)}, false},
      {"another PDF between", 4096, {4096 * 3}, {other_pdf}, true},
      {"32 KiB clusters", 32768, {32768}, {noise(70000, 22)}, false},
  };
  expect_put_back_together(photo_pages(), cases);
}

// A copy of the page's rest nearer than the real one, a cluster of its
// photo overwritten: every offset of the map holds there, but the photo
// does not decode across the join. (A change the photo still decodes
// through, a few bytes of its coefficients, cannot be told.)
TEST(PdfReassembly, PassesOverADecoyRestOfAPhoto) {
  for (const Doc& d : photo_pages()) {
    SCOPED_TRACE(d.name);
    const uint64_t cut = 4096 * 5;
    Bytes decoy = slice(d.bytes, cut, d.bytes.size());
    const Bytes block = noise(4096, 28);
    std::copy(block.begin(), block.end(), decoy.begin() + 3000);
    Bytes gap = noise(4096, 23);
    append(gap, decoy);
    const Image im = lay_out(d.bytes, 4096, {cut}, {gap});
    MemoryFragmentSource source(im.bytes, 4096);
    source.file_begins(im.start);
    const Reassembly r = pdf_reassemble(im.start, carved_length(im), source);
    EXPECT_EQ(r.fragments, im.fragments);
    EXPECT_EQ(assembled(im.bytes, r.fragments), d.bytes);
  }
}

// Scan data of the same photo between the pieces: entropy-coded data
// falls back into step after it, and the photo may decode to its end
// whether the rest is joined at the break or a cluster past it. Such a
// join is not answered.
TEST(PdfReassembly, AJoinInsideAPhotoThatTwoBoundariesGiveIsRefused) {
  const Bytes file = data_file("pdf_photo.pdf");
  const uint64_t cut = 4096 * 7;
  const Image im =
      lay_out(file, 4096, {cut}, {slice(file, 20000, 20000 + 3 * 4096)});
  MemoryFragmentSource source(im.bytes, 4096);
  source.file_begins(im.start);
  const Reassembly r = pdf_reassemble(im.start, carved_length(im), source);
  EXPECT_TRUE(r.fragments.empty());
}

// A baseline photo's scan data shows where the break lies: what is known
// right runs to the last cluster boundary before it, not only to the
// photo's first cluster.
TEST(PdfReassembly, CutsAPhotoPageAtTheBreakWhenTheRestIsNotThere) {
  const Bytes file = data_file("pdf_photo.pdf");
  const uint64_t cut = 4096 * 7;
  Bytes damaged = file;
  std::fill(damaged.begin() + cut + 5000, damaged.begin() + cut + 5000 + 4096,
            0x55);
  Bytes middle_gone = slice(file, cut, cut + 4096 * 2);
  append(middle_gone, noise(4096, 24));
  append(middle_gone, slice(file, cut + 4096 * 2, file.size()));
  const struct {
    const char* what;
    Bytes rest;  // what follows the gap
  } cases[] = {
      {"absent", noise(60000, 25)},
      {"absent, text after", text(60000)},
      {"damaged inside the photo", slice(damaged, cut, damaged.size())},
      {"a third piece missing", middle_gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = slice(file, 0, cut);
    append(image, noise(4096 * 3, 26));
    append(image, c.rest);
    append(image, noise(8192, 27));
    MemoryFragmentSource source(image, 4096);
    source.file_begins(0);
    Image im;
    im.bytes = image;
    const Reassembly r = pdf_reassemble(0, carved_length(im), source);
    EXPECT_TRUE(r.fragments.empty());
    ASSERT_TRUE(r.right_length);
    EXPECT_EQ(*r.right_length, cut);
  }
}

// An image stored without a filter: nothing in its bytes tells at which
// of the boundaries inside it the break lies, so no assembly is answered.
TEST(PdfReassemblyOnHost, AnUncompressedImageAcrossTheBreakIsNotJoined) {
  if (test::find_program("qpdf").empty()) GTEST_SKIP() << "qpdf not found";
  test::ScratchDir dir;
  const auto in = std::filesystem::path(__FILE__).parent_path().parent_path() /
                  "data" / "pdf_images.pdf";
  const auto out = dir / "raw.pdf";
  const std::string cmd = "qpdf --stream-data=uncompress '" + in.string() +
                          "' '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out, std::ios::binary);
  const Bytes file(std::istreambuf_iterator<char>(f), {});
  ASSERT_EQ(check_pdf(ByteView(file.data(), file.size())), PdfFault::none);
  const Image im = lay_out(file, 4096, {4096 * 5}, {noise(9000, 12)});
  MemoryFragmentSource source(im.bytes, 4096);
  const Reassembly r = pdf_reassemble(im.start, carved_length(im), source);
  EXPECT_TRUE(r.fragments.empty());
  ASSERT_TRUE(r.right_length);
  EXPECT_LE(*r.right_length, 4096u * 5);
}

TEST(PdfReassembly, AWholeDocumentShowsNoBreak) {
  for (const Doc& d : documents()) {
    SCOPED_TRACE(d.name);
    Bytes image = d.bytes;
    append(image, noise(8192, 9));
    MemoryFragmentSource source(image, 4096);
    const Reassembly r = pdf_reassemble(0, d.bytes.size(), source);
    EXPECT_TRUE(r.fragments.empty());
    EXPECT_FALSE(r.right_length);
  }
}

}  // namespace
}  // namespace salvik
