#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <utility>

#include "finders/common/bounded_reader.h"
#include "finders/exe/exe.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {

namespace {

using namespace test;

constexpr CarveStatus VALID = CarveStatus::valid;
constexpr CarveStatus CORRUPTED = CarveStatus::corrupted;

CarveStatus judge(const Bytes& b) { return exe_verdict(view(b)); }

uint64_t pe_at(const Bytes& f) { return *le32(view(f), 60); }
uint64_t optional_at(const Bytes& f) { return pe_at(f) + 24; }
uint64_t checksum_at(const Bytes& f) { return optional_at(f) + 64; }
uint64_t section_table_at(const Bytes& f) {
  return optional_at(f) + *le16(view(f), pe_at(f) + 20);
}

Bytes with_le(Bytes f, uint64_t pos, uint64_t value, unsigned width) {
  put_le(f, pos, value, width);
  return f;
}

/// Where the furthest section's raw data ends.
uint64_t sections_end(const Bytes& f) {
  uint64_t end = 0;
  const uint64_t table = section_table_at(f);
  for (uint64_t i = 0; i < *le16(view(f), pe_at(f) + 6); ++i)
    end = std::max(end, *le32(view(f), table + 40 * i + 16) +
                            *le32(view(f), table + 40 * i + 20));
  return end;
}

/// `f` with the 16-bit words at `at` and `at` + 2 swapped.
Bytes swapped_words(Bytes f, uint64_t at) {
  std::swap(f[at], f[at + 2]);
  std::swap(f[at + 1], f[at + 3]);
  return f;
}

/// `f` with `block` written over its bytes from `at` on.
Bytes overwritten(Bytes f, uint64_t at, const Bytes& block) {
  std::copy(block.begin(), block.end(), f.begin() + at);
  return f;
}

// Made by make_pe_data.sh with MinGW's GNU ld, which writes the image
// checksum, and osslsigncode, which refreshes it; linuxx64.efi is systemd's
// EFI stub. linuxx64.efi is of odd length, so its last byte is summed as a
// word of its own.
const char* const REAL_PES[] = {"signed32.exe", "symbols64.exe",
                                "signed_symbols64.exe", "linuxx64.efi"};

TEST(ExeCheck, JudgesRealFilesByTheirChecksum) {
  for (const char* name : REAL_PES) {
    SCOPED_TRACE(name);
    const Bytes file = data_file(name);
    ASSERT_NE(*le32(view(file), checksum_at(file)), 0u) << "no checksum";
    const uint64_t middle = file.size() / 2;
    const uint64_t stated = *le32(view(file), checksum_at(file));
    const struct {
      const char* what;
      Bytes piece;
      CarveStatus want;
    } cases[] = {
        {"whole", file, VALID},
        {"first half", truncated(file, middle), CORRUPTED},
        {"last byte missing", truncated(file, file.size() - 1), CORRUPTED},
        {"a zero byte behind", file + filled(1), CORRUPTED},
        {"4 KiB of noise over the middle",
         overwritten(file, middle - 2048, random_bytes(4096)), CORRUPTED},
        {"one bit changed", with_le(file, middle, file[middle] ^ 0x10, 1),
         CORRUPTED},
        {"checksum one more", with_le(file, checksum_at(file), stated + 1, 4),
         CORRUPTED},
        // The checksum is a sum, blind to the order of the words.
        {"two words swapped", swapped_words(file, middle & ~uint64_t{1}),
         VALID},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(judge(c.piece), c.want);
    }
  }
}

TEST(ExeCheck, WithoutAChecksumJudgesOnlyTheStructure) {
  for (const char* name : REAL_PES) {
    SCOPED_TRACE(name);
    const Bytes file = data_file(name);
    const Bytes bare = with_le(file, checksum_at(file), 0, 4);
    const uint64_t table = section_table_at(bare);
    const uint64_t sections = *le16(view(bare), pe_at(bare) + 6);
    const uint64_t last = table + 40 * (sections - 1);
    const struct {
      const char* what;
      Bytes piece;
      CarveStatus want;
    } cases[] = {
        {"whole", bare, VALID},
        // What a zero checksum cannot tell.
        {"4 KiB of noise over the middle",
         overwritten(bare, bare.size() / 2 - 2048, random_bytes(4096)), VALID},
        {"first half", truncated(bare, bare.size() / 2), CORRUPTED},
        // Each file keeps a table (certificates, or symbols and strings)
        // behind its last section.
        {"cut at the last section's end", truncated(bare, sections_end(bare)),
         CORRUPTED},
        {"the last section one byte longer than the piece",
         with_le(bare, last + 16,
                 bare.size() - *le32(view(bare), last + 20) + 1, 4),
         CORRUPTED},
        {"the last section's pointer past the piece",
         with_le(bare, last + 20, bare.size(), 4), CORRUPTED},
        {"a section without raw data points anywhere",
         with_le(with_le(bare, last + 16, 0, 4), last + 20, 0xFFFFFFF0, 4),
         VALID},
        {"section table cut",
         with_le(bare, pe_at(bare) + 6, (bare.size() - table) / 40 + 1, 2),
         CORRUPTED},
        {"PE signature damaged", with_le(bare, pe_at(bare), 0x00004551, 4),
         CORRUPTED},
        {"e_lfanew past the piece", with_le(bare, 60, bare.size() - 8, 4),
         CORRUPTED},
        {"unknown optional-header magic",
         with_le(bare, optional_at(bare), 0x107, 2), CORRUPTED},
        {"optional header too short for CheckSum",
         with_le(bare, pe_at(bare) + 20, 67, 2), CORRUPTED},
        {"DOS signature damaged", with_le(bare, 0, 'Z' | ('M' << 8), 2),
         CORRUPTED},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(judge(c.piece), c.want);
    }
  }
}

TEST(ExeCheck, RefusesPiecesTooShortForTheirHeaders) {
  const Bytes file = data_file("symbols64.exe");
  const uint64_t table = section_table_at(file);
  for (uint64_t n : {uint64_t{0}, uint64_t{2}, uint64_t{63}, pe_at(file) + 23,
                     optional_at(file) + 67, table + 39}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(judge(truncated(file, n)), CORRUPTED);
  }
}

}  // namespace
}  // namespace salvik
