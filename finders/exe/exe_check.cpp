// The integrity check of PE pieces: the headers the loader reads, the
// sections' raw data, and the image checksum of the optional header.
//
// Field positions and the checksum follow Microsoft's PE/COFF format
// document, as the finder does. No Debian library tests an image's
// checksum (binutils' BFD computes one only when it writes an image, and
// offers no stable interface), so these few reads are written here.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/exe/exe.h"
#include "finders/exe/pe_layout.h"

namespace salvik {
namespace {

using namespace pe;

// CheckSum sits at the same offset of both optional headers: the fields
// that differ in width (ImageBase, BaseOfData) all come before it.
constexpr uint64_t CHECKSUM_AT = 64;
constexpr uint64_t CHECKSUM_SIZE = 4;
constexpr uint64_t CERTIFICATE_ENTRY = DIRECTORY_ENTRY * CERTIFICATE_DIRECTORY;

// Whether the certificate table the optional header points to (a file
// offset and a size, in data directory 4) lies inside the piece, or there
// is none.
bool holds_certificates(ByteView piece, uint64_t optional_header,
                        uint64_t optional_size, uint64_t magic) {
  const uint64_t directories =
      magic == PE32_MAGIC ? PE32_DIRECTORIES : PE32_PLUS_DIRECTORIES;
  if (directories + CERTIFICATE_ENTRY + 8 > optional_size) return true;
  if (*le32(piece, optional_header + directories - 4) <= 4) return true;
  const uint64_t entry = optional_header + directories + CERTIFICATE_ENTRY;
  const uint64_t offset = *le32(piece, entry);
  const uint64_t size = *le32(piece, entry + 4);
  return offset == 0 || size == 0 || has_bytes(piece, offset, size);
}

// Whether the COFF symbol table and the string table behind it, whose size
// field counts its own 4 bytes, lie inside the piece, or there are none.
bool holds_symbols(ByteView piece, uint64_t pe) {
  const uint64_t symbols = *le32(piece, pe + 12);
  if (symbols == 0) return true;
  const uint64_t strings = symbols + SYMBOL_ENTRY * *le32(piece, pe + 16);
  const std::optional<uint64_t> size = le32(piece, strings);
  return size && has_bytes(piece, strings, std::max(*size, STRING_TABLE_SIZE));
}

// The image checksum of `piece` with the 4 bytes at `field` taken as zero:
// its little-endian 16-bit words (an odd last byte counts as a word of its
// own) added with end-around carry, folded to 16 bits, plus the length.
// The words are summed exactly in 64 bits (a piece of 300 MiB stays below
// 2^34) and folded once at the end, which gives the same result as folding
// after every word, and lets the compiler vectorise the loop.
uint32_t image_checksum(ByteView piece, uint64_t field) {
  const uint8_t* p = piece.data();
  const uint64_t n = piece.size();
  uint64_t sum = 0;
  for (uint64_t i = 0; i + 1 < n; i += 2)
    sum += p[i] | (uint64_t{p[i + 1]} << 8);
  if (n % 2) sum += p[n - 1];
  // The field may start at an odd offset in a crafted file: each of its
  // bytes is taken back out as the low or the high half of its word.
  for (uint64_t i = field; i < field + CHECKSUM_SIZE; ++i)
    sum -= uint64_t{p[i]} << (8 * (i % 2));
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + n);
}

}  // namespace

CarveStatus exe_verdict(ByteView piece) {
  constexpr CarveStatus BAD = CarveStatus::corrupted;
  if (!starts_with(piece, "MZ"sv)) return BAD;
  const std::optional<uint64_t> e_lfanew = le32(piece, E_LFANEW);
  if (!e_lfanew || !has_bytes(piece, *e_lfanew, PE_HEADERS)) return BAD;
  const uint64_t pe = *e_lfanew;
  if (!holds_at(piece, pe, "PE\0\0"sv)) return BAD;

  // The optional header must hold the fields up to CheckSum, under a magic
  // the loader knows; a ROM image or an object file is not an EXE.
  const uint64_t section_count = *le16(piece, pe + 6);
  const uint64_t optional_size = *le16(piece, pe + 20);
  const uint64_t optional_header = pe + PE_HEADERS;
  if (optional_size < CHECKSUM_AT + CHECKSUM_SIZE ||
      !has_bytes(piece, optional_header, optional_size))
    return BAD;
  const uint64_t magic = *le16(piece, optional_header);
  if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC) return BAD;

  const uint64_t table = optional_header + optional_size;
  if (!has_bytes(piece, table, SECTION_ENTRY * section_count)) return BAD;
  for (uint64_t i = 0; i < section_count; ++i) {
    const uint64_t entry = table + SECTION_ENTRY * i;
    const uint64_t raw_size = *le32(piece, entry + 16);
    const uint64_t raw_pointer = *le32(piece, entry + 20);
    // Uninitialised data (.bss) has no bytes in the file, whatever its
    // pointer says.
    if (raw_size > 0 && !has_bytes(piece, raw_pointer, raw_size)) return BAD;
  }

  // The tables the finder measured besides the sections.
  if (!holds_certificates(piece, optional_header, optional_size, magic) ||
      !holds_symbols(piece, pe))
    return BAD;

  const uint64_t field = optional_header + CHECKSUM_AT;
  const uint64_t stated = *le32(piece, field);
  if (stated != 0 && stated != image_checksum(piece, field)) return BAD;
  return CarveStatus::valid;
}

}  // namespace salvik
