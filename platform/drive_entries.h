// The drive list of the window, built from the system's drive mask.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace salvik {

/// The drive type code of removable drives, the only ones listed.
inline constexpr unsigned DRIVE_REMOVABLE = 2;

/// Answers the type code of the drive whose root path ("E:\") it is given.
using DriveTypeQuery = std::function<unsigned(const std::wstring& root)>;

/// The entries "{letter}:  (removable)" of the drives that `mask` holds
/// (bit 0 is A, bit 25 is Z; higher bits are ignored) and that `drive_type`
/// calls removable, in letter order. Other drives are not asked about.
std::vector<std::string> drive_entries(uint32_t mask,
                                       const DriveTypeQuery& drive_type);

}  // namespace salvik
