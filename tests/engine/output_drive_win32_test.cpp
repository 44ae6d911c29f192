// The Windows writer on output drives that refuse it: scripts/test-windows.sh
// mounts a full one and a write-protected one for Wine and names them in
// SALVIK_FULL_DRIVE and SALVIK_READ_ONLY_DRIVE; elsewhere the tests skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "engine/piece_writer.h"
#include "engine/utf8_path.h"
#include "finders/kinds.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

namespace fs = std::filesystem;

// A fresh folder on the drive `variable` names, or empty when none is.
fs::path folder_on(const char* variable) {
  const char* drive = std::getenv(variable);
  if (!drive || !*drive) return {};
  return utf8_path(drive) / ("out_" + std::to_string(std::random_device{}()));
}

std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory()) files.push_back(relative_text(it->path()));
  return files;
}

TEST(OutputDrive, PieceThatFillsTheDriveLeavesNoTemporaryFile) {
  const fs::path out = folder_on("SALVIK_FULL_DRIVE");
  if (out.empty()) GTEST_SKIP() << "no full drive named in SALVIK_FULL_DRIVE";
  // Larger than the room on the drive: the write fails part of the way.
  const Bytes piece = inert_noise(4 * 1048576);
  PieceWriter writer(path_text(out), [](const LogEvent&) {});
  bool failed = false;
  try {
    writer.write(*find_kind("jpg"), "jpg", piece, false, 0);
  } catch (const WriteError& e) {
    failed = true;
    EXPECT_FALSE(e.reason.empty());
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(files_under(out), std::vector<std::string>{});
  std::error_code ec;
  fs::remove_all(out, ec);
}

}  // namespace
}  // namespace salvik::test
