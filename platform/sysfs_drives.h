// The drives a Linux user may want to recover from, as the kernel lists its
// block devices in sysfs.
//
// Kept apart from the live system so that it can be checked on fabricated
// device trees, on any system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drive_entries.h"

namespace salvik {

/// The whole disks under `sys_block` ("/sys/block" on a live system) that a
/// memory card or stick would be: those the kernel calls removable, those
/// attached by USB (many USB sticks, SSDs and card readers say removable=0)
/// and SD cards in a built-in reader. Loop, RAM, zram and device-mapper
/// devices and devices of size 0 (a reader without a card) are left out.
/// Each entry shows as "/dev/sdb  (removable, 29.8 GiB, SanDisk Ultra)",
/// its source the node of that name under `dev_dir`; in name order.
std::vector<DriveEntry> sysfs_drive_entries(
    const std::filesystem::path& sys_block,
    const std::filesystem::path& dev_dir = "/dev");

/// A size as people read a drive's: "512.0 MiB", "29.8 GiB", "1.8 TiB".
std::string drive_size_text(uint64_t bytes);

}  // namespace salvik
