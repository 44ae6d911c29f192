// The Windows source: an image file is read as the file it is, by any
// name, and left as it was; a drive text opens the drive's raw volume.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/raw_device.h"
#include "engine/system_error_win32.h"
#include "engine/utf8_path.h"
#include "tests/test_util.h"

namespace salvik::test {
namespace {

TEST(RawDevice, ImageFileIsReadAsGivenToItsEndAndLeftUntouched) {
  TempDir dir;
  // A name beyond the system's code page, given as UTF-8 like every path.
  const std::filesystem::path image =
      dir.path() / utf8_path("carte \xC3\xA9t\xC3\xA9 \xE2\x9C\x93.img");
  const Bytes data = inert_noise(3 * 1048576 + 17);
  write_file(image, data);
  const auto written = std::filesystem::last_write_time(image);

  OpenResult opened = open_raw_device(path_text(image));
  ASSERT_TRUE(opened.device) << opened.error;
  EXPECT_EQ(opened.device->size(), data.size());
  // Reads of odd lengths at odd positions, as the scan's are.
  Bytes got;
  Bytes block(65537);
  for (ReadResult r;
       (r = opened.device->read(block.data(), block.size())).count > 0;) {
    ASSERT_EQ(r.status, ReadResult::Status::ok) << r.error;
    got.insert(got.end(), block.begin(), block.begin() + r.count);
  }
  EXPECT_TRUE(got == data);
  Bytes again(1000);
  ReadResult r = opened.device->read_at(1048573, again.data(), again.size());
  ASSERT_EQ(r.count, again.size()) << r.error;
  EXPECT_TRUE(std::equal(again.begin(), again.end(), data.begin() + 1048573));
  opened.device->close();

  run_engine(path_text(image), dir.str("out"));
  EXPECT_TRUE(read_file(image) == data);
  EXPECT_EQ(std::filesystem::last_write_time(image), written);
}

TEST(RawDevice, FailedOpenSaysWhy) {
  TempDir dir;
  OpenResult missing = open_raw_device(dir.str("none.img"));
  EXPECT_FALSE(missing.device);
  EXPECT_FALSE(missing.error.empty());
  EXPECT_NE(missing.error.back(), '.') << missing.error;
  // A drive letter that no drive has: its raw volume is what was asked for.
  OpenResult no_drive = open_plain_device("\\\\.\\B:");
  EXPECT_FALSE(no_drive.device);
  EXPECT_FALSE(no_drive.error.empty());
}

// A user who may not open a drive's raw volume is told how to get the
// rights. Under Wine the drive Z: (the Linux root) refuses; on Windows
// any fixed drive refuses a user who is not an administrator.
TEST(RawDevice, DriveRefusedForItsRightsSaysToRunAsAdministrator) {
  std::string refused;
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Z'; letter >= 'C' && refused.empty(); --letter) {
    if (!(drives & (1u << (letter - 'A')))) continue;
    const std::string volume = std::string("\\\\.\\") + letter + ":";
    HANDLE h = CreateFileA(volume.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    else if (GetLastError() == ERROR_ACCESS_DENIED)
      refused = std::string(1, letter) + ":";
  }
  if (refused.empty())
    GTEST_SKIP() << "every drive opens here (run as administrator)";
  OpenResult opened = open_raw_device(refused);
  ASSERT_FALSE(opened.device);
  EXPECT_NE(opened.error.find("administrator"), std::string::npos)
      << opened.error;
}

}  // namespace
}  // namespace salvik::test
