#include "engine/digest_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace salvik {
namespace {

std::vector<uint8_t> stream_of(uint64_t length) {
  std::vector<uint8_t> bytes(length);
  uint32_t x = 2463534242u;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

// The digests of a stream's first bytes, taken as the stream was added in
// parts, are those of the same bytes digested at once, wherever the piece
// ends: at a part's end, inside one, at the stream's end.
TEST(DigestAhead, DigestsOfTheFirstBytesAreThoseOfTheBytesThemselves) {
  constexpr uint64_t MiB = 1048576;
  struct Case {
    const char* name;
    uint64_t stream;
    uint64_t part;
    uint64_t length;
  } cases[] = {
      {"the whole stream, in reads", 12 * MiB + 37, MiB, 12 * MiB + 37},
      {"ending inside a read", 12 * MiB, MiB, 11 * MiB - 5},
      {"ending where a read ended", 9 * MiB, MiB, 8 * MiB},
      {"small parts, far past the lag", 30 * MiB, 100000, 28 * MiB + 1},
      {"one large part, split inside", 40 * MiB, 40 * MiB, 38 * MiB + 3},
      {"a stream shorter than the lag", 100000, 4096, 99999},
      {"nothing", 0, 4096, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = stream_of(c.stream);
    DigestAhead ahead;
    for (uint64_t at = 0; at < bytes.size(); at += c.part)
      ahead.add(ByteView(bytes.data() + at,
                         std::min<uint64_t>(c.part, bytes.size() - at)));
    const std::optional<Digests> got = ahead.digests_of_first(c.length);
    ASSERT_TRUE(got.has_value());
    const Digests want = digests_of(ByteView(bytes.data(), c.length));
    EXPECT_EQ(got->sha256, want.sha256);
    EXPECT_EQ(got->md5, want.md5);
  }
}

TEST(DigestAhead, LengthPastWhatWasAddedHasNoDigests) {
  const std::vector<uint8_t> bytes = stream_of(5000);
  DigestAhead ahead;
  ahead.add(ByteView(bytes.data(), bytes.size()));
  EXPECT_FALSE(ahead.digests_of_first(5001).has_value());
}

}  // namespace
}  // namespace salvik
