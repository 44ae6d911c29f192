// ZIP reassembly on archives that the host's zip program (and Python's
// zipfile, for an Office-like document) writes of real files, split at
// cluster boundaries with other data between the pieces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "finders/zip/zip.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {

static void PrintTo(const Fragment& f, std::ostream* os) {
  *os << f.offset << "+" << f.length;
}

namespace {

using namespace test;
namespace fs = std::filesystem;

Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes noise(uint64_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

Bytes slice(const Bytes& b, uint64_t from, uint64_t to) {
  to = std::min<uint64_t>(to, b.size());
  from = std::min(from, to);
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from),
               b.begin() + static_cast<ptrdiff_t>(to));
}

// `n` bytes of licence text, over and over.
Bytes text_of(uint64_t n) {
  const Bytes text = read_all("/usr/share/common-licenses/GPL-2");
  Bytes out;
  while (out.size() < n) out = out + text;
  out.resize(n);
  return out;
}

// The file offsets where each local record of `zip` ends, read from its
// headers (the archives made here carry their sizes in them).
std::vector<uint64_t> record_ends(const Bytes& zip) {
  std::vector<uint64_t> ends;
  for (uint64_t x = 0;
       x + 30 <= zip.size() && zip[x + 2] == 3 && zip[x + 3] == 4;) {
    auto le = [&](uint64_t p, int w) {
      uint64_t v = 0;
      for (int i = w - 1; i >= 0; --i) v = v << 8 | zip[p + i];
      return v;
    };
    x += 30 + le(x + 26, 2) + le(x + 28, 2) + le(x + 18, 4);
    ends.push_back(x);
  }
  return ends;
}

uint64_t directory_offset(const Bytes& zip) {
  const uint64_t at = zip.size() - 22 + 16;  // no comment
  return zip[at] | zip[at + 1] << 8 | zip[at + 2] << 16 |
         uint64_t{zip[at + 3]} << 24;
}

// The archives, made once: by zip of real files (deflated and stored), by
// zipfile writing to a pipe (sizes in data descriptors), a decoy with the same
// names and layout but another binary member, a document written by
// Python's zipfile as an office suite lays one out, and archives of one long
// member: a photo of 1 MB stored by `zip -0`, licence texts deflated by
// `zip -9`, and by zipfile the photo after a text member sized so that
// 4 KiB cluster 2 begins inside the photo's header (`header_split`) or
// right at it (`between`), and a stored member with 64 KiB of zeros.
struct Archives {
  std::string missing;  // what the host lacks, when something does
  Bytes zip, streamed, decoy, docx, photo;
  Bytes stored_photo, deflated_text, header_split, between, zeros;
};

const Archives& archives() {
  static const Archives a = [] {
    Archives a;
    for (const char* p : {"zip", "convert", "python3"})
      if (find_program(p).empty()) a.missing = p;
    const fs::path licence = "/usr/share/common-licenses/GPL-3";
    if (!fs::exists(licence)) a.missing = licence.string();
    if (!a.missing.empty()) return a;
    ScratchDir dir;
    const std::string d = (dir / "").string();
    auto run = [&](const std::string& c) {
      const std::string line = "cd '" + d + "' && " + c;
      EXPECT_EQ(std::system(line.c_str()), 0) << line;
    };
    fs::copy_file(licence, dir / "licence.txt");
    fs::copy_file("/usr/share/common-licenses/Apache-2.0", dir / "notes.txt");
    run("convert -seed 7 -size 240x180 plasma:fractal photo.jpg");
    const Bytes bin = noise(20000, 1);
    std::ofstream(dir / "noise.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bin.data()), bin.size());
    run("zip -q a.zip licence.txt photo.jpg noise.bin notes.txt");
    // zip writing to a pipe leaves the uncompressed size in its local
    // headers, which libzip's consistency test turns down; zipfile does not.
    run("python3 -c \"import sys, zipfile; z = zipfile.ZipFile("
        "sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED); [z.write(n) for n in "
        "('licence.txt', 'photo.jpg', 'noise.bin', 'notes.txt')]; z.close()\""
        " | cat > s.zip");
    a.zip = read_all(dir / "a.zip");
    a.streamed = read_all(dir / "s.zip");
    a.photo = read_all(dir / "photo.jpg");
    const Bytes other = noise(20000, 2);
    std::ofstream(dir / "noise.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(other.data()), other.size());
    run("zip -q b.zip licence.txt photo.jpg noise.bin notes.txt");
    a.decoy = read_all(dir / "b.zip");
    run("python3 -c \"import zipfile; z = zipfile.ZipFile('d.docx', 'w', "
        "zipfile.ZIP_DEFLATED); z.writestr('[Content_Types].xml', '<Types/>'); "
        "z.write('licence.txt', 'word/document.xml'); "
        "z.write('photo.jpg', 'word/media/image1.jpeg', zipfile.ZIP_STORED); "
        "z.write('notes.txt', 'docProps/app.xml'); z.close()\"");
    a.docx = read_all(dir / "d.docx");
    run("convert -seed 5 -size 800x800 xc: +noise Random -quality 90 big.jpg");
    run("zip -q -0 sp.zip big.jpg");
    run("cat /usr/share/common-licenses/* /usr/share/common-licenses/* "
        "/usr/share/common-licenses/* > big.txt && zip -q -9 dt.zip big.txt");
    // zipfile writes no extra field: a header is 30 bytes and the name.
    auto two = [&](const char* name, int size) {
      run(std::string("python3 -c \"import zipfile; z = zipfile.ZipFile('") +
          name + "', 'w'); z.writestr('a.txt', open('big.txt').read(" +
          std::to_string(size) + ")); z.write('big.jpg'); z.close()\"");
      return read_all(dir / name);
    };
    a.header_split = two("h.zip", 2 * 4096 - 35 - 20);
    a.between = two("w.zip", 2 * 4096 - 35);
    run("python3 -c \"import zipfile; t = open('big.txt', 'rb').read(20000); "
        "z = zipfile.ZipFile('z.zip', 'w'); z.writestr('z.bin', t + "
        "bytes(65536) + t); z.close()\"");
    a.stored_photo = read_all(dir / "sp.zip");
    a.deflated_text = read_all(dir / "dt.zip");
    a.zeros = read_all(dir / "z.zip");
    return a;
  }();
  return a;
}

enum class Fill { noise, zeros, text, photo_held, decoy, zip_held };

struct Case {
  const char* name;
  const Bytes Archives::*archive;
  uint64_t cluster;
  uint64_t phase;
  // Where the pieces break, in clusters from the start; 0 stands for the
  // cluster that holds the central directory's start.
  std::vector<uint64_t> breaks;
  Fill fill;
  uint64_t gap_clusters;
};

struct Image {
  Bytes bytes;
  uint64_t start = 0;
  std::vector<Fragment> fragments;  // where the archive lies
};

Image lay_out(const Bytes& zip, const Case& c, const Archives& a,
              MemoryFragmentSource* source = nullptr) {
  Image im;
  im.bytes = text_of(c.phase + 2 * c.cluster);
  im.start = im.bytes.size();
  std::vector<uint64_t> breaks;
  for (uint64_t k : c.breaks)
    breaks.push_back(k ? k * c.cluster
                       : directory_offset(zip) / c.cluster * c.cluster);
  breaks.push_back(zip.size());
  uint64_t from = 0;
  for (size_t i = 0; i < breaks.size(); ++i) {
    im.fragments.push_back({im.bytes.size(), breaks[i] - from});
    im.bytes = im.bytes + slice(zip, from, breaks[i]);
    from = breaks[i];
    if (i + 1 == breaks.size()) break;
    const uint64_t gap = c.gap_clusters * c.cluster;
    Bytes fill;
    switch (c.fill) {
      case Fill::noise:
        fill = noise(gap, 3 + i);
        break;
      case Fill::zeros:
        fill = Bytes(gap, 0);
        break;
      case Fill::text:
        fill = text_of(gap);
        break;
      case Fill::photo_held:
        fill = a.photo;
        if (source) {
          source->hold(im.bytes.size(), im.bytes.size() + fill.size());
          source->file_begins(im.bytes.size());
        }
        break;
      case Fill::zip_held:
        fill = a.decoy;
        if (source) {
          source->hold(im.bytes.size(), im.bytes.size() + fill.size());
          source->file_begins(im.bytes.size());
        }
        break;
      case Fill::decoy:
        fill = slice(a.decoy, breaks[i], a.decoy.size());
        break;
    }
    const uint64_t n = std::max<uint64_t>(fill.size(), gap);
    fill.resize((n + c.cluster - 1) / c.cluster * c.cluster, 0);
    im.bytes = im.bytes + fill;
  }
  im.bytes.resize((im.bytes.size() / c.cluster + 2) * c.cluster, 0);
  return im;
}

Bytes joined(const Bytes& image, const std::vector<Fragment>& fragments) {
  Bytes out;
  for (const Fragment& f : fragments)
    out = out + slice(image, f.offset, f.offset + f.length);
  return out;
}

class ZipReassemblyOnHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!archives().missing.empty())
      GTEST_SKIP() << "needs " << archives().missing
                   << " (Debian packages zip, imagemagick, python3, "
                      "base-files)";
  }
};

// clang-format off
const Case FRAGMENTED[] = {
    // name, archive, cluster, phase, breaks, fill, gap clusters
    {"gap right after the first cluster", &Archives::zip, 4096, 0, {1}, Fill::noise, 3},
    {"break inside the photo, a held photo between", &Archives::zip, 4096, 0, {5}, Fill::photo_held, 0},
    {"32 KiB clusters, phase 512, zeros between", &Archives::zip, 32768, 512, {1}, Fill::zeros, 2},
    {"three pieces", &Archives::zip, 4096, 0, {3, 9}, Fill::text, 2},
    {"four pieces, 512-byte clusters", &Archives::zip, 512, 0, {20, 90, 115}, Fill::noise, 7},
    {"break inside a local header's extra field", &Archives::zip, 512, 0, {109}, Fill::noise, 5},
    {"directory in the last piece", &Archives::zip, 4096, 0, {0}, Fill::noise, 4},
    {"data descriptors", &Archives::streamed, 4096, 1024, {7}, Fill::text, 5},
    {"a decoy's rest in the nearer clusters", &Archives::zip, 4096, 0, {10}, Fill::decoy, 0},
    // The main pass cut the piece where the archive between begins.
    {"a whole archive between, carved", &Archives::zip, 4096, 0, {10}, Fill::zip_held, 0},
    {"docx by zipfile", &Archives::docx, 4096, 0, {6}, Fill::noise, 2},
    // One long member, the break inside its data.
    {"stored photo, noise between", &Archives::stored_photo, 4096, 0, {130}, Fill::noise, 40},
    {"stored photo, a held photo between", &Archives::stored_photo, 4096, 0, {97}, Fill::photo_held, 0},
    {"stored photo, a held archive between", &Archives::stored_photo, 4096, 0, {201}, Fill::zip_held, 0},
    {"stored photo, 32 KiB clusters, phase 512", &Archives::stored_photo, 32768, 512, {15}, Fill::text, 3},
    {"stored photo, break in its first cluster", &Archives::stored_photo, 4096, 0, {1}, Fill::noise, 5},
    {"deflated text, noise between", &Archives::deflated_text, 4096, 0, {25}, Fill::noise, 30},
    {"deflated text, a held archive between", &Archives::deflated_text, 4096, 0, {33}, Fill::zip_held, 0},
    {"deflated text, zeros between, 512-byte clusters", &Archives::deflated_text, 512, 0, {170}, Fill::zeros, 9},
    {"deflated text, break in its first cluster", &Archives::deflated_text, 4096, 0, {1}, Fill::noise, 5},
    // The long member's header across the break, or the break right at it.
    {"break in a long member's header", &Archives::header_split, 4096, 0, {2}, Fill::noise, 9},
    {"break right before a long member", &Archives::between, 4096, 0, {2}, Fill::noise, 9},
};
// clang-format on

TEST_F(ZipReassemblyOnHost, PutsArchivesBackTogether) {
  const Archives& a = archives();
  for (const Case& c : FRAGMENTED) {
    SCOPED_TRACE(c.name);
    const Bytes& zip = a.*c.archive;
    ASSERT_EQ(zip_verdict(view(zip)), CarveStatus::valid);
    Image im = lay_out(zip, c, a);
    MemoryFragmentSource source(im.bytes, c.cluster, c.phase);
    lay_out(zip, c, a, &source);
    const Fragment& last = im.fragments.back();
    const uint64_t carved = c.fill == Fill::zip_held
                                ? im.fragments.front().length
                                : last.offset + last.length - im.start;
    const Reassembly r = zip_reassemble(im.start, carved, source);
    EXPECT_EQ(r.fragments, im.fragments);
    EXPECT_EQ(joined(im.bytes, r.fragments), zip);
  }
}

TEST_F(ZipReassemblyOnHost, AnswersTheRightPrefixWhenTheRestIsAbsentOrDamaged) {
  const Archives& a = archives();
  const Bytes& zip = a.zip;
  const uint64_t cluster = 4096;
  const uint64_t cut = 8 * cluster;  // inside the photo
  uint64_t right = 0;
  for (uint64_t end : record_ends(zip))
    if (end <= cut) right = end;
  ASSERT_GT(right, 0u);
  const Case c = {"", &Archives::zip, cluster, 0, {8}, Fill::noise, 3};
  const Image whole = lay_out(zip, c, a);
  const uint64_t rest = whole.fragments[1].offset;

  Bytes absent = slice(whole.bytes, 0, rest) + noise(6 * cluster, 9);
  Bytes damaged = whole.bytes;  // 4 KiB of noise in the binary member
  const Bytes block = noise(cluster, 10);
  std::copy(block.begin(), block.end(),
            damaged.begin() + static_cast<ptrdiff_t>(whole.fragments[1].offset +
                                                     whole.fragments[1].length -
                                                     3 * cluster));
  for (const Bytes* image : {&absent, &damaged}) {
    MemoryFragmentSource source(*image, cluster);
    const Reassembly r =
        zip_reassemble(whole.start, image->size() - whole.start, source);
    EXPECT_TRUE(r.fragments.empty());
    EXPECT_EQ(r.right_length, std::optional<uint64_t>(right));
    EXPECT_EQ(slice(*image, whole.start, whole.start + right),
              slice(zip, 0, right));
  }
}

TEST_F(ZipReassemblyOnHost, DoesNotAssembleALongMemberWhoseRestIsDamaged) {
  const Archives& a = archives();
  const Case cases[] = {
      {"stored", &Archives::stored_photo, 4096, 0, {130}, Fill::noise, 40},
      {"deflated", &Archives::deflated_text, 4096, 0, {25}, Fill::noise, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image im = lay_out(a.*c.archive, c, a);
    const Fragment& rest = im.fragments[1];
    const Bytes block = noise(c.cluster, 13);  // a cluster inside the rest
    std::copy(
        block.begin(), block.end(),
        im.bytes.begin() + static_cast<ptrdiff_t>(rest.offset + 4 * c.cluster));
    MemoryFragmentSource source(im.bytes, c.cluster);
    const Reassembly r =
        zip_reassemble(im.start, im.bytes.size() - im.start, source);
    EXPECT_TRUE(r.fragments.empty());
  }
}

// A stored member's zeros across the break and zeros between the pieces:
// every break within the zeros gives the same bytes, and so the member's
// CRC-32. Which one is right cannot be told, so the archive is cut where
// all of them agree.
TEST_F(ZipReassemblyOnHost, CutsAtTheLowestOfBreaksThatGiveTheSameBytes) {
  const Archives& a = archives();
  const Case c = {"", &Archives::zeros, 4096, 0, {12}, Fill::zeros, 2};
  const Image im = lay_out(a.zeros, c, a);
  MemoryFragmentSource source(im.bytes, c.cluster);
  const Reassembly r =
      zip_reassemble(im.start, im.bytes.size() - im.start, source);
  EXPECT_TRUE(r.fragments.empty());
  ASSERT_TRUE(r.right_length);
  EXPECT_GT(*r.right_length, 35u);  // after the member's header
  EXPECT_LE(*r.right_length, 12 * c.cluster);
  EXPECT_EQ(slice(im.bytes, im.start, im.start + *r.right_length),
            slice(a.zeros, 0, *r.right_length));
}

TEST_F(ZipReassemblyOnHost, FindsNoBreakInAnArchiveInPlaceOrUnreadable) {
  const Archives& a = archives();
  const uint64_t cluster = 4096;
  // Damaged in place: its end record places it where it is.
  Bytes in_place = noise(2 * cluster, 11) + a.zip + Bytes(cluster, 0);
  const Bytes block = noise(cluster, 12);
  std::copy(block.begin(), block.end(), in_place.begin() + 2 * cluster + 20000);
  MemoryFragmentSource damaged(in_place, cluster);
  const Reassembly r = zip_reassemble(2 * cluster, a.zip.size(), damaged);
  EXPECT_TRUE(r.fragments.empty());
  EXPECT_FALSE(r.right_length);

  // The rest lies where a read fails.
  const Case c = {"", &Archives::zip, cluster, 0, {4}, Fill::noise, 3};
  const Image im = lay_out(a.zip, c, a);
  MemoryFragmentSource bad(im.bytes, cluster);
  bad.unreadable(im.fragments[1].offset + 100, im.fragments[1].offset + 200);
  const Reassembly u =
      zip_reassemble(im.start, im.bytes.size() - im.start, bad);
  EXPECT_TRUE(u.fragments.empty());
  EXPECT_FALSE(u.right_length);
}

}  // namespace
}  // namespace salvik
