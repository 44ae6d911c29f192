// Helpers shared by the finder tests: byte builders for tiny files of each
// kind, the real files under data/, and the check that runs a case at
// offset 0 and again behind an odd prefix.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "finders/common/finder_result.h"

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
