// The size of the source a scan reads, to tell how far along the scan is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace salvik {

/// Bytes in `source`: a regular file's length or a block device's (or
/// drive's) capacity. nullopt when the size cannot be learnt (a pipe, a
/// source that cannot be opened).
std::optional<uint64_t> source_size(const std::string& source);

}  // namespace salvik
