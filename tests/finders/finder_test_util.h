// Helpers shared by the tests of the kinds (tests/finders/ and its family
// folders): byte builders for tiny files of each kind, the real files under
// data/ and tests/engine/data, the check that runs a case at offset 0 and
// again behind an odd prefix, damaged copies for the checks, the archive
// builders, the contract rounds, images laid out in clusters and a fragment
// source over memory for the reassembly tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "finders/common/bytes.h"
#include "finders/common/carve_status.h"
#include "finders/common/crc32.h"
#include "finders/common/finder_result.h"
#include "finders/common/reassembly.h"
#include "finders/kinds.h"
#include "tests/test_util.h"

// Helpers shared by the finder tests: byte builders for tiny files of each
// kind, the real files under data/, and the check that runs a case at
// offset 0 and again behind an odd prefix.

namespace salvik {

inline void PrintTo(const FinderResult& r, std::ostream* os) {
  switch (r.outcome) {
    case FinderOutcome::need_more:
      *os << "need_more(real_start=" << r.real_start << ")";
      return;
    case FinderOutcome::not_a_file:
      *os << "not_a_file";
      return;
    case FinderOutcome::located:
      *os << "located(" << r.real_start << ", " << r.end_idx;
      if (!r.ext_used.empty()) *os << ", \"" << r.ext_used << "\"";
      *os << ")";
      return;
  }
}

namespace test {

using Bytes = std::vector<uint8_t>;

inline ByteView view(const Bytes& b) { return {b.data(), b.size()}; }

inline Bytes bytes(std::initializer_list<uint8_t> list) { return Bytes(list); }

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes filled(uint64_t n, uint8_t value = 0) { return Bytes(n, value); }

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/// Writes `value` over `width` bytes at `pos`, growing `b` when needed.
inline void put_le(Bytes& b, uint64_t pos, uint64_t value, unsigned width) {
  if (b.size() < pos + width) b.resize(pos + width);
  for (unsigned i = 0; i < width; ++i) b[pos + i] = uint8_t(value >> (8 * i));
}

inline void put_be(Bytes& b, uint64_t pos, uint64_t value, unsigned width) {
  if (b.size() < pos + width) b.resize(pos + width);
  for (unsigned i = 0; i < width; ++i)
    b[pos + width - 1 - i] = uint8_t(value >> (8 * i));
}

inline Bytes truncated(Bytes b, uint64_t length) {
  b.resize(std::min<uint64_t>(length, b.size()));
  return b;
}

/// A real file from tests/finders/data, found beside this header so that
/// the tests run from any build folder.
inline Bytes data_file(std::string_view name) {
  const std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / "data" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

/// Every located case runs a second time behind this many bytes; odd, as
/// no format aligns to it.
inline constexpr uint64_t PREFIX = 65;

/// `r` as it reads for the same bytes PREFIX positions further on.
inline FinderResult moved(FinderResult r, uint64_t by) {
  if (r.outcome != FinderOutcome::not_a_file) r.real_start += by;
  if (r.outcome == FinderOutcome::located) r.end_idx += by;
  return r;
}

/// One row of a finder's table. `movable` is false for the few cases whose
/// answer depends on the match's distance from the buffer's start.
struct FinderCase {
  std::string name;
  Bytes buf;
  uint64_t idx;
  FinderResult expected;
  bool movable = true;
};

/// Runs `c` at offset 0 and, when movable, again behind PREFIX bytes.
inline void expect_case(Finder finder, const FinderCase& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(finder(view(c.buf), c.idx), c.expected);
  if (!c.movable) return;
  const Bytes behind = filled(PREFIX, 0xA5) + c.buf;
  EXPECT_EQ(finder(view(behind), c.idx + PREFIX), moved(c.expected, PREFIX))
      << "behind a " << PREFIX << "-byte prefix";
}

inline void expect_cases(Finder finder, const std::vector<FinderCase>& cases) {
  for (const FinderCase& c : cases) expect_case(finder, c);
}

// ---- Tiny files built in code ------------------------------------------

/// A BMP file header and the first field of its DIB header, padded with
/// zeros to `length` bytes (the stated size unless told otherwise).
inline Bytes bmp_file(uint64_t file_size, uint64_t dib_size = 40,
                      uint64_t pixel_offset = 54, uint64_t length = 0) {
  Bytes b = text("BM");
  put_le(b, 2, file_size, 4);      // bfSize
  put_le(b, 6, 0, 4);              // bfReserved1, bfReserved2
  put_le(b, 10, pixel_offset, 4);  // bfOffBits
  put_le(b, 14, dib_size, 4);      // biSize
  b.resize(length ? length : std::max<uint64_t>(file_size, b.size()));
  return b;
}

/// "GIF89a" and a logical screen descriptor of 1x1 pixels with the packed
/// field `packed`, followed by a colour table of the size it announces,
/// filled with `table_byte`.
inline Bytes gif_start(uint8_t packed, uint8_t table_byte = 0x3B) {
  Bytes b = text("GIF89a") + bytes({1, 0, 1, 0, packed, 0, 0});
  if (packed & 0x80)
    b.resize(b.size() + (3u << ((packed & 7) + 1)), table_byte);
  return b;
}

/// `data` cut into sub-blocks of at most 255 bytes, and the terminator.
inline Bytes sub_blocks(const Bytes& data) {
  Bytes b;
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    b.push_back(uint8_t(n));
    b.insert(b.end(), data.begin() + at, data.begin() + at + n);
  }
  b.push_back(0);
  return b;
}

/// An extension block: 21, its label and its data as sub-blocks.
inline Bytes gif_extension(uint8_t label, const Bytes& data) {
  return bytes({0x21, label}) + sub_blocks(data);
}

/// An image: descriptor with `packed`, its local colour table (filled with
/// 3B), the LZW minimum code size and `data` as sub-blocks.
inline Bytes gif_image(uint8_t packed, const Bytes& data) {
  Bytes b = bytes({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, packed});
  if (packed & 0x80) b.resize(b.size() + (3u << ((packed & 7) + 1)), 0x3B);
  b.push_back(2);  // LZW minimum code size
  return b + sub_blocks(data);
}

inline constexpr uint64_t ISO_SYSTEM_AREA = 32768;

/// An ISO 9660 image start: the system area and a primary volume
/// descriptor declaring `blocks` blocks of `block_size` bytes, both fields
/// written both-endian. `length` bytes in all (at least the descriptor).
inline Bytes iso_image(uint64_t blocks, uint64_t block_size,
                       uint64_t length = 0) {
  Bytes b = filled(ISO_SYSTEM_AREA);
  b = b + bytes({0x01, 'C', 'D', '0', '0', '1', 0x01});
  const uint64_t pvd = ISO_SYSTEM_AREA;
  put_le(b, pvd + 80, blocks, 4);       // volume space size, LE half
  put_be(b, pvd + 84, blocks, 4);       // and BE half
  put_le(b, pvd + 128, block_size, 2);  // logical block size, LE half
  put_be(b, pvd + 130, block_size, 2);  // and BE half
  b.resize(std::max<uint64_t>(length, pvd + 2048));
  return b;
}

struct PeSection {
  uint32_t raw_pointer;  // PointerToRawData, from the match
  uint32_t raw_size;     // SizeOfRawData
};

/// "MZ" with e_lfanew, the PE signature and COFF header, an optional header
/// of `optional_size` zero bytes and the section table. Padded with zeros to
/// the furthest end, or to `length` when given.
inline Bytes pe_file(uint32_t e_lfanew, const std::vector<PeSection>& sections,
                     uint16_t optional_size = 240, uint64_t length = 0) {
  Bytes b = text("MZ");
  put_le(b, 60, e_lfanew, 4);
  const uint64_t pe = e_lfanew;
  b.resize(std::max<uint64_t>(b.size(), pe));
  put_le(b, pe, 0x00004550, 4);  // "PE\0\0"
  put_le(b, pe + 4, 0x8664, 2);  // Machine: x86-64
  put_le(b, pe + 6, sections.size(), 2);
  put_le(b, pe + 20, optional_size, 2);
  uint64_t entry = pe + 24 + optional_size;
  uint64_t end = entry + 40 * sections.size();
  b.resize(end);
  for (const PeSection& s : sections) {
    put_le(b, entry + 16, s.raw_size, 4);
    put_le(b, entry + 20, s.raw_pointer, 4);
    end = std::max<uint64_t>(end, uint64_t(s.raw_pointer) + s.raw_size);
    entry += 40;
  }
  b.resize(length ? length : end);
  return b;
}

/// A box of `size` bytes in all, header included, with a zero payload.
inline Bytes box(std::string_view type, uint32_t size) {
  Bytes b;
  put_be(b, 0, size, 4);
  b = b + text(type);
  b.resize(std::max<uint64_t>(size, 8));
  return b;
}

/// A box header with the size field 1 and the 64-bit size `size`, padded
/// with zeros to `length` bytes.
inline Bytes large_box(std::string_view type, uint64_t size, uint64_t length) {
  Bytes b;
  put_be(b, 0, 1, 4);
  b = b + text(type);
  put_be(b, 8, size, 8);
  b.resize(length);
  return b;
}

/// A file-type box: major brand, minor version 0x200, `compatible` brands.
inline Bytes ftyp_box(std::string_view major_brand,
                      std::vector<std::string_view> compatible = {"isom"}) {
  Bytes b;
  put_be(b, 0, 16 + 4 * compatible.size(), 4);
  b = b + text("ftyp") + text(major_brand);
  put_be(b, 12, 0x200, 4);
  for (std::string_view brand : compatible) b = b + text(brand);
  return b;
}

/// An ID3v2.3 tag header stating `size` bytes of tag, the tag's zero bytes,
/// and with flag 10 the 10-byte footer.
inline Bytes id3_tag(uint32_t size, uint8_t flags = 0) {
  Bytes b = text("ID3") + bytes({3, 0, flags});
  for (int shift = 21; shift >= 0; shift -= 7)
    b.push_back((size >> shift) & 0x7F);
  b.resize(b.size() + size);
  if (flags & 0x10) b = b + text("3DI") + bytes({3, 0, flags, 0, 0, 0, 0});
  return b;
}

/// `count` frames with the header `header`, each `frame_len` bytes.
inline Bytes mp3_frames(Bytes header, uint64_t frame_len, uint64_t count) {
  header.resize(frame_len);
  Bytes b;
  b.reserve(frame_len * count);
  for (uint64_t i = 0; i < count; ++i)
    b.insert(b.end(), header.begin(), header.end());
  return b;
}

}  // namespace test
}  // namespace salvik

// Helpers of the kinds' check tests: verdicts by name, and the damaged
// copies of a real file that each check is held to.

namespace salvik {

namespace test {

/// `n` bytes of seeded noise, every value possible.
inline Bytes noise(uint64_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

struct Damaged {
  std::string name;
  Bytes bytes;
};

/// The damage a carved piece meets: its first half alone, 4 KiB of noise
/// inserted in its middle, a block of noise (4 KiB, at most a quarter of
/// the file) written over its middle, a byte behind its end.
inline std::vector<Damaged> damaged_copies(const Bytes& file) {
  const uint64_t middle = file.size() / 2;
  Bytes inserted = file;
  const Bytes block = noise(4096, 7);
  inserted.insert(inserted.begin() + static_cast<ptrdiff_t>(middle),
                  block.begin(), block.end());
  Bytes overwritten = file;
  const uint64_t n = std::min<uint64_t>(4096, file.size() / 4);
  std::copy(block.begin(), block.begin() + static_cast<ptrdiff_t>(n),
            overwritten.begin() + static_cast<ptrdiff_t>(middle - n / 2));
  Bytes longer = file;
  longer.push_back(0);
  return {{"first half", truncated(file, middle)},
          {"4 KiB inserted in the middle", inserted},
          {"noise written over the middle", overwritten},
          {"a byte behind the end", longer}};
}

/// A real file whole is valid, and each of its damaged copies corrupted,
/// but noise over its middle where the format cannot tell
/// (`noise_over_middle_shows` false), which leaves it valid.
template <typename Judge>
void expect_whole_valid_and_damage_shown(const Bytes& file,
                                         bool noise_over_middle_shows,
                                         Judge judge) {
  EXPECT_EQ(judge(file), CarveStatus::valid);
  for (const Damaged& d : damaged_copies(file)) {
    SCOPED_TRACE(d.name);
    const bool overwritten = d.name == "noise written over the middle";
    EXPECT_EQ(judge(d.bytes), overwritten && !noise_over_middle_shows
                                  ? CarveStatus::valid
                                  : CarveStatus::corrupted);
  }
}

}  // namespace test
}  // namespace salvik

// Machine code and noise to run a finder over: chance headers there must
// not make pieces.

namespace salvik::test {

/// `noise_bytes` of seeded noise, then the shared libraries of
/// /usr/lib/x86_64-linux-gnu (or /usr/lib) in directory order until about
/// `most` bytes of them; `*libraries` says how many bytes came from there.
inline Bytes libraries_and_noise(uint64_t noise_bytes, uint64_t most,
                                 uint64_t* libraries) {
  namespace fs = std::filesystem;
  Bytes image = noise(noise_bytes, 11);
  *libraries = 0;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (*libraries >= most) return image;
      if (!entry.is_regular_file(ec) ||
          entry.path().filename().string().find(".so") == std::string::npos)
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const Bytes lib{std::istreambuf_iterator<char>(in), {}};
      image.insert(image.end(), lib.begin(), lib.end());
      *libraries += lib.size();
    }
  }
  return image;
}

/// How many matches of `header` in `image` `finder` locates a file at.
inline uint64_t located_pieces(Finder finder, std::string_view header,
                               const Bytes& image) {
  uint64_t located = 0;
  for (uint64_t i = 0; i + header.size() <= image.size(); ++i)
    if (image[i] == static_cast<uint8_t>(header[0]) &&
        holds_at(view(image), i, header) &&
        finder(view(image), i).outcome == FinderOutcome::located)
      ++located;
  return located;
}

}  // namespace salvik::test

// Byte builders for the archive finder tests: 7z start headers, and RAR 4
// and RAR 5 archives block by block (no RAR writer is free to run in the
// tests), each header with its CRC. Layouts after the RAR 3.x/4.x
// technote.txt and rarlab's "RAR 5.0 archive format".

namespace salvik::test {

/// Random bytes from a fixed seed: what lies behind a file on a used drive.
/// (A 64-bit generator: the archive and executable tests' noise.)
inline Bytes random_bytes(uint64_t n, uint64_t seed = 1) {
  std::mt19937_64 rng(seed);
  Bytes b(n);
  for (uint8_t& c : b) c = uint8_t(rng());
  return b;
}

inline uint32_t crc32_bytes(const Bytes& b, uint64_t from = 0) {
  return crc32_of(view(b), from, b.size() - from);
}

// ---- 7z ----------------------------------------------------------------

/// A 7z start header: signature, version 0.4, start-header CRC, next-header
/// offset (from byte 32), next-header size and next-header CRC.
inline Bytes sevenzip_start_header(uint64_t next_offset, uint64_t next_size,
                                   uint32_t next_crc = 0) {
  Bytes b = bytes({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04});
  put_le(b, 12, next_offset, 8);
  put_le(b, 20, next_size, 8);
  put_le(b, 28, next_crc, 4);
  put_le(b, 8, crc32_of(view(b), 12, 20), 4);
  return b;
}

// ---- RAR 4 ---------------------------------------------------------------
//
// Every block: HEAD_CRC (2), HEAD_TYPE (1), HEAD_FLAGS (2), HEAD_SIZE (2),
// then the type's own fields; HEAD_CRC is the low half of the CRC-32 of
// bytes 2 to HEAD_SIZE.

inline Bytes rar4_marker() {
  return bytes({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00});
}

/// A block of `type` and `flags` whose header holds `fields` after
/// HEAD_SIZE; `data` follows the header.
inline Bytes rar4_block(uint8_t type, uint16_t flags, const Bytes& fields,
                        const Bytes& data = {}) {
  Bytes b = bytes({0, 0, type});
  put_le(b, 3, flags, 2);
  put_le(b, 5, 7 + fields.size(), 2);
  b = b + fields;
  put_le(b, 0, crc32_bytes(b, 2) & 0xFFFF, 2);
  return b + data;
}

/// Main archive header, 13 bytes: RESERVED1 (2) and RESERVED2 (4) after
/// the common fields.
inline Bytes rar4_main(uint16_t flags = 0) {
  return rar4_block(0x73, flags, filled(6));
}

inline constexpr uint16_t RAR4_LONG_BLOCK = 0x8000;
inline constexpr uint16_t RAR4_LARGE = 0x0100;

/// A file header (74) or service header (7A) and its packed data: PACK_SIZE
/// (4), UNP_SIZE (4), HOST_OS (1), FILE_CRC (4), FTIME (4), UNP_VER (1),
/// METHOD (1), NAME_SIZE (2), ATTR (4), with `large` HIGH_PACK_SIZE (4) and
/// HIGH_UNP_SIZE (4), then the name. The header states `stated_pack` bytes
/// of data when given, else the length of `data`.
inline Bytes rar4_file(std::string_view name, const Bytes& data,
                       uint8_t type = 0x74, bool large = false,
                       std::optional<uint64_t> stated_pack = {}) {
  const uint64_t pack = stated_pack.value_or(data.size());
  Bytes f;
  put_le(f, 0, pack & 0xFFFFFFFF, 4);  // PACK_SIZE
  put_le(f, 4, data.size(), 4);        // UNP_SIZE
  f.push_back(3);                      // HOST_OS: Unix
  put_le(f, 9, crc32_bytes(data), 4);  // FILE_CRC
  put_le(f, 13, 0x5A8E3C21, 4);        // FTIME, DOS date and time
  f.push_back(29);                     // UNP_VER 2.9
  f.push_back(0x30);                   // METHOD: stored
  put_le(f, 19, name.size(), 2);       // NAME_SIZE
  put_le(f, 21, 0x81A4, 4);            // ATTR: rw-r--r--
  if (large) {
    put_le(f, 25, pack >> 32, 4);  // HIGH_PACK_SIZE
    put_le(f, 29, 0, 4);           // HIGH_UNP_SIZE
  }
  f = f + text(name);
  const uint16_t flags = RAR4_LONG_BLOCK | (large ? RAR4_LARGE : 0);
  return rar4_block(type, flags, f, data);
}

/// The end-of-archive block as WinRAR writes it: C4 3D 7B 00 40 07 00,
/// flags 4000 (older versions skip it).
inline Bytes rar4_end() { return rar4_block(0x7B, 0x4000, {}); }

// ---- RAR 5 ---------------------------------------------------------------
//
// Every header: CRC-32 (4) of what follows up to the header's end, header
// size (vint: bytes from the type on), type, flags, extra-area size when
// flags & 1, data size when flags & 2 (all vints), then the type's fields
// and the extra area; the data area follows the header.

/// A variable-length integer: 7 bits a byte, lowest first, high bit set on
/// all bytes but the last.
inline Bytes vint(uint64_t v) {
  Bytes b;
  do {
    b.push_back(uint8_t((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
    v >>= 7;
  } while (v != 0);
  return b;
}

inline Bytes rar5_signature() {
  return bytes({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00});
}

/// A header of `type` with common `flags` and its `fields` and extra
/// area; flag 1 is set from `extra`, flag 2 and the data-size field when
/// `data_size` is given. No data follows.
inline Bytes rar5_header(uint64_t type, uint64_t flags, const Bytes& fields,
                         const Bytes& extra = {},
                         std::optional<uint64_t> data_size = {}) {
  if (!extra.empty()) flags |= 0x0001;
  if (data_size) flags |= 0x0002;
  Bytes h = vint(type) + vint(flags);
  if (!extra.empty()) h = h + vint(extra.size());
  if (data_size) h = h + vint(*data_size);
  h = h + fields + extra;
  Bytes b = filled(4) + vint(h.size()) + h;
  put_le(b, 0, crc32_bytes(b, 4), 4);
  return b;
}

/// The same header followed by its data area, `data`.
inline Bytes rar5_block(uint64_t type, uint64_t flags, const Bytes& fields,
                        const Bytes& extra = {}, const Bytes& data = {}) {
  return rar5_header(type, flags, fields, extra,
                     data.empty() ? std::nullopt
                                  : std::optional<uint64_t>(data.size())) +
         data;
}

/// Main archive header: archive flags 0, and a locator record (type 1,
/// quick-open offset 0) in its extra area, as rar 5 writes it.
inline Bytes rar5_main() {
  return rar5_block(1, 0x0004, vint(0),
                    bytes({0x05, 0x01, 0x01, 0x80, 0x80, 0x00}));
}

/// The fields of a file (2) or service (3) header: file flags (4: data CRC
/// present), unpacked size, attributes, data CRC (4), compression info (0:
/// stored), host OS (1: Unix), name length and name.
inline Bytes rar5_file_fields(std::string_view name, const Bytes& data) {
  Bytes f = vint(0x0004) + vint(data.size()) + vint(0x81A4);
  f = f + filled(4);
  put_le(f, f.size() - 4, crc32_bytes(data), 4);
  return f + vint(0) + vint(1) + vint(name.size()) + text(name);
}

/// A file (2) or service (3) header and its stored data.
inline Bytes rar5_file(std::string_view name, const Bytes& data,
                       uint64_t type = 2) {
  return rar5_block(type, 0, rar5_file_fields(name, data), {}, data);
}

/// End-of-archive header, as rar writes it: 1D 77 56 51 03 05 04 00.
inline Bytes rar5_end() { return rar5_block(5, 0x0004, vint(0)); }

// ---- Sample archives ---------------------------------------------------

/// A RAR 4 archive, block by block:
///   marker         7 bytes  52 61 72 21 1A 07 00
///   main header   13 bytes  type 73
///   file header   32 bytes + name, flags 8000, PACK_SIZE 6, then 6 bytes
///   file header   40 bytes + name, flags 8100 (HIGH_PACK_SIZE 0), 300 bytes
///   service       32 bytes + "CMT", type 7A, its data the comment
///   end block      7 bytes  type 7B
inline Bytes rar4_sample() {
  return rar4_marker() + rar4_main() + rar4_file("notes.txt", text("hello\n")) +
         rar4_file("big.bin", Bytes(300, 0x5C), 0x74, /*large=*/true) +
         rar4_file("CMT", text("an archive comment"), 0x7A) + rar4_end();
}

/// A RAR 5 archive, header by header:
///   signature      8 bytes  52 61 72 21 1A 07 01 00
///   main header   15 bytes  type 1, a locator record in its extra area
///   file header   type 2, flags 2, data size 3, the file fields; 3 bytes
///   file header   a 150-byte name, so a 2-byte header size; 20000 bytes of
///                 data, so a 3-byte data size
///   service       type 3 "CMT", its data the comment
///   end header     8 bytes  type 5
inline Bytes rar5_sample() {
  return rar5_signature() + rar5_main() + rar5_file("notes.txt", text("hi\n")) +
         rar5_file(std::string(150, 'n'), Bytes(20000, 0xA7)) +
         rar5_file("CMT", text("an archive comment"), 3) + rar5_end();
}

}  // namespace salvik::test

// The finder contract checked over many damaged, random and truncated
// buffers built from real and hand-made files: every answer in bounds, and
// no located or not_a_file answer changed by bytes appended behind the
// buffer (the file's own, noise or zeros) or by a shorter cut of the same
// bytes. Every outcome must come up, or the rounds test little.

namespace salvik::test {

struct ContractSubject {
  const char* name;
  Finder finder;
  uint64_t header_len;  // bytes of the header match, kept intact
  uint64_t idx;         // where the match lies in every seed
  std::vector<Bytes> seeds;
};

/// The subject of the kind `key`: its finder and header from the list of
/// kinds, the match where the header lies in a file of the kind.
inline ContractSubject subject_of(const char* key, std::vector<Bytes> seeds) {
  const Kind* kind = find_kind(key);
  if (kind == nullptr || kind->finder == nullptr) {
    ADD_FAILURE() << key << " is no kind with a finder";
    return {key,
            [](ByteView, uint64_t) { return FinderResult::not_a_file(); },
            0,
            0,
            {}};
  }
  return {key, kind->finder, kind->row.entry.header.size(), kind->header_at,
          std::move(seeds)};
}

inline bool is_final(const FinderResult& r) {
  return r.outcome != FinderOutcome::need_more;
}

/// Bounds that every answer keeps for a match at `idx` in `size` bytes.
inline void expect_in_bounds(const FinderResult& r, uint64_t idx,
                             uint64_t size) {
  if (r.outcome == FinderOutcome::not_a_file) return;
  EXPECT_LE(r.real_start, idx);
  if (r.outcome == FinderOutcome::located) {
    EXPECT_LT(idx, r.end_idx);
    EXPECT_LE(r.end_idx, size);
  }
}

class Damager {
 public:
  explicit Damager(uint64_t seed) : rng_(seed) {}

  uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  Bytes random(uint64_t n) {
    Bytes b(n);
    for (uint8_t& c : b) c = static_cast<uint8_t>(rng_());
    return b;
  }

  // A copy of `seed` with a few bytes changed, mostly among the header
  // fields near the match, or with everything behind the match made
  // random. The match itself stays, as the scan only calls on matches.
  Bytes damaged(const Bytes& seed, uint64_t idx, uint64_t header_len) {
    Bytes b = seed;
    const uint64_t keep_from = idx, keep_to = idx + header_len;
    if (below(5) == 0) {
      const Bytes tail = random(below(3 * seed.size() / 2 + 64));
      b.resize(keep_to);
      return b + tail;
    }
    const uint64_t changes = below(4);
    const uint64_t near_lo = idx >= 4 ? idx - 4 : 0;
    for (uint64_t i = 0; i < changes; ++i) {
      const uint64_t pos =
          below(4) != 0 ? near_lo + below(260) : below(b.size());
      if (pos >= b.size() || (pos >= keep_from && pos < keep_to)) continue;
      b[pos] =
          below(3) == 0 ? uint8_t(b[pos] + 1) : static_cast<uint8_t>(rng_());
    }
    return b;
  }

 private:
  std::mt19937_64 rng_;
};

/// `also(r, size)`, when given, adds the checks that some finders keep
/// beyond the bounds.
inline void expect_contract_over_rounds(
    const std::vector<ContractSubject>& subjects, uint64_t seed,
    const std::function<void(const FinderResult&, uint64_t)>& also = {}) {
  Damager d(seed);
  for (const ContractSubject& s : subjects) {
    auto check = [&](const FinderResult& r, uint64_t size) {
      expect_in_bounds(r, s.idx, size);
      if (also) also(r, size);
    };
    int located = 0, not_a_file = 0, need_more = 0;
    for (int round = 0; round < 1500; ++round) {
      const Bytes& source = s.seeds[d.below(s.seeds.size())];
      const Bytes full = d.damaged(source, s.idx, s.header_len);
      const uint64_t min_len = s.idx + s.header_len;
      const uint64_t len = d.below(3) == 0
                               ? full.size()
                               : min_len + d.below(full.size() - min_len + 1);
      const Bytes buf = truncated(full, len);
      SCOPED_TRACE(std::string(s.name) + " round " + std::to_string(round) +
                   " length " + std::to_string(len));

      const FinderResult r = s.finder(view(buf), s.idx);
      check(r, buf.size());
      located += r.outcome == FinderOutcome::located;
      not_a_file += r.outcome == FinderOutcome::not_a_file;
      need_more += r.outcome == FinderOutcome::need_more;
      if (!is_final(r)) continue;

      EXPECT_EQ(s.finder(view(full), s.idx), r) << "with the rest appended";
      EXPECT_EQ(s.finder(view(buf + d.random(1 + d.below(300))), s.idx), r)
          << "with noise appended";
      EXPECT_EQ(s.finder(view(buf + Bytes(1 + d.below(300), 0)), s.idx), r)
          << "with zeros appended";
      const uint64_t shorter = min_len + d.below(len - min_len + 1);
      const FinderResult early = s.finder(view(truncated(buf, shorter)), s.idx);
      check(early, shorter);
      if (is_final(early)) {
        EXPECT_EQ(early, r) << "cut at " << shorter;
      }
    }
    EXPECT_GT(located, 0) << s.name;
    EXPECT_GT(not_a_file, 0) << s.name;
    EXPECT_GT(need_more, 0) << s.name;
  }
}

}  // namespace salvik::test

// The makings of test images laid out in clusters, as a file system leaves
// them: files padded to whole clusters, and the bytes of other files
// (noise, text) between the pieces of a fragmented one.

namespace salvik::test::fragment {

/// `n` bytes of seeded noise: compressed data, random files.
inline std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

/// `n` bytes of English text.
inline std::string text(size_t n) {
  std::string out;
  while (out.size() < n) out += "Minutes of the meeting held on Tuesday. ";
  return out.substr(0, n);
}

/// `bytes` rounded up to whole clusters with zeros, as a file's slack.
inline std::string padded(std::string bytes, size_t cluster) {
  bytes.resize((bytes.size() + cluster - 1) / cluster * cluster, '\0');
  return bytes;
}

inline std::vector<uint8_t> to_bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

/// A file in two pieces with other bytes between them.
struct TwoPieces {
  std::string image;
  uint64_t start = 0;   // the file's first byte
  uint64_t first = 0;   // its first piece's length
  uint64_t second = 0;  // where its rest begins
};

/// [lead][the file's first `first` bytes][gap][the rest][noise], the gap
/// and the rest padded to whole clusters of `cluster` bytes; `lead` is laid
/// out by the caller, its length leaving the file's phase.
inline TwoPieces two_pieces(const std::string& file, const std::string& lead,
                            uint64_t first, const std::string& gap,
                            size_t cluster) {
  TwoPieces l;
  l.image = lead;
  l.start = l.image.size();
  l.first = first;
  l.image += file.substr(0, first);
  l.image += padded(gap, cluster);
  l.second = l.image.size();
  l.image += padded(file.substr(first), cluster);
  l.image += noise(3 * cluster, 99);
  return l;
}

/// The bytes of `fragments` of `image`, one after another.
inline std::string assembled(const std::string& image,
                             const std::vector<Fragment>& fragments) {
  std::string out;
  for (const Fragment& f : fragments) out += image.substr(f.offset, f.length);
  return out;
}

}  // namespace salvik::test::fragment

// A fragment source over an image held in memory, with the clusters that
// other files hold and the places where carved files begin set by the test.

namespace salvik::test {

class MemoryFragmentSource final : public FragmentSource {
 public:
  MemoryFragmentSource(std::vector<uint8_t> image, uint64_t cluster_size,
                       uint64_t cluster_phase = 0)
      : image_(std::move(image)), size_(cluster_size), phase_(cluster_phase) {}

  /// Another file, carved whole, holds [begin, end).
  void hold(uint64_t begin, uint64_t end) { held_.push_back({begin, end}); }
  /// A carved file begins at `offset`.
  void file_begins(uint64_t offset) { starts_.insert(offset); }
  /// Reads of any byte in [begin, end) fail, as a bad sector's would.
  void unreadable(uint64_t begin, uint64_t end) {
    bad_.push_back({begin, end});
  }

  uint64_t cluster_size() const override { return size_; }
  uint64_t cluster_phase() const override { return phase_; }
  uint64_t size() const override { return image_.size(); }

  bool read(uint64_t offset, uint64_t length,
            std::vector<uint8_t>& out) override {
    ++reads;
    if (offset >= image_.size()) return true;
    const uint64_t end = std::min<uint64_t>(offset + length, image_.size());
    for (auto [b, e] : bad_)
      if (b < end && e > offset) return false;
    out.insert(out.end(), image_.begin() + static_cast<ptrdiff_t>(offset),
               image_.begin() + static_cast<ptrdiff_t>(end));
    return true;
  }

  bool is_free(uint64_t offset) const override {
    if (starts_.count(offset)) return false;
    for (auto [b, e] : held_)
      if (offset < e && offset + size_ > b) return false;
    return true;
  }

  std::optional<uint64_t> file_start_in(uint64_t from,
                                        uint64_t to) const override {
    for (auto it = starts_.upper_bound(from); it != starts_.end() && *it <= to;
         ++it)
      if (*it >= phase_ && (*it - phase_) % size_ == 0) return *it;
    return std::nullopt;
  }

  int reads = 0;

 private:
  std::vector<uint8_t> image_;
  uint64_t size_;
  uint64_t phase_;
  std::vector<std::pair<uint64_t, uint64_t>> held_;
  std::set<uint64_t> starts_;
  std::vector<std::pair<uint64_t, uint64_t>> bad_;
};

}  // namespace salvik::test

// Helpers of the end-rule tests: readable failures, byte views of strings,
// and the real files under tests/engine/data.

namespace salvik {

// Readable failures: found/end rather than the object's bytes.
inline void PrintTo(const PieceEnd& e, std::ostream* os) {
  if (e.found()) {
    *os << (e.whole ? "at(" : "cut_short(") << e.end << ")";
  } else if (e.no_file()) {
    *os << "none";
  } else {
    *os << "open";
  }
}

namespace test {

inline ByteView view(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string read_data_file(const char* name) {
  auto path = std::filesystem::path(__FILE__).parent_path().parent_path() /
              "engine" / "data" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "missing test file " << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

// Calls an end rule on ever longer cuts of prefix + file, the match at the
// file's start, carrying one progress from call to call as a scan does
// round after round, and checks every answer against the rule's own from
// scratch. Halfway the prefix is dropped, as the buffer drops bytes before
// a pending file. `rule(buf, idx, final, progress)`.
template <typename Progress, typename Rule>
void expect_same_answers_with_progress(const std::string& prefix,
                                       const std::string& file, uint64_t step,
                                       Rule rule) {
  const std::string data = prefix + file;
  Progress progress;
  uint64_t dropped = 0;
  for (uint64_t n = prefix.size();;
       n = std::min<uint64_t>(n + step, data.size())) {
    if (dropped == 0 && n - prefix.size() > file.size() / 2) {
      dropped = prefix.size();
      progress.shift(dropped);
    }
    const ByteView cut = view(data).subspan(dropped, n - dropped);
    const uint64_t idx = prefix.size() - dropped;
    const bool last = n == data.size();
    for (bool final : {false, true}) {
      if (final && !last) continue;
      PieceEnd carried = rule(cut, idx, final, &progress);
      PieceEnd fresh = rule(cut, idx, final, nullptr);
      if (carried != fresh) {
        ADD_FAILURE() << "cut at " << n << (final ? " in the sweep" : "");
        return;
      }
    }
    if (last) return;
  }
}

}  // namespace test
}  // namespace salvik
