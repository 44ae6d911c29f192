#include "finders/crc32.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace salvik
