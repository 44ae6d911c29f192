// A 7z archive split in two on an image laid out in clusters comes out of
// the engine valid and whole, with its fragments logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/test_util.h"

namespace salvik {
namespace {

constexpr uint64_t CLUSTER = 4096;

test::Bytes archive(const char* name) {
  return test::read_file(
      std::filesystem::path(__FILE__).parent_path().parent_path() / "finders" /
      "data" / name);
}

void append_padded(test::Bytes& to, const test::Bytes& b) {
  to.insert(to.end(), b.begin(), b.end());
  to.resize((to.size() + CLUSTER - 1) / CLUSTER * CLUSTER, 0);
}

TEST(SevenZipReassemblyPass, SplitArchiveComesOutValidWithItsFragmentsLogged) {
  const test::Bytes stored = archive("stored.7z");
  const test::Bytes normal = archive("normal.7z");
  const test::Bytes ultra = archive("ultra.7z");
  const uint64_t first = 3 * CLUSTER;
  // Whole archives, from whose starts the engine tells the clusters; then
  // the stored one's first piece, another archive, its rest.
  test::Bytes image;
  append_padded(image, normal);
  append_padded(image, ultra);
  append_padded(image, normal);
  const uint64_t start = image.size();
  append_padded(image, test::Bytes(stored.begin(), stored.begin() + first));
  append_padded(image, normal);
  const uint64_t second = image.size();
  append_padded(image, test::Bytes(stored.begin() + first, stored.end()));
  image.resize(image.size() + 8 * CLUSTER, 0x5A);

  test::TempDir dir;
  const test::RunRecord rec = test::run_engine("card", dir.str("out"), {"7z"},
                                               test::memory_opener(image));
  const auto it =
      std::find(rec.logs.begin(), rec.logs.end(),
                "  fragments: " + std::to_string(start) + "+" +
                    std::to_string(first) + ", " + std::to_string(second) +
                    "+" + std::to_string(stored.size() - first));
  ASSERT_NE(it, rec.logs.end()) << ::testing::PrintToString(rec.logs);
  ASSERT_NE(it, rec.logs.begin());
  const std::string& line = *(it - 1);
  EXPECT_EQ(line.rfind("[OK] valid/7z/", 0), 0u) << line;
  const std::string name = line.substr(5, line.find("  (") - 5);
  EXPECT_EQ(test::files_under(dir.path() / "out").at(name), stored);
  EXPECT_EQ(rec.count(CarveStatus::corrupted), 0u);
}

}  // namespace
}  // namespace salvik
