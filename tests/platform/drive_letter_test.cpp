#include "platform/drive_letter.h"

#include <gtest/gtest.h>

namespace salvik {
namespace {

TEST(DriveLetter, SourceNamesADriveOnlyAsADriveText) {
  const std::pair<const char*, std::optional<char>> cases[] = {
      {"E:", 'E'},
      {"e:", 'E'},
      {"E:\\", 'E'},
      {"E:\\\\", 'E'},
      {"E:/", 'E'},
      {"\\\\.\\E:", 'E'},
      {"\\\\.\\f:\\", 'F'},
      // An image file on a drive is not that drive.
      {"E:\\backup\\card.img", std::nullopt},
      {"E:card.img", std::nullopt},
      {"\\\\.\\PhysicalDrive1", std::nullopt},
      {"/dev/sdb", std::nullopt},
      {"card.img", std::nullopt},
      {"1:", std::nullopt},
      {"", std::nullopt},
  };
  for (auto [source, letter] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(source_drive_letter(source), letter);
  }
}

TEST(DriveLetter, FullPathsGiveTheirDrive) {
  const std::pair<const char*, std::optional<char>> cases[] = {
      {"E:\\Recup", 'E'},
      {"c:\\Users\\ana\\Recup", 'C'},
      {"D:/Recup", 'D'},
      {"E:", 'E'},
      {"\\\\?\\E:\\Recup", 'E'},
      {"\\\\server\\share\\Recup", std::nullopt},
      {"\\\\?\\UNC\\server\\share", std::nullopt},
      {"Recup", std::nullopt},
      {"", std::nullopt},
  };
  for (auto [path, letter] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path_drive_letter(path), letter);
  }
}

TEST(DriveLetter, OutputOnTheSourceDriveIsTheSameLetterWhateverItsCase) {
  struct Case {
    const char* source;
    const char* folder;
    bool same;
  };
  const Case cases[] = {
      {"E:", "E:\\Recup", true},
      {"e:\\", "E:\\Recup\\today", true},
      {"\\\\.\\E:", "e:/Recup", true},
      {"E:", "\\\\?\\E:\\Recup", true},
      {"E:", "C:\\Users\\ana\\Recup", false},
      {"E:", "\\\\server\\share\\Recup", false},
      // An image file is never refused, even beside its output.
      {"E:\\card.img", "E:\\Recup", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.folder);
    EXPECT_EQ(same_drive(c.source, c.folder), c.same);
  }
}

}  // namespace
}  // namespace salvik
