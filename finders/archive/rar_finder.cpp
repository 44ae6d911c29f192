// The block walks of RAR 4 (after the RAR 3.x/4.x technical notes shipped
// as technote.txt) and RAR 5 (after "RAR 5.0 archive format" on rarlab.com).
#include <optional>

#include "finders/archive/rar.h"
#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/common/crc32.h"

namespace salvik {
namespace {

constexpr uint64_t RAR_MAX_SIZE = RAR_KIND.row.entry.max_size;

// ---- RAR 4 -----------------------------------------------------------------

constexpr uint64_t RAR4_MARKER = 7;  // the marker block, 52 61 72 21 1A 07 00
// HEAD_CRC, HEAD_TYPE, HEAD_FLAGS and HEAD_SIZE, which every block has.
constexpr uint64_t BLOCK_HEAD = 7;

constexpr uint8_t MAIN_HEAD = 0x73;
constexpr uint8_t FILE_HEAD = 0x74;
constexpr uint8_t AV_HEAD = 0x76;  // old authenticity block
constexpr uint8_t SIGN_HEAD = 0x79;
constexpr uint8_t NEWSUB_HEAD = 0x7A;  // service block: comment, recovery...
constexpr uint8_t ENDARC_HEAD = 0x7B;

constexpr uint64_t LONG_BLOCK = 0x8000;    // ADD_SIZE follows HEAD_SIZE
constexpr uint64_t LHD_LARGE = 0x0100;     // HIGH_PACK_SIZE at offset 32
constexpr uint64_t MHD_PASSWORD = 0x0080;  // headers after the main one are
                                           // encrypted
constexpr uint64_t LHD_SPLIT = 0x0003;     // continued from or into a volume
constexpr uint64_t LHD_PASSWORD = 0x0004;
constexpr uint64_t LHD_WINDOW = 0x00E0;  // dictionary size, or E0: directory
constexpr uint64_t LHD_DIRECTORY = 0x00E0;
constexpr uint8_t RAR4_STORED = 0x30;

// The fixed part of each header: the main header's reserved fields end at
// 13, a file header's attributes at 32 (and the high size halves at 40).
uint64_t min_head_size(uint8_t type, uint64_t flags) {
  if (type == MAIN_HEAD) return 13;
  if (type == FILE_HEAD || type == NEWSUB_HEAD)
    return (flags & LHD_LARGE) ? 40 : 32;
  return (flags & LONG_BLOCK) ? BLOCK_HEAD + 4 : BLOCK_HEAD;
}

// The two authenticity blocks of old versions carry no header CRC.
bool has_header_crc(uint8_t type) {
  return type != AV_HEAD && type != SIGN_HEAD;
}

// For the check: whether the file entry at `pos` is encrypted, and whether
// stored data matches its FILE_CRC (at 16; METHOD at 25). libarchive 3.6
// compares the CRC only of the entries it decompresses. Service blocks are
// left to libarchive: what their CRC covers differs by block.
void inspect_rar4_file(ByteView buf, uint64_t pos, uint64_t flags,
                       uint64_t data_at, uint64_t data_size, RarChain& chain) {
  if (flags & LHD_PASSWORD) {
    chain.data_encrypted = true;
    return;
  }
  if ((flags & LHD_SPLIT) || (flags & LHD_WINDOW) == LHD_DIRECTORY ||
      buf[pos + 25] != RAR4_STORED || !has_bytes(buf, data_at, data_size))
    return;
  if (crc32_of(buf, data_at, data_size) != *le32(buf, pos + 16))
    chain.crc_mismatch = true;
}

FinderResult walk_rar4(ByteView buf, uint64_t idx, RarChain* chain) {
  const uint64_t limit = idx + RAR_MAX_SIZE;
  uint64_t pos = idx + RAR4_MARKER;
  bool main_walked = false;
  for (;;) {  // pos ≤ limit throughout, and every block moves it on
    if (!has_bytes(buf, pos, BLOCK_HEAD)) return FinderResult::need_more(idx);
    const uint64_t stated_crc = *le16(buf, pos);
    const uint8_t type = buf[pos + 2];
    const uint64_t flags = *le16(buf, pos + 3);
    const uint64_t head_size = *le16(buf, pos + 5);
    const bool expected = main_walked ? type >= FILE_HEAD && type <= ENDARC_HEAD
                                      : type == MAIN_HEAD;
    if (!expected || head_size < min_head_size(type, flags) ||
        head_size > limit - pos)
      break;
    if (!has_bytes(buf, pos, head_size)) return FinderResult::need_more(idx);
    if (has_header_crc(type) &&
        (crc32_of(buf, pos + 2, head_size - 2) & 0xFFFF) != stated_crc)
      break;

    uint64_t data = 0;
    if (type == FILE_HEAD || type == NEWSUB_HEAD) {
      data = *le32(buf, pos + 7);  // PACK_SIZE
      if (flags & LHD_LARGE) data |= *le32(buf, pos + 32) << 32;
    } else if (flags & LONG_BLOCK) {
      data = *le32(buf, pos + 7);  // ADD_SIZE
    }
    if (data > limit - pos - head_size) break;
    const uint64_t end = pos + head_size + data;
    if (chain && type == FILE_HEAD)
      inspect_rar4_file(buf, pos, flags, pos + head_size, data, *chain);

    if (type == MAIN_HEAD) {
      main_walked = true;
      if (chain && (flags & MHD_PASSWORD)) chain->headers_encrypted = true;
      // Every later header is encrypted, sizes included, so the end cannot
      // be found. need_more lets the row's max_size bound the piece, as for
      // any file whose end has not come, so that the archive's bytes are
      // kept rather than cut to its first 20.
      if (flags & MHD_PASSWORD) return FinderResult::need_more(idx);
    } else if (type == ENDARC_HEAD) {
      if (!has_bytes(buf, pos, end - pos)) return FinderResult::need_more(idx);
      if (chain) chain->closed = true;
      return FinderResult::located(idx, end);
    }
    pos = end;
  }
  // Archives of RAR 2.x and older have no end block: the chain breaks right
  // behind their last file, which is where they end.
  return main_walked ? FinderResult::located(idx, pos)
                     : FinderResult::not_a_file();
}

// ---- RAR 5 -----------------------------------------------------------------

constexpr uint64_t RAR5_SIGNATURE = 8;
constexpr uint64_t HEADER_CRC = 4;
// The notes cap the header-size field at 3 bytes (headers under 2 MB) and
// any field at 64 bits, 10 bytes.
constexpr unsigned HEADER_SIZE_VINT_MAX = 3;
constexpr unsigned VINT_MAX = 10;

constexpr uint64_t MAIN_HEADER = 1;
constexpr uint64_t ENCRYPTION_HEADER = 4;
constexpr uint64_t END_HEADER = 5;

constexpr uint64_t HFL_EXTRA = 0x0001;  // extra-area size present
constexpr uint64_t HFL_DATA = 0x0002;   // data size present
constexpr uint64_t HFL_SPLIT = 0x0018;  // continued from or into a volume
constexpr uint64_t FILE_HEADER = 2;
constexpr uint64_t FHFL_DIRECTORY = 0x0001;
constexpr uint64_t FHFL_MTIME = 0x0002;
constexpr uint64_t FHFL_CRC32 = 0x0004;
constexpr uint64_t EXTRA_ENCRYPTION = 1;

enum class VintStatus { ok, runs_out, too_long };

struct Vint {
  VintStatus status = VintStatus::runs_out;
  uint64_t value = 0;
  uint64_t length = 0;
};

// A variable-length integer at `pos`: 7 bits a byte, lowest first, the
// high bit set on every byte but the last. Its bytes must lie before `end`.
Vint read_vint(ByteView buf, uint64_t pos, uint64_t end, unsigned max_len) {
  uint64_t value = 0;
  for (unsigned i = 0; i < max_len; ++i) {
    if (pos + i >= end || pos + i >= buf.size()) return {};
    const uint8_t b = buf[pos + i];
    if (i == 9 && b > 1) return {VintStatus::too_long};  // past 64 bits
    value |= uint64_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return {VintStatus::ok, value, uint64_t(i) + 1};
  }
  return {VintStatus::too_long};
}

// The type, flags and data size of a header whose bytes lie in
// [at, end); false when they do not fit there.
struct Rar5Fields {
  uint64_t type = 0;
  uint64_t flags = 0;
  uint64_t extra_size = 0;
  uint64_t data_size = 0;
  uint64_t fields_at = 0;  // where the type's own fields start
};

bool read_fields(ByteView buf, uint64_t at, uint64_t end, Rar5Fields& out) {
  auto next = [&](uint64_t& value) {
    const Vint v = read_vint(buf, at, end, VINT_MAX);
    if (v.status != VintStatus::ok) return false;
    value = v.value;
    at += v.length;
    return true;
  };
  out = {};
  if (!next(out.type) || !next(out.flags)) return false;
  if ((out.flags & HFL_EXTRA) && !next(out.extra_size)) return false;
  if ((out.flags & HFL_DATA) && !next(out.data_size)) return false;
  out.fields_at = at;
  return true;
}

// For the check: whether the file header in [.., header_end) carries an
// encryption record in its extra area (libarchive 3.6 skips that record and
// reads the data as plain), and whether stored data (compression method 0,
// bits 7 to 9 of the compression information) matches its CRC-32. Fields
// that do not parse are left to libarchive.
void inspect_rar5_file(ByteView buf, const Rar5Fields& f, uint64_t header_end,
                       RarChain& chain) {
  if (f.extra_size > header_end - f.fields_at) return;
  const uint64_t extra_at = header_end - f.extra_size;
  for (uint64_t at = extra_at; at < header_end;) {
    const Vint size = read_vint(buf, at, header_end, VINT_MAX);
    if (size.status != VintStatus::ok) break;
    const Vint type = read_vint(buf, at + size.length, header_end, VINT_MAX);
    if (type.status != VintStatus::ok) break;
    if (type.value == EXTRA_ENCRYPTION) {
      chain.data_encrypted = true;
      return;
    }
    if (size.value > header_end - at - size.length) break;
    at += size.length + size.value;
  }
  if (f.flags & HFL_SPLIT) return;

  uint64_t at = f.fields_at;
  auto next = [&](uint64_t& value) {
    const Vint v = read_vint(buf, at, extra_at, VINT_MAX);
    if (v.status != VintStatus::ok) return false;
    value = v.value;
    at += v.length;
    return true;
  };
  uint64_t file_flags, unpacked, attributes, info;
  if (!next(file_flags) || !next(unpacked) || !next(attributes)) return;
  if (file_flags & FHFL_MTIME) at += 4;
  if ((file_flags & FHFL_DIRECTORY) || !(file_flags & FHFL_CRC32)) return;
  const std::optional<uint64_t> crc =
      at + 4 <= extra_at ? le32(buf, at) : std::nullopt;
  at += 4;
  if (!crc || !next(info) || ((info >> 7) & 7) != 0) return;
  if (!has_bytes(buf, header_end, f.data_size)) return;
  if (crc32_of(buf, header_end, f.data_size) != *crc) chain.crc_mismatch = true;
}

FinderResult walk_rar5(ByteView buf, uint64_t idx, RarChain* chain) {
  const uint64_t limit = idx + RAR_MAX_SIZE;
  uint64_t pos = idx + RAR5_SIGNATURE;
  bool main_walked = false;
  for (;;) {  // pos ≤ limit throughout, and every block moves it on
    if (!has_bytes(buf, pos, HEADER_CRC)) return FinderResult::need_more(idx);
    const Vint size =
        read_vint(buf, pos + HEADER_CRC, buf.size(), HEADER_SIZE_VINT_MAX);
    if (size.status == VintStatus::runs_out)
      return FinderResult::need_more(idx);
    if (size.status == VintStatus::too_long) break;
    const uint64_t header_start = pos + HEADER_CRC + size.length;
    if (header_start > limit || size.value > limit - header_start) break;
    const uint64_t header_end = header_start + size.value;
    if (!has_bytes(buf, pos, header_end - pos))
      return FinderResult::need_more(idx);
    if (crc32_of(buf, pos + HEADER_CRC, header_end - pos - HEADER_CRC) !=
        *le32(buf, pos))
      break;
    Rar5Fields fields;
    if (!read_fields(buf, header_start, header_end, fields)) break;
    if (fields.data_size > limit - header_end) break;
    const uint64_t end = header_end + fields.data_size;
    if (chain && fields.type == FILE_HEADER)
      inspect_rar5_file(buf, fields, header_end, *chain);

    if (!main_walked) {
      // The encryption header stands before the main header, which is
      // encrypted with all that follows: see the RAR 4 walk.
      if (fields.type == ENCRYPTION_HEADER) {
        if (chain) chain->headers_encrypted = true;
        return FinderResult::need_more(idx);
      }
      if (fields.type != MAIN_HEADER) break;
      main_walked = true;
    } else if (fields.type == MAIN_HEADER || fields.type == ENCRYPTION_HEADER) {
      break;
    } else if (fields.type == END_HEADER) {
      if (!has_bytes(buf, pos, end - pos)) return FinderResult::need_more(idx);
      if (chain) chain->closed = true;
      return FinderResult::located(idx, end);
    }
    // File (2) and service (3) headers, and types added after 5.0, which a
    // reader skips by their sizes.
    pos = end;
  }
  return main_walked ? FinderResult::located(idx, pos)
                     : FinderResult::not_a_file();
}

// The walk of either version, which also fills `chain` when given.
FinderResult walk(ByteView buf, uint64_t idx, RarChain* chain) {
  if (!has_bytes(buf, idx, RAR4_MARKER)) return FinderResult::need_more(idx);
  if (!holds_at(buf, idx, RAR_KIND.row.entry.header))
    return FinderResult::not_a_file();
  if (buf[idx + 6] == 0x00) return walk_rar4(buf, idx, chain);
  if (buf[idx + 6] != 0x01) return FinderResult::not_a_file();
  if (!has_bytes(buf, idx, RAR5_SIGNATURE)) return FinderResult::need_more(idx);
  if (buf[idx + 7] != 0x00) return FinderResult::not_a_file();
  return walk_rar5(buf, idx, chain);
}

}  // namespace

FinderResult find_rar_end(ByteView buf, uint64_t idx) {
  return walk(buf, idx, nullptr);
}

RarChain walk_rar_piece(ByteView piece) {
  RarChain chain;
  const FinderResult r = walk(piece, 0, &chain);
  chain.closed = chain.closed && r == FinderResult::located(0, piece.size());
  return chain;
}

}  // namespace salvik
