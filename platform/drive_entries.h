// The drive list of the window: what each entry shows, and the source the
// engine opens for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace salvik {

/// One drive of the window's drop-down. The source is kept apart from the
/// text shown, so that nothing is parsed back out of a label (a device
/// path may hold spaces).
struct DriveEntry {
  std::string label;   // "E:  (removable)", "/dev/sdb  (removable, …)"
  std::string source;  // what the engine opens: "E:", "/dev/sdb"
  bool operator==(const DriveEntry&) const = default;
};

/// The drive type code of removable drives, the only ones listed.
inline constexpr unsigned DRIVE_REMOVABLE = 2;

/// Answers the type code of the drive whose root path ("E:\") it is given.
using DriveTypeQuery = std::function<unsigned(const std::wstring& root)>;

/// The entries "{letter}:  (removable)", source "{letter}:", of the drives
/// that `mask` holds (bit 0 is A, bit 25 is Z; higher bits are ignored) and
/// that `drive_type` calls removable, in letter order. Other drives are not
/// asked about.
std::vector<DriveEntry> drive_entries(uint32_t mask,
                                      const DriveTypeQuery& drive_type);

}  // namespace salvik
