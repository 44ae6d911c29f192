// 7z reassembly: real archives split in two at a cluster boundary, with
// other files' bytes between the pieces, come back whole; an archive whose
// rest is absent, damaged, encrypted or unreadable is never joined to
// foreign bytes, and one whose end header is in place shows no break.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "finders/archive/sevenzip.h"
#include "finders/common/bounded_reader.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

using test::Bytes;
using test::data_file;
using test::MemoryFragmentSource;

Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes text(size_t n) {
  const std::string line = "Minutes of the meeting held on Tuesday. ";
  Bytes out;
  while (out.size() < n) out.insert(out.end(), line.begin(), line.end());
  out.resize(n);
  return out;
}

Bytes part(const Bytes& b, size_t from, size_t n = SIZE_MAX) {
  const size_t end = n == SIZE_MAX ? b.size() : std::min(b.size(), from + n);
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from),
               b.begin() + static_cast<ptrdiff_t>(end));
}

// Rounds `bytes` up to whole clusters with zeros, as a file system's slack.
Bytes padded(Bytes bytes, size_t cluster) {
  bytes.resize((bytes.size() + cluster - 1) / cluster * cluster, 0);
  return bytes;
}

void append(Bytes& to, const Bytes& b) {
  to.insert(to.end(), b.begin(), b.end());
}

struct Layout {
  Bytes image;
  uint64_t start = 0;    // the archive's first byte
  uint64_t first = 0;    // its first piece's length
  uint64_t gap_at = 0;   // where the bytes between the pieces begin
  uint64_t gap_end = 0;  // and end
  uint64_t second = 0;   // where its rest begins
};

// [lead][the archive's first `clusters` clusters][gap][the rest][noise],
// each part on a cluster boundary, the lead's length leaving the phase.
Layout split(const Bytes& archive, size_t cluster, size_t clusters,
             const Bytes& gap, const Bytes& lead = {}) {
  Layout l;
  l.image = lead;
  l.start = l.image.size();
  l.first = cluster * clusters;
  append(l.image, part(archive, 0, l.first));
  l.gap_at = l.image.size();
  append(l.image, padded(gap, cluster));
  l.gap_end = l.second = l.image.size();
  append(l.image, padded(part(archive, l.first), cluster));
  append(l.image, noise(3 * cluster, 99));
  return l;
}

Bytes assembled(const Bytes& image, const std::vector<Fragment>& fragments) {
  Bytes out;
  for (const Fragment& f : fragments)
    append(out, part(image, f.offset, f.length));
  return out;
}

// The gap is another file carved whole: its clusters held, a file begins.
void hold_gap(MemoryFragmentSource& source, const Layout& l) {
  source.file_begins(l.gap_at);
  source.hold(l.gap_at, l.gap_end);
}

void expect_whole(const Layout& l, const Bytes& archive, uint64_t cluster,
                  bool gap_held, uint64_t phase = 0) {
  MemoryFragmentSource source(l.image, cluster, phase);
  source.file_begins(l.start);
  if (gap_held) hold_gap(source, l);
  const Reassembly r = sevenzip_reassemble(l.start, archive.size(), source);
  ASSERT_EQ(r.fragments.size(), 2u);
  EXPECT_EQ(r.fragments[0], (Fragment{l.start, l.first}));
  EXPECT_EQ(r.fragments[1].offset, l.second);
  EXPECT_TRUE(assembled(l.image, r.fragments) == archive);
}

TEST(SevenZipReassembly, PutsRealArchivesBackTogetherAcrossOtherFilesBytes) {
  const Bytes stored = data_file("stored.7z");  // 30 KB, the files as they are
  const Bytes normal = data_file("normal.7z");  // 8 KB, LZMA2, encoded header
  const Bytes ultra = data_file("ultra.7z");
  const struct {
    const char* what;
    const Bytes& archive;
    size_t cluster;
    size_t clusters;  // in the first piece
    Bytes gap;
    bool gap_held;  // carved whole, so held and a file start
  } cases[] = {
      {"another archive between", stored, 4096, 3, normal, true},
      {"noise between", stored, 4096, 5, noise(20000, 1), false},
      {"text between", stored, 4096, 2, text(9000), false},
      {"zeros between", stored, 4096, 4, Bytes(8192, 0), false},
      {"the gap right after the first cluster", stored, 4096, 1, noise(4096, 2),
       true},
      {"the first piece up to the end header's cluster", stored, 4096, 7, ultra,
       true},
      {"LZMA2 and an encoded header", normal, 4096, 1, ultra, true},
      {"LZMA2, 512-byte clusters, text between", normal, 512, 9, text(3000),
       false},
      {"LZMA2, 512-byte clusters, the break late", normal, 512, 15,
       noise(700, 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_whole(split(c.archive, c.cluster, c.clusters, c.gap), c.archive,
                 c.cluster, c.gap_held);
  }
}

TEST(SevenZipReassembly, ClusterPhaseAndAnArchiveLaterInTheSource) {
  const Bytes stored = data_file("stored.7z");
  // A partition's clusters that start 1 KiB into the image.
  const Layout l =
      split(stored, 4096, 3, data_file("normal.7z"), noise(4096 * 3 + 1024, 4));
  expect_whole(l, stored, 4096, true, 1024);
}

// A damaged older copy of the archive's rest, nearer than the real one,
// holds the same end header: its joins fail and the search goes on.
TEST(SevenZipReassembly, PassesOverADamagedCopyOfTheRest) {
  const Bytes stored = data_file("stored.7z");
  Bytes copy = part(stored, 4096 * 3);
  copy[5000] ^= 0x20;  // a member's byte: its CRC no longer holds
  Bytes gap = noise(4096, 5);
  append(gap, padded(copy, 4096));
  expect_whole(split(stored, 4096, 3, gap), stored, 4096, false);
}

TEST(SevenZipReassembly, NeverJoinsARestThatIsNotThere) {
  const Bytes stored = data_file("stored.7z");
  const Bytes normal = data_file("normal.7z");
  const Bytes encrypted = data_file("encrypted.7z");
  Bytes damaged = stored;
  for (size_t i = 0; i < 4096; ++i) damaged[4096 * 5 + i] ^= 0x5A;
  Bytes in_place = stored;
  in_place[12000] ^= 0x01;
  const struct {
    const char* what;
    const Bytes& archive;
    Layout layout;
    bool gap_held;
    std::optional<uint64_t> right_length;
  } cases[] = {
      // Only the first piece: the end header is nowhere.
      {"the rest absent", stored,
       split(part(stored, 0, 4096 * 3), 4096, 3, normal), true, 4096 * 3},
      {"the rest absent, nothing held after it", stored,
       split(part(stored, 0, 4096 * 3), 4096, 3, noise(9000, 6)), false,
       std::nullopt},
      {"the rest damaged", damaged, split(damaged, 4096, 3, normal), true,
       4096 * 3},
      // libarchive cannot tell the members whole without the password.
      {"encrypted", encrypted, split(encrypted, 4096, 1, normal), true, 4096},
      {"contiguous, a byte changed", in_place, split(in_place, 4096, 7, {}),
       false, std::nullopt},
      {"cut by the source's end",
       stored,
       {part(stored, 0, 20000), 0, 20000, 0, 0, 0},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout& l = c.layout;
    MemoryFragmentSource source(l.image, 4096);
    source.file_begins(l.start);
    if (c.gap_held) hold_gap(source, l);
    const Reassembly r = sevenzip_reassemble(l.start, c.archive.size(), source);
    EXPECT_TRUE(r.fragments.empty());
    EXPECT_EQ(r.right_length, c.right_length);
    // What is cut off is the archive's own first bytes.
    if (r.right_length)
      EXPECT_TRUE(part(l.image, l.start, *r.right_length) ==
                  part(c.archive, 0, *r.right_length));
  }
}

TEST(SevenZipReassembly, GivesUpOnAnUnreadableStretch) {
  const Bytes stored = data_file("stored.7z");
  const Layout l = split(stored, 4096, 3, noise(8192, 9));
  const struct {
    const char* what;
    uint64_t begin, end;
  } cases[] = {
      {"the start header", l.start, l.start + 512},
      {"the gap", l.gap_at, l.gap_end},
      {"the rest", l.second + 4096, l.second + 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFragmentSource source(l.image, 4096);
    source.file_begins(l.start);
    source.unreadable(c.begin, c.end);
    const Reassembly r = sevenzip_reassemble(l.start, stored.size(), source);
    EXPECT_TRUE(r.fragments.empty());
    if (r.right_length) EXPECT_LE(*r.right_length, l.first);
  }
}

// Archives of many clusters made here by 7z: incompressible data and text,
// with a plain and with an encoded end header, stored, and one folder per
// file.
TEST(SevenZipReassemblyOnHost, PutsLargeArchivesBackTogether) {
  if (test::find_program("7z").empty())
    GTEST_SKIP() << "needs 7z (Debian package p7zip-full)";
  test::ScratchDir dir;
  const std::string folder = (dir / "x").parent_path().string();
  {
    std::ofstream(dir / "random.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(noise(150000, 7).data()), 150000);
    const Bytes t = text(60000);
    std::ofstream(dir / "notes.txt", std::ios::binary)
        .write(reinterpret_cast<const char*>(t.data()),
               static_cast<std::streamsize>(t.size()));
  }
  auto make = [&](const char* name, const char* options) {
    const std::string command = std::string("cd '") + folder +
                                "' && 7z a -bd -bso0 -bsp0 " + options + " " +
                                name + " random.bin notes.txt";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  const struct {
    const char* name;
    const char* options;
  } archives[] = {
      {"plain.7z", "-mhc=off"},
      {"encoded.7z", ""},
      {"stored.7z", "-mx0"},
      {"folders.7z", "-ms=off"},
  };
  const Bytes other = data_file("normal.7z");
  for (const auto& a : archives) {
    const Bytes archive = make(a.name, a.options);
    ASSERT_GT(archive.size(), 150000u);
    // The cluster the end header begins in; the first piece ends before.
    const uint64_t header_at = 32 + *le64(test::view(archive), 12);
    for (uint64_t cluster : {4096u, 32768u}) {
      const size_t clusters = header_at / cluster;
      for (size_t first : {size_t{1}, clusters / 2, clusters}) {
        SCOPED_TRACE(std::string(a.name) + ", " + std::to_string(cluster) +
                     "-byte clusters, first piece of " + std::to_string(first));
        expect_whole(split(archive, cluster, first, other), archive, cluster,
                     true);
        expect_whole(split(archive, cluster, first, noise(3 * cluster, 8)),
                     archive, cluster, false, 0);
      }
    }
  }
}

}  // namespace
}  // namespace salvik
