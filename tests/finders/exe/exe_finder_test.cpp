#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

#include "finders/common/bounded_reader.h"
#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;
using namespace std::string_view_literals;

constexpr uint64_t EXE_MAX = 314572800;  // the exe row's max_size

FinderResult located(uint64_t start, uint64_t end) {
  return FinderResult::located(start, end);
}
FinderResult need_more(uint64_t start) {
  return FinderResult::need_more(start);
}
const FinderResult not_a_file = FinderResult::not_a_file();

Bytes with_signature(Bytes file, uint64_t pe, std::string_view signature) {
  std::copy(signature.begin(), signature.end(), file.begin() + pe);
  return file;
}

constexpr uint32_t E_LFANEW = 128;  // of the files built below

/// One section whose raw data ends 3072 bytes after the match, behind an
/// optional header of `optional_size` zero bytes; `length` bytes in all.
Bytes base_pe(uint64_t length = 3072, uint16_t optional_size = 240) {
  return pe_file(E_LFANEW, {{1024, 2048}}, optional_size, length);
}

/// `file` with `value` over the 4 bytes at `pos`.
Bytes with_le(Bytes file, uint64_t pos, uint64_t value) {
  put_le(file, pos, value, 4);
  return file;
}

/// `file` with the optional header's magic, NumberOfRvaAndSizes and the
/// certificate directory entry (a file offset and a size) written where a
/// PE32 (magic 10B) or otherwise a PE32+ header keeps them.
Bytes with_certificate(Bytes file, uint16_t magic, uint32_t offset,
                       uint32_t size, uint32_t directories = 16) {
  const uint64_t optional_header = E_LFANEW + 24;
  const uint64_t entries = optional_header + (magic == 0x10B ? 96 : 112);
  put_le(file, optional_header, magic, 2);
  put_le(file, entries - 4, directories, 4);  // NumberOfRvaAndSizes
  put_le(file, entries + 8 * 4, offset, 4);
  put_le(file, entries + 8 * 4 + 4, size, 4);
  return file;
}

/// `file` with PointerToSymbolTable and NumberOfSymbols; no table written.
Bytes point_symbols(Bytes file, uint32_t offset, uint32_t count) {
  put_le(file, E_LFANEW + 12, offset, 4);
  put_le(file, E_LFANEW + 16, count, 4);
  return file;
}

/// `file` with `count` zero symbols at `offset`, and behind them a string
/// table stating `strings_size`, grown to hold it.
Bytes with_symbols(Bytes file, uint32_t offset, uint32_t count,
                   uint32_t strings_size) {
  file = point_symbols(std::move(file), offset, count);
  const uint64_t strings = offset + 18 * uint64_t(count);
  put_le(file, strings, strings_size, 4);
  file.resize(std::max<uint64_t>(file.size(), strings + strings_size));
  return file;
}

TEST(ExeFinder, FollowsTheDosHeaderToThePeSignature) {
  const Bytes no_sections = pe_file(128, {}, 240);  // ends at 128 + 24 + 240
  std::vector<FinderCase> cases = {
      {"63 bytes", truncated(no_sections, 63), 0, need_more(0)},
      {"PE headers past the buffer", truncated(no_sections, 128 + 23), 0,
       need_more(0)},
      {"e_lfanew far past the buffer", truncated(pe_file(1000000, {}), 64), 0,
       need_more(0)},
      {"no sections", no_sections, 0, located(0, 392)},
      {"no sections, one byte short", truncated(no_sections, 391), 0,
       need_more(0)},
      {"no sections, no optional header", pe_file(64, {}, 0), 0,
       located(0, 88)},
      {"bytes behind the file", no_sections + filled(1000, 0x90), 0,
       located(0, 392)},
  };
  for (std::string_view bad :
       {"PE\0\1"sv, "NE\0\0"sv, "pe\0\0"sv, "\0\0\0\0"sv})
    cases.push_back({"signature " + std::string(bad.substr(0, 2)),
                     with_signature(no_sections, 128, bad), 0, not_a_file});
  // The signature decides once pe + 24 is in the buffer, before the
  // section table is.
  cases.push_back(
      {"bad signature, table not in the buffer",
       truncated(with_signature(pe_file(64, {{0, 0}, {0, 0}}), 64, "PX\0\0"sv),
                 88),
       0, not_a_file});
  expect_cases(find_exe_end, cases);
}

TEST(ExeFinder, EndsWhereTheFurthestSectionsRawDataEnds) {
  // The section table sits at 64 + 24 .. 168; the sections' raw data end
  // 5000 and 3000 bytes after the match.
  const PeSection far = {1000, 4000}, near = {2000, 1000};
  const Bytes far_first = pe_file(64, {far, near}, 0);
  const Bytes near_first = pe_file(64, {near, far}, 0);
  expect_cases(
      find_exe_end,
      {
          {"furthest first", far_first, 0, located(0, 5000)},
          {"furthest last", near_first, 0, located(0, 5000)},
          {"section table cut short", truncated(far_first, 64 + 24 + 79), 0,
           need_more(0)},
          {"raw data cut short", truncated(near_first, 4999), 0, need_more(0)},
          // Sections that reach no further than the table's start leave the
          // end there.
          {"empty sections", pe_file(64, {{0, 0}, {20, 40}}, 0, 500), 0,
           located(0, 88)},
      });
}

// An "MZ" in noise reads a meaningless e_lfanew or section; a file whose
// PE headers lie further than a DOS stub ever puts them, or whose sections
// reach beyond 300 MiB from the match, is refused from those fields alone,
// where waiting would hold the scan and end in a truncated piece.
TEST(ExeFinder, RefusesFieldsThatReachBeyondTheRowsMaxSize) {
  Bytes dos = truncated(pe_file(64, {}), 64);
  std::vector<FinderCase> cases;
  for (uint64_t e_lfanew : {uint64_t(1048577), EXE_MAX, uint64_t(0xFFFFFFFF)}) {
    put_le(dos, 60, e_lfanew, 4);
    cases.push_back(
        {"e_lfanew " + std::to_string(e_lfanew), dos, 0, not_a_file});
  }
  put_le(dos, 60, 1048576, 4);
  cases.push_back({"e_lfanew just inside", dos, 0, need_more(0)});
  cases.push_back({"section ends at the bound",
                   pe_file(64, {{1000, uint32_t(EXE_MAX - 1000)}}, 0, 4096), 0,
                   need_more(0)});
  cases.push_back({"section ends one byte past the bound",
                   pe_file(64, {{1000, uint32_t(EXE_MAX - 999)}}, 0, 4096), 0,
                   not_a_file});
  // Pointer plus size is 8 GiB - 2: summed in 64 bits, not wrapped to a
  // small end.
  cases.push_back({"largest pointer and size",
                   pe_file(64, {{0xFFFFFFFF, 0xFFFFFFFF}}, 0, 4096), 0,
                   not_a_file});
  cases.push_back({"largest section after a small one",
                   pe_file(64, {{200, 100}, {0xFFFFFF00, 0x200}}, 0, 4096), 0,
                   not_a_file});
  expect_cases(find_exe_end, cases);
}

// A buffer of `size` bytes of which only the written ones are ever touched,
// so that a 300 MiB file costs a few pages. The finder reads only the
// fields written.
class SparseBuffer {
 public:
  explicit SparseBuffer(uint64_t size)
      : data_(new uint8_t[size]), size_(size) {}
  // Writes what of `b` fits; the rest lies past the buffer's end.
  void write(uint64_t pos, const Bytes& b) {
    const uint64_t n = std::min<uint64_t>(b.size(), size_ - pos);
    std::copy(b.begin(), b.begin() + n, data_.get() + pos);
  }
  ByteView view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint64_t size_;
};

// Headers only: the section, the certificate table or the string table
// ends exactly at the bound.
TEST(ExeFinder, LocatesAFileOfExactlyTheRowsMaxSize) {
  const Bytes section =
      pe_file(E_LFANEW, {{1000, uint32_t(EXE_MAX - 1000)}}, 240, 4096);
  const Bytes certificate =
      with_certificate(base_pe(4096), 0x20B, uint32_t(EXE_MAX - 5000), 5000);
  // 5000 symbols behind the section, then a string table to the bound.
  const uint64_t strings = 3072 + 18 * 5000;
  Bytes symbols = point_symbols(base_pe(4096), 3072, 5000);
  Bytes size_field;
  put_le(size_field, 0, EXE_MAX - strings, 4);
  for (const auto& [name, headers, tail] :
       {std::tuple{"section", section, Bytes{}},
        std::tuple{"certificate table", certificate, Bytes{}},
        std::tuple{"string table", symbols, size_field}}) {
    for (uint64_t at : {uint64_t(0), PREFIX}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(at));
      SparseBuffer buf(at + EXE_MAX);
      buf.write(at, headers);
      if (!tail.empty()) buf.write(at + strings, tail);
      EXPECT_EQ(find_exe_end(buf.view(), at), located(at, at + EXE_MAX));
    }
  }
}

// Built from a single section whose raw data ends 3072 bytes after the
// match; what lies behind it counts only where a table describes it.
TEST(ExeFinder, EndsAtTheFurthestOfSectionsCertificatesAndStrings) {
  // PE32+ (optional header of 240 bytes) and PE32 (224), each signed with
  // a 1000-byte certificate table behind the section.
  const Bytes signed_plus = with_certificate(base_pe(4072), 0x20B, 3072, 1000);
  const Bytes signed_32 =
      with_certificate(base_pe(4072, 224), 0x10B, 3072, 1000);
  // 10 symbols behind the section, then a string table of 50 bytes.
  const Bytes unstripped = with_symbols(base_pe(), 3072, 10, 50);
  const uint64_t strings_end = 3072 + 180 + 50;
  std::vector<FinderCase> cases = {
      {"PE32+ certificate table", signed_plus, 0, located(0, 4072)},
      {"PE32 certificate table", signed_32, 0, located(0, 4072)},
      {"certificate table cut short", truncated(signed_plus, 4071), 0,
       need_more(0)},
      {"certificate table, bytes behind", signed_plus + filled(500, 0x4D), 0,
       located(0, 4072)},
      // Authenticode pads the table to 8 bytes; the directory's size holds
      // the padding, whatever the certificate's own length says.
      {"padded certificate",
       with_le(with_certificate(base_pe(4080), 0x20B, 3072, 1008), 3072, 1001),
       0, located(0, 4080)},
      {"certificate table inside the section",
       with_certificate(base_pe(), 0x20B, 1024, 1000), 0, located(0, 3072)},
      {"string table", unstripped, 0, located(0, strings_end)},
      {"string table cut short", truncated(unstripped, strings_end - 1), 0,
       need_more(0)},
      {"string table's size cut short", truncated(unstripped, 3072 + 183), 0,
       need_more(0)},
      {"string table, bytes behind", unstripped + filled(500, 0x4D), 0,
       located(0, strings_end)},
      // A size below 4 still leaves the size field itself.
      {"string table's size 0", with_symbols(base_pe(), 3072, 10, 0), 0,
       located(0, 3072 + 184)},
      {"no symbols, strings at the pointer",
       with_symbols(base_pe(), 3072, 0, 20), 0, located(0, 3092)},
      {"symbol count without a pointer", point_symbols(base_pe(3500), 0, 10), 0,
       located(0, 3072)},
      // Signed after linking: the certificate table follows the strings.
      {"strings, then certificates",
       with_certificate(with_symbols(base_pe(), 3072, 10, 50) + filled(2000),
                        0x20B, strings_end + 6, 1000),
       0, located(0, strings_end + 1006)},
      {"certificates, then strings",
       with_symbols(with_certificate(base_pe(4072), 0x20B, 3072, 1000), 4072,
                    10, 50),
       0, located(0, 4072 + 230)},
  };
  expect_cases(find_exe_end, cases);
}

// The certificate directory exists only where the magic places the data
// directories, NumberOfRvaAndSizes counts at least five of them and
// SizeOfOptionalHeader takes in its entry; else its bytes are no entry.
TEST(ExeFinder, ReadsTheCertificateEntryOnlyWhereTheOptionalHeaderHasIt) {
  const auto signed_pe = [](uint16_t optional_size, uint16_t magic,
                            uint32_t directories = 16) {
    return with_certificate(base_pe(4072, optional_size), magic, 3072, 1000,
                            directories);
  };
  const uint64_t counted = 4072, ignored = 3072;
  const std::vector<FinderCase> cases = {
      {"ROM magic", signed_pe(240, 0x107), 0, located(0, ignored)},
      {"no magic", signed_pe(240, 0), 0, located(0, ignored)},
      {"PE32 magic over a PE32+ layout",
       with_le(signed_pe(240, 0x20B), E_LFANEW + 24, 0x10B), 0,
       located(0, ignored)},
      {"PE32+ magic over a PE32 layout",
       with_le(signed_pe(224, 0x10B), E_LFANEW + 24, 0x20B), 0,
       located(0, ignored)},
      {"four directories", signed_pe(240, 0x20B, 4), 0, located(0, ignored)},
      {"five directories", signed_pe(240, 0x20B, 5), 0, located(0, counted)},
      {"PE32 header ends inside the entry", signed_pe(135, 0x10B), 0,
       located(0, ignored)},
      {"PE32 header ends with the entry", signed_pe(136, 0x10B), 0,
       located(0, counted)},
      {"PE32+ header ends inside the entry", signed_pe(151, 0x20B), 0,
       located(0, ignored)},
      {"PE32+ header ends with the entry", signed_pe(152, 0x20B), 0,
       located(0, counted)},
      {"magic only", signed_pe(2, 0x20B), 0, located(0, ignored)},
      {"offset 0", with_certificate(base_pe(4072), 0x20B, 0, 4072), 0,
       located(0, ignored)},
      {"size 0", with_certificate(base_pe(4072), 0x20B, 4000, 0), 0,
       located(0, ignored)},
  };
  expect_cases(find_exe_end, cases);
}

// A certificate entry or symbol pointer that reaches past the row's bound
// is damage, not a 300 MiB file: the sections are still carved, where
// refusing would lose a real executable to one bad field. Sums are 64-bit,
// so no field pair wraps to a near end.
TEST(ExeFinder, LeavesOutTablesThatReachBeyondTheRowsMaxSize) {
  const Bytes file = base_pe();
  const auto certificate = [&](uint64_t offset, uint64_t size) {
    return with_certificate(file, 0x20B, uint32_t(offset), uint32_t(size));
  };
  const auto strings_sized = [&](uint64_t size) {
    Bytes b = point_symbols(file, 3072, 10);
    put_le(b, 3072 + 180, size, 4);
    return b;
  };
  const uint64_t strings = 3072 + 180;
  const std::vector<FinderCase> cases = {
      {"certificate table ends at the bound", certificate(EXE_MAX - 100, 100),
       0, need_more(0)},
      {"certificate table ends past the bound", certificate(EXE_MAX - 100, 101),
       0, located(0, 3072)},
      {"largest certificate offset and size",
       certificate(0xFFFFFFFF, 0xFFFFFFFF), 0, located(0, 3072)},
      {"size field ends at the bound",
       point_symbols(file, uint32_t(EXE_MAX - 4), 0), 0, need_more(0)},
      {"size field ends past the bound",
       point_symbols(file, uint32_t(EXE_MAX - 3), 0), 0, located(0, 3072)},
      {"largest symbol pointer and count",
       point_symbols(file, 0xFFFFFFFF, 0xFFFFFFFF), 0, located(0, 3072)},
      // 18 x 0x0E38E38F is 2^32 + 6: in 32 bits the strings would sit 6
      // bytes behind the section.
      {"symbol count whose size wraps 32 bits",
       point_symbols(file, 3066, 0x0E38E38F) + filled(100), 0,
       located(0, 3072)},
      {"string table ends at the bound", strings_sized(EXE_MAX - strings), 0,
       need_more(0)},
      {"string table ends past the bound", strings_sized(EXE_MAX - strings + 1),
       0, located(0, 3072)},
      {"largest string table size", strings_sized(0xFFFFFFFF), 0,
       located(0, 3072)},
  };
  expect_cases(find_exe_end, cases);
}

struct RealPe {
  const char* name;
  uint64_t size;
  uint64_t sections_end;  // end of the last section's raw data
  const char* what;
};

// Made by make_pe_data.sh, and linuxx64.efi.stub from systemd-boot-efi.
// Each ends exactly where its last table ends; none holds other data.
const RealPe REAL_PES[] = {
    {"linuxx64.efi", 83297, 0x11400, "PE32+, symbols and strings"},
    {"signed32.exe", 16360, 14848, "PE32, certificate table"},
    {"symbols64.exe", 37924, 14848, "PE32+, symbols and strings"},
    {"signed_symbols64.exe", 39440, 14848,
     "PE32+, strings, then certificate table"},
};

TEST(ExeFinder, LocatesRealSignedAndUnstrippedFilesWhole) {
  for (const RealPe& pe : REAL_PES) {
    SCOPED_TRACE(std::string(pe.name) + ": " + pe.what);
    const Bytes file = data_file(pe.name);
    ASSERT_EQ(file.size(), pe.size);
    expect_cases(
        find_exe_end,
        {
            {"whole", file, 0, located(0, pe.size)},
            {"noise behind", file + filled(3000, 0x4D), 0, located(0, pe.size)},
            {"last byte missing", truncated(file, pe.size - 1), 0,
             need_more(0)},
            {"cut at the last section's end", truncated(file, pe.sections_end),
             0, need_more(0)},
        });
  }
}

// With the certificate entry and the symbol pointer cleared, the same
// files end at their last section again: the tables, not the file's
// length, decide.
TEST(ExeFinder, RealFilesEndAtTheirLastSectionWithoutTheirTables) {
  for (const RealPe& pe : REAL_PES) {
    SCOPED_TRACE(pe.name);
    Bytes file = data_file(pe.name);
    const uint64_t e_lfanew = *le32(view(file), 60);
    const uint64_t optional_header = e_lfanew + 24;
    const uint64_t directories =
        *le16(view(file), optional_header) == 0x10B ? 96 : 112;
    put_le(file, optional_header + directories + 32, 0, 8);
    put_le(file, e_lfanew + 12, 0, 4);
    expect_case(find_exe_end,
                {"tables cleared", file, 0, located(0, pe.sections_end)});
  }
}

}  // namespace
}  // namespace salvik
