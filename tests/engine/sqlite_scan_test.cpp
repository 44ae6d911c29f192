// Scans for SQLite databases over machine code and noise: the header's
// 16 bytes stand in the sqlite3 library itself, and no field after them
// may make a piece there. The databases the same image holds come back.
#include <gtest/gtest.h>

#include "engine/carving_engine.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

const std::filesystem::path DATA =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "finders" /
    "data";

TEST(SqliteScanOnHost, SharedLibrariesAndNoiseMakeNoDatabase) {
  const std::filesystem::path libs = "/usr/lib/x86_64-linux-gnu";
  const char* const names[] = {"libsqlite3.so.0", "libc.so.6", "libstdc++.so.6",
                               "libz.so.1"};
  constexpr uint64_t MB = 1048576;
  Bytes image;
  for (const char* name : names) {
    if (!std::filesystem::exists(libs / name))
      GTEST_SKIP() << libs / name << " is missing";
    append(image, read_file(libs / name));
  }
  std::mt19937 rng(11);
  for (uint64_t i = 0; i < 3 * MB; ++i)
    image.push_back(static_cast<uint8_t>(rng()));
  // A database behind all that, so the run shows it finds one.
  append(image, Bytes(4097, 0));
  const Bytes db = read_file(DATA / "contacts.sqlite");
  append(image, db);
  append(image, Bytes(8192, 0));

  TempDir dir;
  run_engine("image", dir.str("out"), {"sqlite"}, memory_opener(image));
  const auto files = files_under(dir.path() / "out");
  ASSERT_EQ(files.size(), 1u) << "pieces over code or noise";
  EXPECT_EQ(files.begin()->first.rfind("valid/sqlite/carved_sqlite_", 0), 0u);
  EXPECT_EQ(files.begin()->second, db);
}

}  // namespace
}  // namespace salvik::test
