#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "finders/header_field_finders.h"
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

TEST(ExeFinder, LocatesAFileOfExactlyTheRowsMaxSize) {
  // Headers only: the section's raw data ends exactly at the bound.
  const Bytes headers =
      pe_file(64, {{1000, uint32_t(EXE_MAX - 1000)}}, 0, 4096);
  for (uint64_t at : {uint64_t(0), PREFIX}) {
    SCOPED_TRACE(at);
    SparseBuffer buf(at + EXE_MAX);
    buf.write(at, headers);
    EXPECT_EQ(find_exe_end(buf.view(), at), located(at, at + EXE_MAX));
  }
}

TEST(ExeFinder, LocatesARealPe32PlusImageThroughItsLastSection) {
  // linuxx64.efi.stub from systemd-boot-efi: 8 sections, the last
  // (.sdmagic) at file offset 0x11200 with 0x200 bytes of raw data. The
  // bytes behind it are not part of any section and are not carved.
  const Bytes file = data_file("linuxx64.efi");
  ASSERT_EQ(file.size(), 83297u);
  expect_case(find_exe_end, {"linuxx64.efi", file, 0, located(0, 0x11400)});
  expect_case(find_exe_end, {"linuxx64.efi, raw data cut",
                             truncated(file, 0x11400 - 1), 0, need_more(0)});
}

}  // namespace
}  // namespace salvik
