#include "engine/signatures.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/special_finders.h"

namespace salvik {
namespace {

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The byte strings as the format documents write them, so that an escape
// typed wrong in the table shows.
TEST(Signatures, HeadersAndFootersAreTheDocumentedBytes) {
  const std::tuple<const char*, const char*, const char*> rows[] = {
      {"jpg", "FF D8 FF", "FF D9"},
      {"png", "89 50 4E 47 0D 0A 1A 0A", "49 45 4E 44 AE 42 60 82"},
      {"gif", "47 49 46 38 37 61", ""},
      {"gif89", "47 49 46 38 39 61", ""},
      {"pdf", "25 50 44 46 2D", "25 25 45 4F 46"},
      {"zip", "50 4B 03 04", "50 4B 05 06"},
      {"bmp", "42 4D", ""},
      {"mp4c", "66 74 79 70", ""},
      {"mp3", "49 44 33", ""},
      {"rar", "52 61 72 21 1A 07", ""},
      {"7z", "37 7A BC AF 27 1C", ""},
      {"iso", "01 43 44 30 30 31 01", ""},
      {"exe", "4D 5A", ""},
      {"json", "7B 22", ""},
      {"html", "3C 68 74 6D 6C", "3C 2F 68 74 6D 6C 3E"},
      {"html2", "3C 48 54 4D 4C", "3C 2F 48 54 4D 4C 3E"},
      {"py", "23 21 2F 75 73 72 2F 62 69 6E 2F 65 6E 76 20 70 79 74 68 6F 6E",
       ""},
      {"bat", "40 65 63 68 6F 20 6F 66 66", ""},
  };
  ASSERT_EQ(SIGNATURES.size(), std::size(rows));
  for (size_t i = 0; i < SIGNATURES.size(); ++i) {
    const auto& [key, header, footer] = rows[i];
    SCOPED_TRACE(key);
    EXPECT_EQ(SIGNATURES[i].key, key);
    EXPECT_EQ(hex(SIGNATURES[i].entry.header), header);
    EXPECT_EQ(hex(SIGNATURES[i].entry.footer), footer);
  }
}

TEST(Signatures, EveryRowEndsOneWayOnly) {
  std::set<std::string_view> keys;
  int footers = 0, finders = 0, neither = 0;
  for (const SignatureRow& row : SIGNATURES) {
    EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    const bool has_finder = find_special_finder(row.key) != nullptr;
    EXPECT_FALSE(has_finder && row.entry.has_footer()) << row.key;
    footers += row.entry.has_footer();
    finders += has_finder;
    neither += !has_finder && !row.entry.has_footer();
    EXPECT_GE(row.entry.header.size(), 2u);
    EXPECT_LE(row.entry.header.size(), 21u);
  }
  EXPECT_EQ(footers, 6);
  EXPECT_EQ(finders, 12);
  EXPECT_EQ(neither, 0);
}

TEST(Signatures, LookupByKey) {
  ASSERT_NE(find_signature("iso"), nullptr);
  EXPECT_EQ(find_signature("iso")->entry.max_size, 8589934592u);
  EXPECT_EQ(find_signature("mp4c")->entry.ext, "mp4");
  EXPECT_EQ(find_signature("gif89")->entry.ext, "gif");
  EXPECT_EQ(find_signature("HTML"), nullptr);
  EXPECT_EQ(find_special_finder("jpg"), nullptr);
}

}  // namespace
}  // namespace salvik
