// The bytes a benchmark image holds between its placed files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace salvik::bench {

/// What lies between the files: random bytes (a drive that held other data),
/// zeros (a wiped drive), or 64 KiB regions of noise, zeros and plain text
/// in turn (a drive in use).
enum class FillerMode { noise, zeros, mixed };

/// The mode named "noise", "zeros" or "mixed"; nothing for any other text.
std::optional<FillerMode> parse_filler_mode(std::string_view name);

/// The name that `parse_filler_mode` reads back.
std::string_view filler_mode_name(FillerMode mode);

/// Writes the filler of image positions [offset, offset + out.size()) into
/// `out`. Each byte depends only on mode, seed and its own position, so a
/// range written in one call or in several gives the same bytes.
void fill(FillerMode mode, uint64_t seed, uint64_t offset,
          std::span<uint8_t> out);

}  // namespace salvik::bench
