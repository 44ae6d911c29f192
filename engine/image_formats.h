// How a forensic image announces itself: the bytes an Expert Witness
// segment file opens with, and the names of the segments of a split raw
// image. Pure functions over names and bytes; nothing here opens a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace salvik {

/// Bytes read from the start of a file to tell whether it is an Expert
/// Witness segment file and which segment it is.
inline constexpr size_t EWF_HEADER_SIZE = 13;

/// Whether `head` opens with an Expert Witness signature: "EVF" (E01),
/// "LVF" (L01) or their second versions "EVF2" (Ex01) and "LEF2" (Lx01).
bool has_ewf_signature(std::span<const uint8_t> head);

/// The segment number a first-version segment file (E01, L01) records in
/// its header: 1 for the first segment. nullopt for a second-version file,
/// which keeps it elsewhere, or when `head` is too short or no segment file.
std::optional<uint16_t> ewf_segment_number(std::span<const uint8_t> head);

/// A split raw segment name cut at its number: "disk.003" is stem "disk",
/// number 3, written in 3 digits.
struct SplitName {
  std::string stem;
  uint32_t number = 0;
  size_t digits = 0;
};

/// `path` cut at a final extension of three or more digits, as dd, FTK and
/// split -d -a 3 name their pieces; nullopt for any other name.
std::optional<SplitName> split_name_of(std::string_view path);

/// The path of segment `number` of the split image `name` belongs to, its
/// number written in at least as many digits as `name`'s.
std::string split_segment_path(const SplitName& name, uint32_t number);

}  // namespace salvik
