// POSIX: a folder lies on the source when the block device that holds its
// file system is the source, one of its partitions, or a device built on
// them. Systems without sysfs answer only the first case.
#include <sys/stat.h>
#include <sys/types.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/block_device_stack.h"
#include "platform/source_device.h"

namespace salvik {
namespace {

namespace fs = std::filesystem;

DeviceNumber to_device_number(dev_t dev) {
  return {static_cast<unsigned>(major(dev)), static_cast<unsigned>(minor(dev))};
}

std::optional<DeviceNumber> device_of_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return to_device_number(st.st_dev);
}

// The output folder need not exist yet: what counts is the file system it
// will be created on, that of its nearest existing parent.
std::optional<DeviceNumber> device_of_folder(const std::string& folder) {
  std::error_code ec;
  fs::path path = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  for (;;) {
    if (std::optional<DeviceNumber> dev = device_of_file(path.string()))
      return dev;
    fs::path parent = path.parent_path();
    if (parent.empty() || parent == path) return std::nullopt;
    path = std::move(parent);
  }
}

std::optional<BlockDeviceInfo> describe_live(DeviceNumber dev) {
  return read_sysfs_block_device("/sys", dev);
}

// Replaces a file system's own device number (btrfs gives one that no block
// device carries) by that of the block device its mount line names.
DeviceNumber holding_block_device(DeviceNumber dev) {
  if (describe_live(dev)) return dev;
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return dev;
  std::ostringstream text;
  text << in.rdbuf();
  std::optional<std::string> source = mount_source_of(text.str(), dev);
  struct stat st;
  if (!source || ::stat(source->c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
    return dev;
  return to_device_number(st.st_rdev);
}

}  // namespace

bool output_on_source_device(const std::string& source,
                             const std::string& folder) {
  struct stat src;
  // A source that cannot be reached is the engine's to report.
  if (::stat(source.c_str(), &src) != 0 || !S_ISBLK(src.st_mode)) return false;
  std::optional<DeviceNumber> folder_dev = device_of_folder(folder);
  if (!folder_dev) return false;
  return device_lies_on(holding_block_device(*folder_dev),
                        to_device_number(src.st_rdev), describe_live,
                        device_of_file);
}

}  // namespace salvik
