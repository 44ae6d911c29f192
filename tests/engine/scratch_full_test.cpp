// The scan's window in a scratch file on an output drive that fills up: the
// file cannot grow, the window is too long to go back to memory, and the
// final sweep's zeros still lie in what the window owns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/memory_budget.h"
#include "engine/scan_buffer.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

constexpr uint64_t MB = 1048576;

TEST(ScratchFileOnAFullDrive, ZerosBehindAWindowThatCannotGrow) {
  TempDir dir;
  const std::filesystem::path drive = dir.path() / "small";
  SmallFileSystem small(drive, "80m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Memory takes the window up to where it moves to the scratch file, and
  // not once the file is full.
  ScanBuffer buf(drive, WINDOW_IN_MEMORY + 8 * MB);
  Room room;
  uint64_t chunks = 0;
  while ((room = buf.room(MB))) {
    std::memset(room.bytes, static_cast<int>(chunks % 251), MB);
    buf.commit(MB);
    ASSERT_LT(++chunks, 80u);
  }
  EXPECT_EQ(room.why, NoRoom::scratch_full);
  ASSERT_TRUE(buf.in_scratch_file());
  const ByteView padded = buf.view_with_zeros(SWEEP_PADDING);
  ASSERT_EQ(padded.size(), chunks * MB + SWEEP_PADDING);
  for (uint64_t c = 0; c < chunks; c += 7)
    EXPECT_EQ(padded[c * MB + 5], c % 251) << "chunk " << c;
  EXPECT_TRUE(std::all_of(padded.begin() + chunks * MB, padded.end(),
                          [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace salvik::test
