#include "finders/zip/zip_check.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace salvik {

static void PrintTo(ZipFault f, std::ostream* os) {
  static const char* const NAMES[] = {
      "none",        "not_an_archive", "no_members", "encrypted",
      "unsupported", "unreadable",     "bad_data",   "crc_mismatch"};
  *os << NAMES[static_cast<int>(f)];
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Member {
  std::string name;
  std::string content;
  int32_t method = ZIP_CM_DEFLATE;
  uint16_t encryption = ZIP_EM_NONE;
};

// Writes an archive with libzip into memory, as an office suite writes a
// document: several members, deflated and stored.
Bytes make_with_libzip(const std::vector<Member>& members) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);  // survives zip_close, which writes into it
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const Member& m : members) {
    zip_source_t* src =
        zip_source_buffer(za, m.content.data(), m.content.size(), 0);
    const zip_int64_t i = zip_file_add(za, m.name.c_str(), src, 0);
    EXPECT_GE(i, 0) << m.name;
    EXPECT_EQ(zip_set_file_compression(za, i, m.method, 0), 0);
    if (m.encryption != ZIP_EM_NONE) {
      EXPECT_EQ(zip_file_set_encryption(za, i, m.encryption, "secret"), 0);
    }
  }
  EXPECT_EQ(zip_close(za), 0);
  Bytes bytes;
  EXPECT_EQ(zip_source_open(out), 0);
  uint8_t chunk[4096];
  for (zip_int64_t n; (n = zip_source_read(out, chunk, sizeof chunk)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

std::string text_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

std::string noise(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// Like a .docx: XML parts deflated, a picture stored, a folder entry.
std::vector<Member> docx_like() {
  return {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types>" + text_lines(40) + "</Types>"},
      {"_rels/.rels", "<Relationships>" + text_lines(10) + "</Relationships>"},
      {"word/", ""},
      {"word/document.xml",
       "<w:document>" + text_lines(2000) + "</w:document>"},
      {"word/media/image1.png", noise(3000), ZIP_CM_STORE},
      {"docProps/core.xml", "", ZIP_CM_STORE},
  };
}

uint64_t le(const Bytes& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width; i-- > 0;) v = (v << 8) | b.at(at + i);
  return v;
}

void put_le(Bytes& b, size_t at, int width, uint64_t v) {
  for (int i = 0; i < width; ++i, v >>= 8) b.at(at + i) = uint8_t(v);
}

// Where each member's records and data lie, read from the central directory.
struct Layout {
  size_t central;  // its central directory record
  size_t local;    // its local header
  size_t data;     // first byte of its stored or compressed data
  size_t data_size;
};

std::vector<Layout> layout(const Bytes& b) {
  size_t eocd = b.size() - 22;
  while (le(b, eocd, 4) != 0x06054b50) --eocd;
  std::vector<Layout> out;
  size_t at = le(b, eocd + 16, 4);
  for (uint64_t k = le(b, eocd + 10, 2); k > 0; --k) {
    Layout m;
    m.central = at;
    m.local = le(b, at + 42, 4);
    m.data_size = le(b, at + 20, 4);
    m.data = m.local + 30 + le(b, m.local + 26, 2) + le(b, m.local + 28, 2);
    out.push_back(m);
    at += 46 + le(b, at + 28, 2) + le(b, at + 30, 2) + le(b, at + 32, 2);
  }
  return out;
}

// Every answer is compared with that of libzip reading each member through
// its own decompression, which the faster reads of check_zip must keep.
ZipFault check(const Bytes& b) {
  const ZipFault f = check_zip(ByteView(b));
  EXPECT_EQ(f, check_zip_through_libzip(ByteView(b)));
  return f;
}

// Gives member `k`'s data `delta` more bytes at its end (0xAA), or takes
// -delta away, and moves what lies behind to match: the compressed size in
// its two records, the later local headers' offsets and the directory's.
Bytes with_data_resized(const Bytes& b, size_t k, long delta) {
  const std::vector<Layout> at = layout(b);
  const size_t end = at[k].data + at[k].data_size;
  Bytes out(b.begin(), b.begin() + (delta < 0 ? end + delta : end));
  if (delta > 0) out.insert(out.end(), size_t(delta), 0xAA);
  out.insert(out.end(), b.begin() + end, b.end());
  const size_t moved = at[k].central + delta;  // the central records moved
  put_le(out, at[k].local + 18, 4, at[k].data_size + delta);
  put_le(out, moved + 20, 4, at[k].data_size + delta);
  for (size_t j = k + 1; j < at.size(); ++j)
    put_le(out, at[j].central + delta + 42, 4, at[j].local + delta);
  put_le(out, out.size() - 6, 4, le(out, out.size() - 6, 4) + delta);
  return out;
}

// check_zip reads stored and deflated members its own way; libzip's answers
// stand for every damage, whichever record or data byte it hits.
void expect_libzips_answers_when_damaged(const Bytes& good, size_t stride) {
  for (size_t i = 0; i < good.size(); i += stride) {
    for (uint8_t flip : {0xFF, 0x01}) {
      Bytes bad = good;
      bad[i] ^= flip;
      SCOPED_TRACE("byte " + std::to_string(i) + " ^ " + std::to_string(flip));
      check(bad);
    }
  }
  for (size_t n = 0; n < good.size(); n += stride) {
    SCOPED_TRACE("cut to " + std::to_string(n));
    check(Bytes(good.begin(), good.begin() + n));
  }
}

class TempDir {
 public:
  TempDir() {
    // A name of its own under the system's temporary folder, which
    // create_directory refuses when another test holds it.
    do {
      path_ = fs::temp_directory_path() /
              ("salvik_zip_" + std::to_string(std::random_device{}()));
    } while (!fs::create_directory(path_));
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

using test::find_program;
constexpr const char* NEEDS_ZIP = "needs zip (Debian package zip)";

// Runs the zip command in `dir`; answers the archive it wrote.
Bytes run_zip(const fs::path& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir.string() + "' && zip -q " + args;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return read_file(dir / "out.zip");
}

void write_sample_tree(const fs::path& dir) {
  write_file(dir / "notes.txt", text_lines(3000));
  write_file(dir / "photo.raw", noise(5000));
  write_file(dir / "docs/readme.md", "# Title\n" + text_lines(50));
  write_file(dir / "docs/empty.txt", "");
}

TEST(ZipCheck, PassesArchivesWrittenByLibzip) {
  const Bytes docx = make_with_libzip(docx_like());
  ASSERT_EQ(layout(docx).size(), 6u);
  EXPECT_EQ(check(docx), ZipFault::none);
  EXPECT_EQ(check(make_with_libzip({{"a.bin", noise(70000), ZIP_CM_BZIP2}})),
            ZipFault::none);
}

TEST(ZipCheckOnHost, PassesArchivesWrittenByTheZipCommand) {
  if (find_program("zip").empty()) GTEST_SKIP() << NEEDS_ZIP;
  struct Case {
    const char* name;
    const char* args;
  } cases[] = {
      {"deflated tree", "-r out.zip notes.txt photo.raw docs"},
      {"stored", "-0 -r out.zip notes.txt photo.raw docs"},
      {"bzip2", "-Z bzip2 out.zip notes.txt"},
      {"zip64 records", "-fz out.zip notes.txt photo.raw"},
      // Read from a pipe, zip cannot seek back: sizes and CRC follow the
      // data in a data descriptor.
      {"streamed", "out.zip - < notes.txt"},
      {"with a comment", "-z out.zip notes.txt < docs/readme.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_sample_tree(dir.path());
    EXPECT_EQ(check(run_zip(dir.path(), c.args)), ZipFault::none);
  }
}

// Archives of python's zipfile: data descriptors when it writes to a pipe,
// zip64 records when told to.
const char* const PYTHON_ZIPS = R"(
import io, sys, zipfile
mode, out = sys.argv[1], sys.argv[2]
notes = "".join("line %d\n" % i for i in range(3000)).encode()
noise = bytes((i * 7919 + (i >> 3)) & 255 for i in range(5000))
method = zipfile.ZIP_STORED if mode == "stored" else zipfile.ZIP_DEFLATED
class Pipe(io.RawIOBase):  # no tell, no seek: as sys.stdout
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(out, "wb") as f:
    target = Pipe(f) if mode == "streamed" else f
    with zipfile.ZipFile(target, "w", method) as z:
        z.writestr("notes.txt", notes)
        z.writestr("noise.bin", noise, zipfile.ZIP_STORED)
        with z.open("big.txt", "w", force_zip64=(mode == "zip64")) as m:
            m.write(notes * 3)
        z.writestr("empty.txt", b"")
)";

// Archives written by python's zipfile and by 7-Zip, checked whole, then
// damaged a byte at a time and cut short, where libzip's answers stand.
TEST(ZipCheckOnHost, ArchivesOfOtherToolsKeepLibzipsAnswers) {
  const bool python = !find_program("python3").empty();
  const bool sevenzip = !find_program("7z").empty();
  if (!python && !sevenzip)
    GTEST_SKIP() << "needs python3 or 7z (Debian package p7zip-full)";
  TempDir dir;
  write_sample_tree(dir.path());
  write_file(dir.path() / "make.py", PYTHON_ZIPS);
  struct Case {
    const char* name;
    bool runs;
    std::string command;
    ZipFault want;
  } cases[] = {
      {"python deflated", python, "python3 make.py deflated out.zip",
       ZipFault::none},
      {"python stored", python, "python3 make.py stored out.zip",
       ZipFault::none},
      {"python streamed, data descriptors", python,
       "python3 make.py streamed out.zip", ZipFault::none},
      {"python zip64", python, "python3 make.py zip64 out.zip", ZipFault::none},
      {"7z deflate", sevenzip,
       "7z a -tzip -mm=Deflate out.zip notes.txt photo.raw docs",
       ZipFault::none},
      {"7z stored", sevenzip, "7z a -tzip -mm=Copy out.zip notes.txt docs",
       ZipFault::none},
      {"7z deflate64, which libzip lacks", sevenzip,
       "7z a -tzip -mm=Deflate64 out.zip notes.txt", ZipFault::unsupported},
  };
  for (const Case& c : cases) {
    if (!c.runs) continue;
    SCOPED_TRACE(c.name);
    fs::remove(dir.path() / "out.zip");
    const std::string cmd =
        "cd '" + dir.path().string() + "' && " + c.command + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const Bytes good = read_file(dir.path() / "out.zip");
    EXPECT_EQ(check(good), c.want);
    // Some 500 places spread over the archive, records and data.
    expect_libzips_answers_when_damaged(good, good.size() / 500 | 1);
  }
}

TEST(ZipCheckOnHost, PassesJarsShippedByDebianPackages) {
  const fs::path java = "/usr/share/java";
  std::vector<fs::path> jars;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(java, ec))
    if (e.path().extension() == ".jar" && !e.is_symlink()) jars.push_back(e);
  if (jars.empty()) GTEST_SKIP() << "no jar under " << java;
  for (const fs::path& jar : jars) {
    SCOPED_TRACE(jar.string());
    EXPECT_EQ(check(read_file(jar)), ZipFault::none);
  }
}

// Every byte of a member's data is covered: a changed byte either breaks
// the deflate stream or changes what it decodes to, which the CRC-32 sees.
// The damaged member is the last one, so every member must have been read.
TEST(ZipCheck, FindsAnyChangedByteOfAMembersData) {
  for (int32_t method : {ZIP_CM_DEFLATE, ZIP_CM_STORE}) {
    SCOPED_TRACE(method);
    std::vector<Member> members = docx_like();
    members.push_back({"word/styles.xml", text_lines(300), method});
    const Bytes good = make_with_libzip(members);
    ASSERT_EQ(check(good), ZipFault::none);
    const Layout last = layout(good).back();
    ASSERT_GT(last.data_size, 0u);
    for (size_t i = last.data; i < last.data + last.data_size; ++i) {
      Bytes bad = good;
      bad[i] ^= 0xFF;
      const ZipFault f = check(bad);
      EXPECT_TRUE(f == ZipFault::crc_mismatch || f == ZipFault::bad_data)
          << "byte " << i << " gave " << static_cast<int>(f);
    }
  }
}

TEST(ZipCheck, NoShortenedArchiveIsWhole) {
  const Bytes good = make_with_libzip(
      {{"a.txt", text_lines(20)}, {"b.txt", "b", ZIP_CM_STORE}});
  for (size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + n);
    EXPECT_NE(check(cut), ZipFault::none) << n << " bytes";
  }
}

TEST(ZipCheck, FaultsOfDamagedRecords) {
  const Bytes good = make_with_libzip(
      {{"a.txt", text_lines(200)}, {"b.txt", text_lines(5), ZIP_CM_STORE}});
  ASSERT_EQ(check(good), ZipFault::none);
  const std::vector<Layout> at = layout(good);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    ZipFault want;
  } cases[] = {
      {"a stored member's CRC-32 wrong in both its records",
       [&](Bytes& b) {
         const uint64_t crc = le(b, at[1].local + 14, 4) ^ 1;
         put_le(b, at[1].local + 14, 4, crc);
         put_le(b, at[1].central + 16, 4, crc);
       },
       ZipFault::crc_mismatch},
      {"the end record's last byte missing", [](Bytes& b) { b.pop_back(); },
       ZipFault::not_an_archive},
      {"no end record", [](Bytes& b) { b.resize(b.size() - 22); },
       ZipFault::not_an_archive},
      {"bytes behind the end record",
       [](Bytes& b) {
         b.insert(b.end(), {'x', 'y'});
       },
       ZipFault::not_an_archive},
      {"the directory's offset pointing elsewhere",
       [](Bytes& b) { put_le(b, b.size() - 6, 4, le(b, b.size() - 6, 4) + 1); },
       ZipFault::not_an_archive},
      {"local header's name disagrees with the directory's",
       [&](Bytes& b) { b[at[1].local + 30] = 'c'; }, ZipFault::not_an_archive},
      {"local header signature damaged",
       [&](Bytes& b) { b[at[1].local + 2] = 0x07; }, ZipFault::not_an_archive},
      {"unknown compression method in both records",
       [&](Bytes& b) {
         put_le(b, at[0].local + 8, 2, 77);
         put_le(b, at[0].central + 10, 2, 77);
       },
       ZipFault::unsupported},
      {"LZMA in both records, deflate data",
       [&](Bytes& b) {
         put_le(b, at[0].local + 8, 2, ZIP_CM_LZMA);
         put_le(b, at[0].central + 10, 2, ZIP_CM_LZMA);
       },
       zip_compression_method_supported(ZIP_CM_LZMA, 0)
           ? ZipFault::bad_data
           : ZipFault::unsupported},
      {"encryption flag set in both records",
       [&](Bytes& b) {
         b[at[1].local + 6] |= 1;
         b[at[1].central + 8] |= 1;
       },
       ZipFault::encrypted},
      {"a deflate block of the reserved type",
       [&](Bytes& b) { b[at[0].data] = 0x07; }, ZipFault::bad_data},
      {"a deflated member's CRC-32 wrong in both its records",
       [&](Bytes& b) {
         const uint64_t crc = le(b, at[0].local + 14, 4) ^ 0x80000000;
         put_le(b, at[0].local + 14, 4, crc);
         put_le(b, at[0].central + 16, 4, crc);
       },
       ZipFault::crc_mismatch},
      // libzip stops reading at the stream's end and never looks at what
      // follows inside the stated compressed size; the fast read keeps that.
      {"bytes behind the deflate stream inside its compressed size",
       [](Bytes& b) { b = with_data_resized(b, 0, 5); }, ZipFault::none},
      // Nor does it ask that the stream end: once the output is whole, a
      // stream cut inside its last code passes, and one cut earlier gives
      // too few bytes.
      {"the deflate stream's last byte outside its compressed size",
       [](Bytes& b) { b = with_data_resized(b, 0, -1); }, ZipFault::none},
      {"the deflate stream's last 8 bytes outside its compressed size",
       [](Bytes& b) { b = with_data_resized(b, 0, -8); },
       ZipFault::crc_mismatch},
      {"a stored member's data a byte longer than its size",
       [](Bytes& b) { b = with_data_resized(b, 1, 1); },
       ZipFault::crc_mismatch},
      {"a deflated member's size a byte more in both records",
       [&](Bytes& b) {
         put_le(b, at[0].local + 22, 4, le(b, at[0].local + 22, 4) + 1);
         put_le(b, at[0].central + 24, 4, le(b, at[0].central + 24, 4) + 1);
       },
       ZipFault::bad_data},
      {"a deflated member's size a byte less in both records",
       [&](Bytes& b) {
         put_le(b, at[0].local + 22, 4, le(b, at[0].local + 22, 4) - 1);
         put_le(b, at[0].central + 24, 4, le(b, at[0].central + 24, 4) - 1);
       },
       ZipFault::bad_data},
      {"a stored member's size a byte less in both records",
       [&](Bytes& b) {
         put_le(b, at[1].local + 22, 4, le(b, at[1].local + 22, 4) - 1);
         put_le(b, at[1].central + 24, 4, le(b, at[1].central + 24, 4) - 1);
       },
       ZipFault::bad_data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.damage(bad);
    EXPECT_EQ(check(bad), c.want);
  }
}

TEST(ZipCheck, KeepsLibzipsAnswersForAnyDamagedByte) {
  std::vector<Member> members = {
      {"a.txt", text_lines(300)},
      {"b.bin", noise(700), ZIP_CM_STORE},
      {"c.txt", "c"},
      {"d/", ""},
      {"e.bin", noise(200), ZIP_CM_BZIP2},
  };
  expect_libzips_answers_when_damaged(make_with_libzip(members), 1);
}

// Past 4 MiB a deflated member is inflated in steps, not whole.
TEST(ZipCheck, InflatesALargeMemberInSteps) {
  const std::string big = text_lines(1'800'000);  // some 22 MiB
  ASSERT_GT(big.size(), 4u << 20);
  const Bytes good = make_with_libzip(
      {{"big.txt", big}, {"after.txt", text_lines(10), ZIP_CM_STORE}});
  EXPECT_EQ(check(good), ZipFault::none);
  const Layout m = layout(good)[0];
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    ZipFault want;
  } cases[] = {
      {"a byte changed in the middle of its data",
       [&](Bytes& b) { b[m.data + m.data_size / 2] ^= 0x10; },
       ZipFault::bad_data},
      {"its CRC-32 wrong in both records",
       [&](Bytes& b) {
         const uint64_t crc = le(b, m.local + 14, 4) ^ 1;
         put_le(b, m.local + 14, 4, crc);
         put_le(b, m.central + 16, 4, crc);
       },
       ZipFault::crc_mismatch},
      {"bytes behind its stream",
       [](Bytes& b) { b = with_data_resized(b, 0, 3); }, ZipFault::none},
      {"its stream's last 100 bytes outside",
       [](Bytes& b) { b = with_data_resized(b, 0, -100); },
       ZipFault::crc_mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.damage(bad);
    const ZipFault f = check(bad);
    if (c.want == ZipFault::none)
      EXPECT_EQ(f, ZipFault::none);
    else
      EXPECT_NE(f, ZipFault::none);
  }
}

// One deflated member, `stream`, stated to give `size` bytes of CRC-32 `crc`.
Bytes deflated_member(const Bytes& stream, uint32_t size, uint32_t crc) {
  Bytes b(30, 0);  // local header
  put_le(b, 0, 4, 0x04034b50);
  put_le(b, 4, 2, 20);  // version needed
  put_le(b, 8, 2, ZIP_CM_DEFLATE);
  put_le(b, 14, 4, crc);
  put_le(b, 18, 4, stream.size());
  put_le(b, 22, 4, size);
  put_le(b, 26, 2, 1);  // name length
  b.push_back('a');
  b.insert(b.end(), stream.begin(), stream.end());
  const size_t central = b.size();
  b.resize(central + 46, 0);
  put_le(b, central, 4, 0x02014b50);
  // From the version needed to the extra field's length, as the local one.
  for (size_t i = 4; i < 30; ++i) b[central + 2 + i] = b[i];
  put_le(b, central + 4, 2, 20);  // version made by
  b.push_back('a');
  const size_t eocd = b.size();
  b.resize(eocd + 22, 0);
  put_le(b, eocd, 4, 0x06054b50);
  put_le(b, eocd + 8, 2, 1);
  put_le(b, eocd + 10, 2, 1);
  put_le(b, eocd + 12, 4, eocd - central);
  put_le(b, eocd + 16, 4, central);
  return b;
}

// libdeflate takes two constructions that zlib refuses and no encoder
// writes: length codes 286 and 287 (as length 258), and a dynamic block
// declaring more than 286 length or 30 distance codes. A stream using one
// passes check_zip when it also gives the stated size and CRC-32, where
// libzip answers bad_data. These are the known cases where the two differ.
TEST(ZipCheck, StreamsOnlyZlibRefuses) {
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t size, crc;
    ZipFault libdeflate_gives, libzip_gives;
  } cases[] = {
      {"fixed block: 'A', length 258 (code 285) at distance 1",
       {0x73, 0x1c, 0x05, 0x00},
       259,
       0x4fe4aebf,
       ZipFault::none,
       ZipFault::none},
      {"fixed block: 'A', code 286 at distance 1",
       {0x73, 0x1c, 0x03, 0x00},
       259,
       0x4fe4aebf,
       ZipFault::none,
       ZipFault::bad_data},
      {"dynamic block of 288 length codes: 'A'",
       {0xfd, 0xc0, 0x81, 0x08, 0x00, 0x00, 0x00, 0x00, 0x20, 0xb6, 0xfd, 0xa5,
        0x56, 0x11},
       1,
       0xd3d99e8b,
       ZipFault::none,
       ZipFault::bad_data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes zip = deflated_member(c.stream, c.size, c.crc);
    EXPECT_EQ(check_zip(ByteView(zip)), c.libdeflate_gives);
    EXPECT_EQ(check_zip_through_libzip(ByteView(zip)), c.libzip_gives);
  }
}

TEST(ZipCheck, EncryptedMembersFailWithoutAPassword) {
  std::vector<Member> members = docx_like();  // member 3 deflated
  for (uint16_t method : {ZIP_EM_AES_256, ZIP_EM_TRAD_PKWARE}) {
    SCOPED_TRACE(method);
    if (!zip_encryption_method_supported(method, 1)) continue;
    members[3].encryption = method;
    EXPECT_EQ(check(make_with_libzip(members)), ZipFault::encrypted);
  }
}

TEST(ZipCheckOnHost, MembersEncryptedByTheZipCommandFailWithoutAPassword) {
  if (find_program("zip").empty()) GTEST_SKIP() << NEEDS_ZIP;
  TempDir dir;
  write_sample_tree(dir.path());
  EXPECT_EQ(check(run_zip(dir.path(), "-P secret -r out.zip notes.txt docs")),
            ZipFault::encrypted);
}

// An empty archive is nothing but its end record; a piece that holds
// anything before a record listing no member is not that archive.
TEST(ZipCheck, AnEmptyDirectoryPassesOnlyAsAWholeEmptyArchive) {
  Bytes empty = {
      'P', 'K', 5, 6,  // end of central directory
      0,   0,   0, 0,  // disk numbers
      0,   0,   0, 0,  // members on this disk, members in all
      0,   0,   0, 0,  // directory size
      0,   0,   0, 0,  // directory offset
      0,   0,          // comment length
  };
  EXPECT_EQ(check(empty), ZipFault::none);

  Bytes commented = empty;
  commented[20] = 3;
  commented.insert(commented.end(), {'a', 'b', 'c'});
  EXPECT_EQ(check(commented), ZipFault::none);

  // A member's local header and data, then an end record whose (empty)
  // directory sits right before it, so libzip finds it consistent.
  const Bytes one = make_with_libzip({{"a.txt", "hello", ZIP_CM_STORE}});
  const Layout m = layout(one)[0];
  Bytes orphan(one.begin(), one.begin() + m.data + m.data_size);
  Bytes record = empty;
  put_le(record, 16, 4, orphan.size());
  orphan.insert(orphan.end(), record.begin(), record.end());
  EXPECT_EQ(check(orphan), ZipFault::no_members);
}

}  // namespace
}  // namespace salvik
