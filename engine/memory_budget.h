// Every bound on the memory the engine takes, in one place, and what they
// add up to: the most its parts hold at once, whatever the source's size
// and whatever the number of threads.
//
// What scales with threads: the judging workers and the digest threads.
// None of them has a bound of its own: the workers' copies count against
// one total (PIECE_COPIES_IN_FLIGHT), their checks against another
// (CHECKS_AT_ONCE), and the two digest threads share one stream of copies
// (DIGESTS_AHEAD); a worker that would pass a total waits. More threads
// only share the same totals. So does the reassembly pass, which runs
// once the main pass's pipeline has drained and its digests ahead are
// spent: it tries at most REASSEMBLY_TRIALS_AHEAD pieces ahead on the
// workers, each read into memory whole (at most REASSEMBLY_TRIAL), which
// take no more than the pipeline's totals whose place they take.
#pragma once

#include <cstdint>

#include "finders/common/units.h"

namespace salvik {

/// The scan's window held in memory: past this, while a file pends, it
/// moves to a scratch file in the output folder.
inline constexpr uint64_t WINDOW_IN_MEMORY = 32 * MiB;
/// The scratch file's pages in memory, which checks and digests reading a
/// long piece through the mapping bring in: past this the trimmer lets
/// them go (they come back from the file when read again).
inline constexpr uint64_t SCRATCH_PAGES_IN_MEMORY = 64 * MiB;
/// Where no scratch file can be made, the window may take this much
/// memory instead; it replaces WINDOW_IN_MEMORY and SCRATCH_PAGES_IN_MEMORY
/// then, and is not in the sum below.
inline constexpr uint64_t WINDOW_MEMORY_LIMIT = 1 * GiB;
/// Reserved behind the window's storage, heap or scratch file, for the
/// zeros the final sweep shows past the source's last byte.
inline constexpr uint64_t SWEEP_PADDING = 64 * KiB;
/// One read lands here before it is written to the scratch file.
inline constexpr uint64_t READ_STAGING = 1 * MiB;

/// A piece up to this length is copied out of the window for a worker to
/// judge; a longer one is judged where it lies.
inline constexpr uint64_t PIECE_COPY_LIMIT = 32 * MiB;
/// The bytes of every copy handed to the workers and not filed yet.
inline constexpr uint64_t PIECE_COPIES_IN_FLIGHT = 48 * MiB;
/// What the checks running at once may take by their kinds' guesses
/// (decoded photos, inflated archives), all workers together.
inline constexpr uint64_t CHECKS_AT_ONCE = 128 * MiB;
/// The least a check is guessed to take, whatever the piece's length.
inline constexpr uint64_t CHECK_AT_LEAST = 1 * MiB;

/// The digests of a long piece taken as its bytes come: the copies not
/// digested yet (DIGESTS_WAITING) and the newest bytes the threads keep
/// behind (DIGESTS_LAG), in stretches of DIGEST_STRETCH.
inline constexpr uint64_t DIGESTS_WAITING = 16 * MiB;
inline constexpr uint64_t DIGESTS_LAG = 4 * MiB;
inline constexpr uint64_t DIGESTS_AHEAD = DIGESTS_WAITING + DIGESTS_LAG;
inline constexpr uint64_t DIGEST_STRETCH = 1 * MiB;
/// Past this length a stretch is digested by SHA-256 and MD5 side by side,
/// reading it where it lies (no copy).
inline constexpr uint64_t DIGEST_SIDE_BY_SIDE = 4 * MiB;

/// A piece is written and digested a slice at a time, each let out of
/// memory behind the writer.
inline constexpr uint64_t WRITE_SLICE = 64 * MiB;

/// The reassembly pass reads a trial's assembly into memory whole: pieces
/// up to this length are tried ahead on the workers, at most so many at
/// once whatever the number of workers.
inline constexpr uint64_t REASSEMBLY_TRIAL = 16 * MiB;
inline constexpr uint64_t REASSEMBLY_TRIALS_AHEAD = 8;
static_assert(REASSEMBLY_TRIALS_AHEAD * REASSEMBLY_TRIAL <=
              PIECE_COPIES_IN_FLIGHT + CHECKS_AT_ONCE + DIGESTS_AHEAD);

/// The header scanner's tables: one entry for each pair of bytes (16 bits
/// each), and the pair counts (32 bits each) taken to tune it.
inline constexpr uint64_t BYTE_PAIRS = 64 * KiB;
inline constexpr uint64_t HEADER_TABLES = BYTE_PAIRS * (2 + 4);

/// The most the engine's parts take at once in a run that has a scratch
/// file.
inline constexpr uint64_t MEMORY_BUDGET =
    WINDOW_IN_MEMORY + SCRATCH_PAGES_IN_MEMORY + SWEEP_PADDING + READ_STAGING +
    PIECE_COPIES_IN_FLIGHT + CHECKS_AT_ONCE + DIGESTS_AHEAD + WRITE_SLICE +
    HEADER_TABLES;
// The README quotes this figure ("On several cores").
static_assert(MEMORY_BUDGET == 357 * MiB + 448 * KiB);

}  // namespace salvik
