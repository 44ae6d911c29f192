/*
 * Checks how a bitmask of drive letters becomes a list of entries, without touching real drives.
 * Tests pass drive_entries a mask and a callback from FakeSystem, which answers from a preset
 * table and logs each root path, then compare the entries, the log or both.
 */
#include "platform/drive_entries.h"

#include <gtest/gtest.h>

#include <map>

namespace salvik {
namespace {

constexpr unsigned DRIVE_FIXED = 3;
constexpr unsigned DRIVE_CDROM = 5;
constexpr unsigned DRIVE_NO_ROOT_DIR = 1;

// Takes capitals only: 'A' gives bit 0, 'C' gives 4, 'Z' gives bit 25.
uint32_t bit(char letter) { return uint32_t{1} << (letter - 'A'); }

// A system whose drives have the given types; records every root asked.
struct FakeSystem {
  std::map<std::wstring, unsigned> types;
  std::vector<std::wstring> asked;

  DriveTypeQuery query() {
    // The callback holds a pointer to this object, so the FakeSystem must outlive it.
    return [this](const std::wstring& root) {
      asked.push_back(root);
      auto it = types.find(root);
      return it == types.end() ? DRIVE_NO_ROOT_DIR : it->second;
    };
  }
};

TEST(DriveEntries, ListsOnlyRemovableDrivesInLetterOrder) {
  FakeSystem system;
  system.types = {{L"C:\\", DRIVE_FIXED},
                  {L"E:\\", DRIVE_REMOVABLE},
                  {L"G:\\", DRIVE_REMOVABLE}};
  const auto entries =
      drive_entries(bit('G') | bit('C') | bit('E'), system.query());
  EXPECT_EQ(entries, (std::vector<DriveEntry>{{"E:  (removable)", "E:"},
                                              {"G:  (removable)", "G:"}}));
}

TEST(DriveEntries, AsksAboutEachDriveOfTheMaskByItsRootPath) {
  FakeSystem system;
  drive_entries(bit('A') | bit('D') | bit('Z'), system.query());
  EXPECT_EQ(system.asked,
            (std::vector<std::wstring>{L"A:\\", L"D:\\", L"Z:\\"}));
}

TEST(DriveEntries, IgnoresBitsAboveZ) {
  FakeSystem system;
  system.types = {{L"Z:\\", DRIVE_REMOVABLE}};
  // 0xFC000000 sets bits 26 to 31, just past Z.
  const auto entries = drive_entries(0xFC000000u | bit('Z'), system.query());
  EXPECT_EQ(entries, (std::vector<DriveEntry>{{"Z:  (removable)", "Z:"}}));
  EXPECT_EQ(system.asked.size(), 1u);
}

TEST(DriveEntries, LeavesOutEveryOtherDriveType) {
  // Type 2, removable on Windows, is the value skipped between 0 and 6.
  for (unsigned type :
       {0u, DRIVE_NO_ROOT_DIR, DRIVE_FIXED, 4u, DRIVE_CDROM, 6u}) {
    SCOPED_TRACE(type);
    FakeSystem system;
    system.types = {{L"F:\\", type}};
    EXPECT_TRUE(drive_entries(bit('F'), system.query()).empty());
  }
}

TEST(DriveEntries, FailedMaskGivesNoEntryAndNoQuery) {
  FakeSystem system;
  // GetLogicalDrives returns 0 when it fails.
  EXPECT_TRUE(drive_entries(0, system.query()).empty());
  EXPECT_TRUE(system.asked.empty());
}

}  // namespace
}  // namespace salvik
