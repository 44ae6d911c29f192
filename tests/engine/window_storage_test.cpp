// The storages the scan's window lives in, the hand-over of a piece from a
// scratch file and the digests that follow the window's front, each alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/digests.h"
#include "engine/front_digests.h"
#include "engine/handed_piece.h"
#include "engine/heap_storage.h"
#include "engine/memory_budget.h"
#include "engine/scan_buffer.h"
#include "engine/scratch_storage.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t MB = 1048576;

bool all_zeros(const uint8_t* at, uint64_t length) {
  return std::all_of(at, at + length, [](uint8_t b) { return b == 0; });
}

// The padding behind the capacity is the storage's own: AddressSanitizer
// or the mapping's end would stop a write there otherwise.
TEST(HeapStorage, IsPageAlignedAndOwnsThePaddingBehindItsCapacity) {
  const HeapStorage heap = HeapStorage::allocate(3 * MB + 5);
  ASSERT_TRUE(heap);
  EXPECT_EQ(heap.capacity(), 3 * MB + 5);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(heap.data()) % HeapStorage::PAGE, 0u);
  std::memset(heap.data() + heap.capacity(), 0, SWEEP_PADDING);
  EXPECT_TRUE(all_zeros(heap.data() + heap.capacity(), SWEEP_PADDING));
}

TEST(ScratchStorage, CannotBeMadeInAFolderThatIsNotThere) {
  TempDir dir;
  bool made = true;
  EXPECT_EQ(ScratchStorage::create(dir.path() / "missing", MB, {}, made),
            nullptr);
  EXPECT_FALSE(made);
}

TEST(ScratchStorage, KeepsItsBytesAsItGrowsAndOwnsThePadding) {
  TempDir dir;
  const Bytes front = inert_noise(MB + 3, 1);
  bool made = false;
  std::unique_ptr<ScratchStorage> scratch =
      ScratchStorage::create(dir.path(), 2 * MB, front, made);
  ASSERT_NE(scratch, nullptr);
  EXPECT_TRUE(made);
  EXPECT_GE(scratch->capacity(), 2 * MB);
  // A read lands in the staging room and then at its place in the file.
  const Bytes read = inert_noise(MB, 2);
  uint8_t* staging = scratch->staging(read.size());
  ASSERT_NE(staging, nullptr);
  std::memcpy(staging, read.data(), read.size());
  scratch->commit_staged(front.size(), read.size());
  ASSERT_TRUE(scratch->grow(9 * MB));
  EXPECT_GE(scratch->capacity(), 9 * MB);
  EXPECT_EQ(std::memcmp(scratch->data(), front.data(), front.size()), 0);
  EXPECT_EQ(
      std::memcmp(scratch->data() + front.size(), read.data(), read.size()), 0);
  std::memset(scratch->data() + scratch->capacity(), 0, SWEEP_PADDING);
  EXPECT_TRUE(all_zeros(scratch->data() + scratch->capacity(), SWEEP_PADDING));
}

TEST(HandedPiece, FrontOfTheScratchFileBecomesAFileAndTheStorageGoesOn) {
  TempDir dir;
  const Bytes stream = inert_noise(3 * MB + 100, 3);
  bool made = false;
  std::unique_ptr<ScratchStorage> scratch =
      ScratchStorage::create(dir.path(), stream.size(), stream, made);
  ASSERT_NE(scratch, nullptr);
  const uint8_t* before = scratch->data();
  const uint64_t piece = 2 * MB + 7;  // not on a page
  std::unique_ptr<HandedPiece> handed =
      HandedPiece::split(*scratch, piece, stream.size() + SWEEP_PADDING);
  if (!handed) GTEST_SKIP() << "this system copies every piece out";
  EXPECT_EQ(handed->size(), piece);
  EXPECT_EQ(handed->mapped(), piece / HeapStorage::PAGE * HeapStorage::PAGE);
  // The bytes are where they were, whichever map now shows them.
  EXPECT_EQ(handed->data(), before);
  EXPECT_EQ(scratch->data(), before + handed->mapped());
  EXPECT_EQ(std::memcmp(before, stream.data(), stream.size()), 0);
  EXPECT_GE(scratch->capacity(), stream.size() - handed->mapped());
  const Status linked = handed->link(dir.path() / "piece");
  ASSERT_TRUE(linked.ok()) << linked.reason();
  EXPECT_TRUE(handed->link(dir.path() / "piece").is_name_taken());
  EXPECT_TRUE(read_file(dir.path() / "piece") ==
              Bytes(stream.begin(), stream.begin() + piece));
}

TEST(FrontDigests, AreThoseOfTheFrontOnlyWhileItStartsTheFile) {
  const Bytes held = inert_noise(3 * MB, 4);
  const Bytes more = inert_noise(6 * MB, 5);
  Bytes window = held;
  append(window, more);
  const uint64_t piece = 5 * MB + 11;
  DigestStream expected_stream;
  expected_stream.update(ByteView(window).first(piece));
  const Digests expected = expected_stream.finish();

  FrontDigests front;
  front.front_starts_file(held);
  front.appended(more);
  // A piece that does not start the window is not the one digested.
  EXPECT_FALSE(front.take(ByteView(window).subspan(1, piece), window));
  const std::optional<Digests> taken =
      front.take(ByteView(window).first(piece), window);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->sha256, expected.sha256);
  EXPECT_EQ(taken->md5, expected.md5);
  // Spent, and nothing is taken once the front is lost.
  EXPECT_FALSE(front.take(ByteView(window).first(piece), window));
  front.front_starts_file(held);
  front.front_lost();
  EXPECT_FALSE(front.take(ByteView(window).first(MB), window));
}

// Each way the window finds no room says which it is, and the final sweep
// still has its zeros.
TEST(ScanBuffer, SaysWhyItHasNoRoom) {
  TempDir dir;
  struct Case {
    const char* name;
    fs::path folder;
    NoRoom why;
  };
  const Case cases[] = {
      {"no scratch file", {}, NoRoom::over_limit},
      {"scratch folder missing", dir.path() / "missing",
       NoRoom::scratch_not_made},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanBuffer buf(c.folder, WINDOW_IN_MEMORY + 4 * MB);
    Room room;
    uint64_t filled = 0;
    while ((room = buf.room(MB))) {
      std::memset(room.bytes, 7, MB);
      buf.commit(MB);
      filled += MB;
      ASSERT_LE(filled, WINDOW_IN_MEMORY + 4 * MB);
    }
    EXPECT_EQ(room.why, c.why);
    const ByteView padded = buf.view_with_zeros(SWEEP_PADDING);
    EXPECT_EQ(padded.size(), filled + SWEEP_PADDING);
    EXPECT_TRUE(all_zeros(padded.data() + filled, SWEEP_PADDING));
  }
}

}  // namespace
}  // namespace salvik::test
