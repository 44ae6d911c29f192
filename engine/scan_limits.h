// The fixed lengths that shape a scan.
#pragma once

#include <cstdint>

namespace salvik {

/// Bytes requested from the source in each scan round.
inline constexpr uint64_t CHUNK_SIZE = 1048576;

/// Bytes of the buffer's tail that every round keeps for the next, so that
/// a header cut in two by a round's end lies whole in the next buffer.
inline constexpr uint64_t OVERLAP = 524288;
/// Length of a blind window, for kinds with neither footer nor finder.
inline constexpr uint64_t FOOTERLESS_WINDOW = 5242880;
/// Zeros put behind the source's last byte in the final sweep.
inline constexpr uint64_t SWEEP_PADDING = 65536;
/// Memory the scan's window may take where no scratch file can hold it.
inline constexpr uint64_t WINDOW_MEMORY_LIMIT = 1024 * 1048576;
/// A truncated piece of the final sweep must be longer than this.
inline constexpr uint64_t MIN_SWEEP_CARVE = 64;

}  // namespace salvik
