#include "platform/sysfs_drives.h"

#include <gtest/gtest.h>

#include "tests/platform/fake_sysfs.h"

namespace salvik {
namespace {

using test::FakeSysfs;
using test::MMC_HOST;
using test::SATA_PORT;
using test::USB_PORT;

TEST(SysfsDrives, ListsRemovableUsbAndSdCardDisksInNameOrder) {
  FakeSysfs sys;
  sys.add(test::usb_stick_sdb());
  // A USB SSD that says it is not.
  sys.add({"sdc",
           std::string(USB_PORT) + "7:0:0:0",
           "0",
           976773168,
           {{"vendor", "Samsung"}, {"model", "Portable SSD T5"}}});
  // A card in a built-in reader.
  sys.add({"mmcblk0",
           std::string(MMC_HOST) + "mmc0:aaaa",
           "0",
           62333952,
           {{"type", "SD"}, {"name", "SD32G"}}});

  EXPECT_EQ(sysfs_drive_entries(sys.block(), "/dev"),
            (std::vector<DriveEntry>{
                {"/dev/mmcblk0  (SD card, 29.7 GiB, SD32G)", "/dev/mmcblk0"},
                {"/dev/sdb  (removable, 29.8 GiB, SanDisk Ultra)", "/dev/sdb"},
                {"/dev/sdc  (USB, 465.8 GiB, Samsung Portable SSD T5)",
                 "/dev/sdc"}}));
}

TEST(SysfsDrives, LeavesOutFixedVirtualAndEmptyDevices) {
  FakeSysfs sys;
  sys.add(test::sata_disk_sda());
  sys.add({"nvme0n1",
           "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0",
           "0",
           1000215216,
           {}});
  // An eMMC soldered to the board is an MMC, not an SD card.
  sys.add({"mmcblk1",
           std::string(MMC_HOST) + "mmc1:0001",
           "0",
           61071360,
           {{"type", "MMC"}}});
  // A card reader without a card, and an optical drive without a disc.
  sys.add({"sdd",
           std::string(USB_PORT) + "8:0:0:0",
           "1",
           0,
           {{"vendor", "Generic-"}, {"model", "SD/MMC"}}});
  sys.add({"sr0", std::string(SATA_PORT) + "1:0:0:0", "1", 0, {}});
  for (const char* name : {"loop0", "ram0", "zram0", "dm-0"})
    sys.add({name, std::string("virtual/block/") + name, "1", 2048, {}});

  EXPECT_EQ(sysfs_drive_entries(sys.block(), "/dev"),
            std::vector<DriveEntry>{});
}

TEST(SysfsDrives, NoSysfsGivesNoDrive) {
  EXPECT_TRUE(sysfs_drive_entries("/nonexistent/sys/block").empty());
}

TEST(SysfsDrives, SizesReadAsADrivesAre) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0.0 MiB"},
      {512ull << 20, "512.0 MiB"},
      {1000ull << 20, "1000.0 MiB"},
      {1ull << 30, "1.0 GiB"},
      {62521344ull * 512, "29.8 GiB"},
      {2000398934016ull, "1.8 TiB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(drive_size_text(bytes), text);
}

}  // namespace
}  // namespace salvik
