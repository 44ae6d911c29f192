// PE executables: the end of the file from its section table, its
// certificate table and its COFF string table.
//
// Field positions follow Microsoft's PE/COFF format document ("PE Format",
// learn.microsoft.com/windows/win32/debug/pe-format): the COFF file header,
// the optional header's data directories, the attribute certificate table
// and the COFF symbol and string tables.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "finders/common/bounded_reader.h"
#include "finders/exe/exe.h"
#include "finders/exe/pe_layout.h"

namespace salvik {
namespace {

// "MZ" occurs thousands of times per GiB of binary data, most often with an
// e_lfanew or a section that reaches hundreds of MiB away. Such a file could
// only ever be written truncated at the row's bound, so no field read may
// put the file's end beyond it.
constexpr uint64_t EXE_MAX_SIZE = EXE_KIND.row.entry.max_size;

// Real PE headers follow a DOS stub of a few hundred bytes. A random "MZ"
// reads a random e_lfanew, and every one within the row's bound would hold
// the scan for up to 300 MiB before its signature could be checked.
constexpr uint64_t MAX_E_LFANEW = 1048576;

using namespace pe;

constexpr uint64_t DOS_HEADER = 64;

bool is_pe_signature(ByteView buf, uint64_t pe) {
  return buf[pe] == 'P' && buf[pe + 1] == 'E' && buf[pe + 2] == 0 &&
         buf[pe + 3] == 0;
}

// The end of the certificate table as a distance from the match, or 0 when
// there is none to count. Its directory entry holds a file offset, not an
// RVA, and a Size that already takes in the padding to 8 bytes behind the
// last certificate. The optional header lies before the section table, so
// its bytes are in the buffer.
uint64_t certificate_table_end(ByteView buf, uint64_t optional_header,
                               uint64_t optional_header_size) {
  if (optional_header_size < 2) return 0;
  const uint64_t magic = *le16(buf, optional_header);
  uint64_t directories;
  if (magic == PE32_MAGIC)
    directories = PE32_DIRECTORIES;
  else if (magic == PE32_PLUS_MAGIC)
    directories = PE32_PLUS_DIRECTORIES;
  else
    return 0;  // a ROM image or noise: no data directories known
  const uint64_t entry = directories + DIRECTORY_ENTRY * CERTIFICATE_DIRECTORY;
  if (entry + DIRECTORY_ENTRY > optional_header_size) return 0;
  const uint64_t directory_count =
      *le32(buf, optional_header + directories - 4);
  if (directory_count <= CERTIFICATE_DIRECTORY) return 0;

  const uint64_t offset = *le32(buf, optional_header + entry);
  const uint64_t size = *le32(buf, optional_header + entry + 4);
  if (offset == 0 || size == 0) return 0;
  // A table beyond the row's bound is taken for a damaged entry and left
  // out, not held against the file: the sections alone are still worth
  // carving.
  if (offset + size > EXE_MAX_SIZE) return 0;
  return offset + size;
}

// The end of the COFF string table as a distance from the match: 0 when
// there is no symbol table, or when the tables reach beyond the row's bound
// (left out, as a damaged certificate entry is); nullopt while the string
// table's size field is not in the buffer.
std::optional<uint64_t> string_table_end(ByteView buf, uint64_t idx,
                                         uint64_t pe) {
  const uint64_t symbols = *le32(buf, pe + 12);  // PointerToSymbolTable
  const uint64_t symbol_count = *le32(buf, pe + 16);
  if (symbols == 0) return 0;
  const uint64_t strings = symbols + SYMBOL_ENTRY * symbol_count;
  if (strings + STRING_TABLE_SIZE > EXE_MAX_SIZE) return 0;
  const std::optional<uint64_t> size = le32(buf, idx + strings);
  if (!size) return std::nullopt;
  // The size counts its own 4 bytes; a smaller one still leaves them.
  const uint64_t end = strings + std::max(*size, STRING_TABLE_SIZE);
  if (end > EXE_MAX_SIZE) return 0;
  return end;
}

}  // namespace

FinderResult find_exe_end(ByteView buf, uint64_t idx) {
  const FinderResult more = FinderResult::need_more(idx);
  if (!has_bytes(buf, idx, DOS_HEADER)) return more;
  // Distances from the match are 32-bit fields and sums of two of them;
  // they are kept apart from `idx` until compared, and all fit in 64 bits.
  const uint64_t e_lfanew = *le32(buf, idx + E_LFANEW);
  if (e_lfanew > MAX_E_LFANEW) return FinderResult::not_a_file();
  const uint64_t pe = idx + e_lfanew;
  if (!has_bytes(buf, pe, PE_HEADERS)) return more;
  if (!is_pe_signature(buf, pe)) return FinderResult::not_a_file();

  const uint64_t section_count = *le16(buf, pe + 6);
  const uint64_t optional_header_size = *le16(buf, pe + 20);
  const uint64_t table_offset = e_lfanew + PE_HEADERS + optional_header_size;
  const uint64_t table_size = SECTION_ENTRY * section_count;
  if (table_offset + table_size > EXE_MAX_SIZE)
    return FinderResult::not_a_file();
  const uint64_t table = idx + table_offset;
  if (!has_bytes(buf, table, table_size)) return more;

  // The file ends where the furthest section's raw data ends, or at the
  // section table when none reaches further...
  uint64_t end_offset = table_offset;
  for (uint64_t entry = table; entry < table + table_size;
       entry += SECTION_ENTRY) {
    const uint64_t raw_size = *le32(buf, entry + 16);
    const uint64_t raw_pointer = *le32(buf, entry + 20);
    end_offset = std::max(end_offset, raw_pointer + raw_size);
  }
  if (end_offset > EXE_MAX_SIZE) return FinderResult::not_a_file();

  // ...unless what no section holds lies further: the signature of a
  // signed file, and the symbols of an unstripped build. Data appended by
  // other means (installers' overlays) is not described anywhere and is
  // not carved.
  end_offset = std::max(
      end_offset,
      certificate_table_end(buf, pe + PE_HEADERS, optional_header_size));
  const std::optional<uint64_t> strings = string_table_end(buf, idx, pe);
  if (!strings) return more;
  end_offset = std::max(end_offset, *strings);

  if (!has_bytes(buf, idx, end_offset)) return more;
  return FinderResult::located(idx, idx + end_offset);
}

}  // namespace salvik
