#include "finders/kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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
// typed wrong in a kind's row shows. The first rows keep this order.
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
  ASSERT_GE(SIGNATURES.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& [key, header, footer] = rows[i];
    SCOPED_TRACE(key);
    EXPECT_EQ(SIGNATURES[i].key, key);
    EXPECT_EQ(hex(SIGNATURES[i].entry.header), header);
    EXPECT_EQ(hex(SIGNATURES[i].entry.footer), footer);
  }
}

// Every kind says how its pieces end, in exactly one way, and what its
// check makes of them; kinds filed in the same folder judge alike.
TEST(Kinds, EveryKindIsWholeAndEndsOneWayOnly) {
  std::set<std::string_view> keys;
  for (const Kind& kind : KINDS) {
    const SignatureEntry& e = kind.row.entry;
    SCOPED_TRACE(kind.key());
    EXPECT_TRUE(keys.insert(kind.key()).second);
    EXPECT_FALSE(kind.key().empty() || e.label.empty() || e.ext.empty());
    EXPECT_GE(e.header.size(), 2u);
    EXPECT_LE(e.header.size(), 21u);
    EXPECT_GT(e.max_size, 0u);
    EXPECT_NE(kind.check, nullptr) << "every kind says what its pieces are";
    const bool by_finder = kind.finder != nullptr;
    const bool by_footer = !e.footer.empty() && kind.end_rule != nullptr;
    EXPECT_TRUE(by_finder != by_footer) << "a finder, or a footer and its rule";
    EXPECT_FALSE(by_finder && (!e.footer.empty() || kind.end_rule));
    if (!by_finder) {
      EXPECT_EQ(kind.header_at, 0u);
    }
    if (kind.opening_check || kind.footer_ignores_case ||
        kind.search_resumes_behind_piece) {
      EXPECT_TRUE(by_footer);
    }
    for (const Kind& other : KINDS) {
      if (other.row.entry.ext != e.ext) continue;
      EXPECT_EQ(other.check, kind.check) << other.key();
    }
  }
}

TEST(Signatures, LookupByKey) {
  ASSERT_NE(find_signature("iso"), nullptr);
  EXPECT_EQ(find_signature("iso")->entry.max_size, 8589934592u);
  EXPECT_EQ(find_signature("mp4c")->entry.ext, "mp4");
  EXPECT_EQ(find_signature("gif89")->entry.ext, "gif");
  EXPECT_EQ(find_signature("HTML"), nullptr);
  EXPECT_EQ(find_kind("jpg")->finder, nullptr);
  ASSERT_NE(find_kind("gif89"), nullptr);
  EXPECT_EQ(find_kind("gif89")->finder, find_gif_end);
  EXPECT_EQ(find_kind("html2")->row.entry.footer, "</HTML>");
}

}  // namespace
}  // namespace salvik
