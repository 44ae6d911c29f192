#include "engine/image_formats.h"

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace salvik::test {
namespace {

TEST(SplitName, CutsAFinalNumberOfThreeOrMoreDigits) {
  struct Case {
    const char* path;
    bool split;
    const char* stem;
    uint32_t number;
    size_t digits;
  };
  const Case cases[] = {
      {"disk.001", true, "disk", 1, 3},
      {"/cases/7/usb.dd.012", true, "/cases/7/usb.dd", 12, 3},
      {"big.1000", true, "big", 1000, 4},
      {"photo.1", false},   // too short to be a segment number
      {"disk.01a", false},  // not all digits
      {"disk.001/x", false},
      {"/cases/.001", false},  // a name that is only a number
      {"disk", false},
      {"disk.0000000001", false},  // too long to count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<SplitName> name = split_name_of(c.path);
    ASSERT_EQ(name.has_value(), c.split);
    if (!c.split) continue;
    EXPECT_EQ(name->stem, c.stem);
    EXPECT_EQ(name->number, c.number);
    EXPECT_EQ(name->digits, c.digits);
  }
}

TEST(SplitName, NextSegmentsKeepTheDigitsAndGrowPastThem) {
  const SplitName name = *split_name_of("d/disk.001");
  EXPECT_EQ(split_segment_path(name, 2), "d/disk.002");
  EXPECT_EQ(split_segment_path(name, 999), "d/disk.999");
  EXPECT_EQ(split_segment_path(name, 1000), "d/disk.1000");
}

TEST(EwfHeader, SignaturesAndTheFirstVersionsSegmentNumber) {
  // Signature, a byte that opens the fields, the segment number (LE), two
  // bytes that close them.
  auto header = [](std::string_view signature, uint8_t lo, uint8_t hi) {
    Bytes b(signature.begin(), signature.end());
    append(b, Bytes{0x01, lo, hi, 0x00, 0x00});
    return b;
  };
  const std::string_view E01("EVF\x09\x0d\x0a\xff\x00", 8);
  const std::string_view L01("LVF\x09\x0d\x0a\xff\x00", 8);
  const std::string_view EX01("EVF2\x0d\x0a\x81\x00", 8);
  EXPECT_TRUE(has_ewf_signature(header(E01, 1, 0)));
  EXPECT_EQ(ewf_segment_number(header(E01, 1, 0)), 1);
  EXPECT_EQ(ewf_segment_number(header(E01, 2, 1)), 258);
  EXPECT_EQ(ewf_segment_number(header(L01, 3, 0)), 3);
  EXPECT_TRUE(has_ewf_signature(header(EX01, 9, 9)));
  EXPECT_EQ(ewf_segment_number(header(EX01, 9, 9)), std::nullopt);

  Bytes damaged = header(E01, 1, 0);
  damaged[6] = 0xfe;
  EXPECT_FALSE(has_ewf_signature(damaged));
  EXPECT_FALSE(has_ewf_signature(bytes_of("EVF\x09")));
  EXPECT_EQ(ewf_segment_number(bytes_of(E01)), std::nullopt);
}

}  // namespace
}  // namespace salvik::test
