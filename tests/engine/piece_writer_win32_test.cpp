// The Windows writer's files as Explorer shows them: a temporary file is
// hidden while it is written, and the file it becomes is not.
#include <gtest/gtest.h>

#include "engine/piece_writer.h"
#include "engine/system_error_win32.h"
#include "finders/kinds.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

bool hidden(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_HIDDEN);
}

TEST(PieceWriterOnWindows, TemporaryFileIsHiddenAndTheCarvedFileIsNot) {
  TempDir dir;
  PieceWriter writer(dir.str("out"), [](const LogEvent&) {});
  const Bytes piece = inert_noise(70000);
  const HeldPiece held = writer.hold(piece, nullptr);
  const std::filesystem::path temp = dir.path() / "out" / held.temp;
  ASSERT_TRUE(std::filesystem::exists(temp)) << temp;
  EXPECT_TRUE(hidden(temp)) << temp;

  writer.file_held(held, *find_kind("jpg"), "jpg", piece.size(), 0);
  const std::filesystem::path carved =
      dir.path() / "out/corrupted/jpg/carved_jpg_0001.jpg";
  ASSERT_TRUE(std::filesystem::exists(carved));
  EXPECT_FALSE(hidden(carved));
}

}  // namespace
}  // namespace salvik::test
