// Which block devices hold a file system's bytes, as the Linux kernel lays
// them out in sysfs: partitions under their disk, device-mapper and md
// devices over their members, loop devices over a file.
//
// The walk is kept apart from the system calls so that it can be checked on
// fabricated device trees, on any system.
#pragma once

#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace salvik {

/// A block device's major and minor number.
struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
  auto operator<=>(const DeviceNumber&) const = default;
};

/// What the kernel says one block device is built on.
struct BlockDeviceInfo {
  std::optional<DeviceNumber> whole_disk;  // set when it is a partition
  std::vector<DeviceNumber> slaves;  // members of a device-mapper or md device
  std::string backing_file;          // the file a loop device serves
};

/// Describes one device, or nullopt when the system knows no such device.
using BlockDeviceLookup =
    std::function<std::optional<BlockDeviceInfo>(DeviceNumber)>;
/// The device holding the file system of a file, or nullopt when the file
/// cannot be reached.
using FileDeviceLookup =
    std::function<std::optional<DeviceNumber>(const std::string& path)>;

/// True when the bytes of `dev` lie on `source`: `dev` is `source` or one
/// of its partitions, or a device-mapper, md or loop device built, at any
/// depth, on such a device (a loop device through the device of its
/// backing file).
bool device_lies_on(DeviceNumber dev, DeviceNumber source,
                    const BlockDeviceLookup& describe,
                    const FileDeviceLookup& device_of_file);

/// "MAJ:MIN" with optional trailing white space, as sysfs `dev` files and
/// /proc/self/mountinfo write it.
std::optional<DeviceNumber> parse_device_number(std::string_view text);

/// Reads what `dev` is built on from a sysfs tree rooted at `sysfs_root`
/// ("/sys" on a live system): <root>/dev/block/MAJ:MIN links to the
/// device's folder; a partition's folder holds a `partition` file and lies
/// inside its disk's folder; `slaves/` lists a mapped device's members;
/// `loop/backing_file` names a loop device's file.
std::optional<BlockDeviceInfo> read_sysfs_block_device(
    const std::filesystem::path& sysfs_root, DeviceNumber dev);

/// The mount source (such as "/dev/sda2") of the mount whose device number
/// is `dev`, from the text of /proc/self/mountinfo. Some file systems
/// (btrfs) give their files a device number of their own that no block
/// device carries; their mount line still names the device.
std::optional<std::string> mount_source_of(std::string_view mountinfo,
                                           DeviceNumber dev);

}  // namespace salvik
