// A fabricated sysfs block tree, for the tests of the drive list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace salvik::test {

// A fabricated sysfs: each disk's folder lies under its bus's folder in
// devices/, and block/<name> links to it, as on a live system.
class FakeSysfs {
  using path = std::filesystem::path;

 public:
  FakeSysfs()
      : root_(std::filesystem::temp_directory_path() /
              ("salvik_sysfs_" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(root_ / "block");
  }
  ~FakeSysfs() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  struct Disk {
    std::string name;
    std::string bus_path;  // the device's folder under devices/
    std::string removable;
    uint64_t sectors;
    std::map<std::string, std::string> device;  // device/ attributes
  };

  void add(const Disk& disk) {
    const path device = root_ / "devices" / disk.bus_path;
    const path folder = device / "block" / disk.name;
    std::filesystem::create_directories(folder);
    write(folder / "removable", disk.removable + "\n");
    write(folder / "size", std::to_string(disk.sectors) + "\n");
    std::filesystem::create_directory_symlink(device, folder / "device");
    for (const auto& [attribute, value] : disk.device)
      write(device / attribute, value + "\n");
    std::filesystem::create_directory_symlink(folder,
                                              root_ / "block" / disk.name);
  }

  path block() const { return root_ / "block"; }

 private:
  static void write(const path& file, const std::string& text) {
    std::ofstream(file) << text;
  }
  path root_;
};

inline constexpr char USB_PORT[] =
    "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/";
inline constexpr char SATA_PORT[] =
    "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/";
inline constexpr char MMC_HOST[] = "pci0000:00/0000:00:1e.6/mmc_host/mmc0/";

/// A USB stick that says it is removable, its SCSI fields padded as the
/// kernel gives them; listed as "/dev/sdb  (removable, 29.8 GiB, SanDisk
/// Ultra)".
inline FakeSysfs::Disk usb_stick_sdb() {
  return {"sdb", std::string(USB_PORT) + "6:0:0:0", "1", 62521344,
          {{"vendor", "SanDisk "}, {"model", "Ultra           "}}};
}

/// The machine's own SATA disk, never listed.
inline FakeSysfs::Disk sata_disk_sda() {
  return {"sda", std::string(SATA_PORT) + "0:0:0:0", "0", 1000215216,
          {{"vendor", "ATA"}, {"model", "WDC WD10EZEX"}}};
}

}  // namespace salvik::test
