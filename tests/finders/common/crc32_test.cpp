#include "finders/common/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

TEST(Crc32, GivesTheValuesOfZlib) {
  // "123456789" is the usual check input of CRC-32; the expected values are
  // Python's zlib.crc32 of the same bytes.
  struct Case {
    Bytes buf;
    uint64_t pos, len;
    uint32_t crc;
  };
  const Case cases[] = {
      {text("123456789"), 0, 9, 0xCBF43926},
      {text("xx123456789yy"), 2, 9, 0xCBF43926},
      {text("abc"), 1, 0, 0x00000000},
      {filled(32, 0xFF), 0, 32, 0xFF6CAB0B},
      {text("7z archive start header"), 0, 23, 0x8C061857},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.buf.begin(), c.buf.end()));
    EXPECT_EQ(crc32_of(view(c.buf), c.pos, c.len), c.crc);
  }
}

// The readers that CRC a stream a block at a time carry the value on.
TEST(Crc32, CarriesOnAcrossSplitsAsZlibDoes) {
  Bytes big(3 << 20);
  uint32_t x = 88172645u;
  for (uint8_t& b : big)
    x ^= x << 13, x ^= x >> 17, x ^= x << 5, b = uint8_t(x);
  const uint32_t whole = static_cast<uint32_t>(
      crc32(0L, big.data(), static_cast<uInt>(big.size())));
  EXPECT_EQ(crc32_of(view(big), 0, big.size()), whole);
  for (size_t split : {size_t{0}, size_t{1}, size_t{15}, size_t{4096},
                       big.size() - 3, big.size()}) {
    SCOPED_TRACE(split);
    const uint32_t head = crc32_more(0, big.data(), split);
    EXPECT_EQ(crc32_more(head, big.data() + split, big.size() - split), whole);
  }
}

}  // namespace
}  // namespace salvik
