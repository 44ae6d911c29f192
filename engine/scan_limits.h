// The fixed lengths that shape a scan; the bounds on its memory are in
// engine/memory_budget.h.
#pragma once

#include <cstdint>

#include "engine/memory_budget.h"
#include "finders/common/units.h"
namespace salvik {

/// Bytes requested from the source in each scan round.
inline constexpr uint64_t CHUNK_SIZE = 1 * MiB;

/// Bytes of the buffer's tail that every round keeps for the next, so that
/// a header cut in two by a round's end lies whole in the next buffer.
inline constexpr uint64_t OVERLAP = 512 * KiB;
/// Length of a blind window, for kinds with neither footer nor finder.
inline constexpr uint64_t FOOTERLESS_WINDOW = 5 * MiB;
/// A truncated piece of the final sweep must be longer than this.
inline constexpr uint64_t MIN_SWEEP_CARVE = 64;

}  // namespace salvik
