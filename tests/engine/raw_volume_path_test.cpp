// Windows drive texts, which the rules read without the system, on every
// system.
#include <gtest/gtest.h>

#include "engine/raw_device.h"

namespace salvik {
namespace {

TEST(RawVolumePath, DropsTrailingSeparatorsAndKeepsOnePrefix) {
  for (const char* drive :
       {"E:", "E:\\", "E:\\\\\\", "E:/", "\\\\.\\E:", "\\\\.\\E:\\"})
    EXPECT_EQ(raw_volume_path(drive), "\\\\.\\E:") << drive;
}

TEST(NamesADrive, OnlyALetterAndAColonNameTheWholeDrive) {
  const struct {
    const char* text;
    bool drive;
  } cases[] = {
      {"E:", true},
      {"e:\\", true},
      {"E:/", true},
      {"\\\\.\\E:", true},
      {"\\\\.\\e:\\", true},
      // files on a drive, or in its current folder
      {"E:\\disk.img", false},
      {"E:disk.img", false},
      {"C:\\cards\\E:", false},
      // other devices and relative names are opened as given
      {"\\\\.\\PhysicalDrive1", false},
      {"disk.img", false},
      {"1:", false},
      {":", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names_a_drive(c.text), c.drive) << '"' << c.text << '"';
}

}  // namespace
}  // namespace salvik
