// The scan buffer's window while it lives in a scratch file: a piece that
// starts the file becomes a file of its own with the window unchanged, and
// pages that a long read brings in are let go without changing a byte.
#include "engine/scan_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/window_trimmer.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t MB = 1048576;

// Appends `bytes` a chunk at a time, as the source reader does.
void append_in_chunks(ScanBuffer& buf, const Bytes& bytes) {
  for (uint64_t at = 0; at < bytes.size(); at += MB) {
    const uint64_t n = std::min<uint64_t>(MB, bytes.size() - at);
    const Room room = buf.room(n);
    ASSERT_TRUE(room);
    std::memcpy(room.bytes, bytes.data() + at, n);
    buf.commit(n);
  }
}

bool shows(const ScanBuffer& buf, const Bytes& bytes, uint64_t from) {
  return buf.size() == bytes.size() - from &&
         std::memcmp(buf.data(), bytes.data() + from, buf.size()) == 0;
}

TEST(ScanBuffer, PieceStartingTheScratchFileBecomesItsFileAndTheWindowStays) {
  TempDir dir;
  ScanBuffer buf(dir.path());
  const Bytes stream = inert_noise(40 * MB + 12345, 3);
  append_in_chunks(buf, stream);
  // Not a page's length: the pages shared with the bytes behind it move.
  const uint64_t piece = 35 * MB + 777;
  const ByteView held = buf.view().first(piece);

  // A piece that does not start the file stays where it is.
  EXPECT_EQ(buf.hand_over(buf.view().subspan(1, piece), dir.path() / "a"),
            HandOver::not_possible);
  write_file(dir.path() / "taken", bytes_of("earlier"));
  const HandOver first = buf.hand_over(held, dir.path() / "taken");
  if (first == HandOver::not_possible)
    GTEST_SKIP() << "this system copies every piece out of the scratch file";
  EXPECT_EQ(first, HandOver::name_taken);
  EXPECT_EQ(read_file(dir.path() / "taken"), bytes_of("earlier"));
  ASSERT_EQ(buf.hand_over(held, dir.path() / "piece"), HandOver::done);

  const Bytes expected(stream.begin(),
                       stream.begin() + static_cast<ptrdiff_t>(piece));
  EXPECT_TRUE(read_file(dir.path() / "piece") == expected);
  EXPECT_TRUE(shows(buf, stream, 0));
  // Read on, drop the piece and read on: the window goes on from the new
  // scratch file, and the piece's file keeps every byte.
  Bytes more = inert_noise(3 * MB, 4);
  Bytes longer = stream;
  append(longer, more);
  append_in_chunks(buf, more);
  EXPECT_TRUE(shows(buf, longer, 0));
  buf.drop_front(piece + 100);
  EXPECT_TRUE(shows(buf, longer, piece + 100));
  append_in_chunks(buf, inert_noise(40 * MB, 5));
  EXPECT_EQ(buf.size(), longer.size() - piece - 100 + 40 * MB);
  EXPECT_TRUE(read_file(dir.path() / "piece") == expected);
}

// What pends inside a piece handed over keeps its bytes while the window
// moves out of the piece's pages.
TEST(ScanBuffer, WindowStillInsideAPieceHandedOverMovesWhole) {
  TempDir dir;
  ScanBuffer buf(dir.path());
  const Bytes stream = inert_noise(36 * MB, 6);
  append_in_chunks(buf, stream);
  const uint64_t piece = 34 * MB + 5;
  if (buf.hand_over(buf.view().first(piece), dir.path() / "piece") !=
      HandOver::done)
    GTEST_SKIP() << "this system copies every piece out of the scratch file";
  buf.drop_front(20 * MB);
  Bytes longer = stream;
  const Bytes more = inert_noise(5 * MB, 7);
  append(longer, more);
  append_in_chunks(buf, more);
  EXPECT_TRUE(shows(buf, longer, 20 * MB));
  EXPECT_EQ(fs::file_size(dir.path() / "piece"), piece);
}

// In memory at its limit, the window has no room for more; the zeros the
// final sweep looks past the end for are still there, inside what it owns.
TEST(ScanBuffer, ZerosBehindAWindowAtItsMemoryLimit) {
  ScanBuffer buf({}, 8 * MB);
  const Bytes stream = inert_noise(8 * MB, 9);
  append_in_chunks(buf, stream);
  const Room none = buf.room(MB);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.why, NoRoom::over_limit);
  const ByteView padded = buf.view_with_zeros(SWEEP_PADDING);
  ASSERT_EQ(padded.size(), stream.size() + SWEEP_PADDING);
  EXPECT_EQ(std::memcmp(padded.data(), stream.data(), stream.size()), 0);
  EXPECT_TRUE(std::all_of(padded.begin() + stream.size(), padded.end(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(shows(buf, stream, 0));
}

// A long read through the window while a trimmer lives: the pages it
// brought in leave memory, and the window's bytes are what they were.
TEST(ScanBuffer, TrimmerLetsPagesOfALongReadGoAndKeepsTheBytes) {
  TempDir dir;
  ScanBuffer buf(dir.path());
  const Bytes stream = inert_noise(160 * MB, 8);
  append_in_chunks(buf, stream);
  uint64_t lowest = UINT64_MAX;
  {
    const WindowTrimmer trimmer(buf);
    EXPECT_TRUE(shows(buf, stream, 0));  // every page read
    // Given a few seconds on a busy machine, once the read is done.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      lowest = std::min(lowest, SpillMap::resident_mapped());
      if (lowest <= SCRATCH_PAGES_IN_MEMORY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (SpillMap::resident_mapped() == 0)
    GTEST_SKIP() << "this system does not tell the mapped pages in memory";
  EXPECT_LE(lowest, SCRATCH_PAGES_IN_MEMORY);
  EXPECT_TRUE(shows(buf, stream, 0));
}

}  // namespace
}  // namespace salvik::test
