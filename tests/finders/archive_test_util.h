// Byte builders for the archive finder tests: 7z start headers, and RAR 4
// and RAR 5 archives block by block (no RAR writer is free to run in the
// tests), each header with its CRC. Layouts after the RAR 3.x/4.x
// technote.txt and rarlab's "RAR 5.0 archive format".
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "finders/common/crc32.h"
#include "tests/finders/finder_test_util.h"

namespace salvik::test {

/// Random bytes from a fixed seed: what lies behind a file on a used drive.
inline Bytes noise(uint64_t n, uint64_t seed = 1) {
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
