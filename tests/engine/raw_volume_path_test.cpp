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

// A drive whose length query fails has no known length, which the report
// then leaves out: the volume's length as a file is no answer.
TEST(SourceLength, DriveIsOnlyAsLongAsItsDeviceTells) {
  const std::optional<uint64_t> none;
  const struct {
    bool drive;
    std::optional<uint64_t> device, file, length;
  } cases[] = {
      {true, 1u << 30, 0u, 1u << 30}, {true, none, 0u, none},
      {true, 0u, 0u, none},           {true, none, none, none},
      {false, none, 4096u, 4096u},    {false, 8192u, 4096u, 8192u},
      {false, none, 0u, 0u},  // an empty image file is 0 bytes long
      {false, none, none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.drive << " " << c.device.value_or(9)
                                    << " " << c.file.value_or(9));
    EXPECT_EQ(source_length(c.drive, c.device, c.file), c.length);
  }
}

}  // namespace
}  // namespace salvik
