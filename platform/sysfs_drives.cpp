#include "platform/sysfs_drives.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <system_error>

namespace salvik {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, white space at both ends and runs of
// it inside folded to one space (SCSI vendor and model fields are padded).
std::string attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  std::string folded;
  for (char c : line) {
    const bool space = c == ' ' || c == '\t' || c == '\r';
    if (space) {
      if (!folded.empty() && folded.back() != ' ') folded += ' ';
    } else {
      folded += c;
    }
  }
  if (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

bool has_prefix(std::string_view name, std::string_view prefix) {
  return name.substr(0, prefix.size()) == prefix;
}

// Devices that hold no medium of their own: files, memory, mappings.
bool is_virtual(std::string_view name) {
  constexpr std::array<std::string_view, 4> PREFIXES = {"loop", "ram", "zram",
                                                        "dm-"};
  return std::any_of(PREFIXES.begin(), PREFIXES.end(),
                     [&](std::string_view p) { return has_prefix(name, p); });
}

// Why a disk is listed, as its entry says it; empty when it is not.
std::string why_listed(const fs::path& disk, std::string_view name) {
  if (attribute(disk / "removable") == "1") return "removable";
  // The device's folder lies under its bus's: .../usb2/2-1/.../block/sdb.
  std::error_code ec;
  const std::string place = fs::canonical(disk, ec).generic_string();
  if (!ec && place.find("/usb") != std::string::npos) return "USB";
  // A built-in reader's card; an eMMC soldered in says "MMC".
  if (has_prefix(name, "mmcblk") && attribute(disk / "device" / "type") == "SD")
    return "SD card";
  return {};
}

// "SanDisk Ultra" from a SCSI disk's vendor and model, or an MMC card's name.
std::string model_of(const fs::path& disk) {
  const fs::path device = disk / "device";
  std::string vendor = attribute(device / "vendor");
  std::string model = attribute(device / "model");
  if (model.empty()) model = attribute(device / "name");
  if (vendor.empty() || has_prefix(model, vendor)) return model;
  return model.empty() ? vendor : vendor + " " + model;
}

}  // namespace

std::string drive_size_text(uint64_t bytes) {
  constexpr std::array<const char*, 4> UNITS = {"MiB", "GiB", "TiB", "PiB"};
  double amount = static_cast<double>(bytes) / (1024.0 * 1024.0);
  size_t unit = 0;
  while (amount >= 1024.0 && unit + 1 < UNITS.size()) {
    amount /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", amount, UNITS[unit]);
  return text;
}

std::vector<DriveEntry> sysfs_drive_entries(const fs::path& sys_block,
                                            const fs::path& dev_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(sys_block, ec), end; !ec && it != end;
       it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());

  std::vector<DriveEntry> entries;
  for (const std::string& name : names) {
    if (is_virtual(name)) continue;
    const fs::path disk = sys_block / name;
    // The size attribute counts 512-byte sectors whatever the device's own.
    uint64_t sectors = 0;
    try {
      sectors = std::stoull(attribute(disk / "size"));
    } catch (const std::exception&) {
      continue;
    }
    if (sectors == 0) continue;
    const std::string why = why_listed(disk, name);
    if (why.empty()) continue;
    const std::string path = (dev_dir / name).string();
    std::string detail = why + ", " + drive_size_text(sectors * 512);
    if (const std::string model = model_of(disk); !model.empty())
      detail += ", " + model;
    entries.push_back({path + "  (" + detail + ")", path});
  }
  return entries;
}

}  // namespace salvik
