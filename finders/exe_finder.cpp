// PE executables: the end of the file from its section table.
#include <algorithm>
#include <cstdint>

#include "finders/bounded_reader.h"
#include "finders/header_field_finders.h"
#include "finders/row_limits.h"

namespace salvik {
namespace {

// "MZ" occurs thousands of times per GiB of binary data, most often with an
// e_lfanew or a section that reaches hundreds of MiB away. Such a file could
// only ever be written truncated at the row's bound, so no field read may
// put the file's end beyond it.
constexpr uint64_t EXE_MAX_SIZE = row_max_size("exe");

// Real PE headers follow a DOS stub of a few hundred bytes. A random "MZ"
// reads a random e_lfanew, and every one within the row's bound would hold
// the scan for up to 300 MiB before its signature could be checked.
constexpr uint64_t MAX_E_LFANEW = 1048576;

constexpr uint64_t DOS_HEADER = 64;
constexpr uint64_t E_LFANEW = 60;
constexpr uint64_t PE_HEADERS = 24;  // signature and COFF file header
constexpr uint64_t SECTION_ENTRY = 40;

bool is_pe_signature(ByteView buf, uint64_t pe) {
  return buf[pe] == 'P' && buf[pe + 1] == 'E' && buf[pe + 2] == 0 &&
         buf[pe + 3] == 0;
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
  // section table when none reaches further. Data behind the last section
  // (certificates, overlays) is not read.
  uint64_t end_offset = table_offset;
  for (uint64_t entry = table; entry < table + table_size;
       entry += SECTION_ENTRY) {
    const uint64_t raw_size = *le32(buf, entry + 16);
    const uint64_t raw_pointer = *le32(buf, entry + 20);
    end_offset = std::max(end_offset, raw_pointer + raw_size);
  }
  if (end_offset > EXE_MAX_SIZE) return FinderResult::not_a_file();
  if (!has_bytes(buf, idx, end_offset)) return more;
  return FinderResult::located(idx, idx + end_offset);
}

}  // namespace salvik
