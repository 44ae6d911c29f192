// Putting a fragmented file back together.
//
// A file system that finds no free hole large enough for a file writes its
// start into one hole and the rest into the next free clusters further on;
// a carver then sees the file's start run into other files' bytes. A kind
// whose structure shows where its bytes stop being right finds that break,
// looks among the clusters after it for the rest, nearest first, and keeps
// an assembly only when its structure holds over the whole of it. The
// engine then judges the assembled file with the kind's check before it is
// filed as valid.
//
// This is the contract between a kind's reassembly, which knows the format,
// and the engine, which knows the source, its clusters and which of them
// other files hold.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace salvik {

/// One stretch of the source. A file's bytes are its fragments' bytes, one
/// after the other.
struct Fragment {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const Fragment&) const = default;
};

/// The source as the engine shows it to a reassembly, after the main pass.
class FragmentSource {
 public:
  virtual ~FragmentSource() = default;

  /// The clusters the source's files are laid out in: `cluster_size()`
  /// bytes (a power of two, 512 to 64 KiB), each starting at an offset
  /// that leaves `cluster_phase()` modulo the size.
  virtual uint64_t cluster_size() const = 0;
  virtual uint64_t cluster_phase() const = 0;

  /// The source's length in bytes.
  virtual uint64_t size() const = 0;

  /// Appends the source's bytes [offset, offset + length) to `out`, fewer
  /// where the source ends. False, with `out` as it was, when a stretch of
  /// them cannot be read or a stop was asked for: the reassembly then gives
  /// up on the file.
  virtual bool read(uint64_t offset, uint64_t length,
                    std::vector<uint8_t>& out) = 0;

  /// Whether the cluster that starts at `offset` may hold the rest of a
  /// file: no file carved whole or put back together holds it, and no
  /// carved file begins there.
  virtual bool is_free(uint64_t offset) const = 0;

  /// The first cluster start in (from, to] where a carved file begins.
  virtual std::optional<uint64_t> file_start_in(uint64_t from,
                                                uint64_t to) const = 0;
};

/// What a kind's reassembly found.
struct Reassembly {
  /// The whole file's fragments in file order, the first at the file's
  /// start; empty when the file was not put back together.
  std::vector<Fragment> fragments;
  /// When not put back together: how many of the file's first bytes its
  /// structure shows right, once a break was found. The file is then cut
  /// there rather than carried on through foreign bytes.
  std::optional<uint64_t> right_length;

  static Reassembly found(std::vector<Fragment> fragments) {
    return {std::move(fragments), std::nullopt};
  }
  static Reassembly broken_at(uint64_t right_length) {
    return {{}, right_length};
  }
  static Reassembly no_break() { return {}; }
};

/// Puts back together the file of the kind whose first byte is at `start`
/// in the source; the main pass carved [start, start + carved_length) and
/// found it corrupted.
using Reassemble = Reassembly (*)(uint64_t start, uint64_t carved_length,
                                  FragmentSource& source);

/// How far a reassembly looks for a file's rest: the gap between two
/// fragments spans at most this many clusters. Surveys of used drives find
/// most gaps a few hundred clusters long or less.
inline constexpr uint64_t MAX_GAP_CLUSTERS = 4096;

/// The most assemblies one file's reassembly checks in full.
inline constexpr int MAX_TRIALS = 64;

/// The first cluster start at or after `offset`.
uint64_t cluster_at_or_after(const FragmentSource& source, uint64_t offset);

/// The last cluster start at or before `offset`.
uint64_t cluster_at_or_before(const FragmentSource& source, uint64_t offset);

/// The free clusters after a break at `after` (a cluster start), nearest
/// first: at most `most` of them, none further than MAX_GAP_CLUSTERS
/// clusters past `after` or past the source's end.
std::vector<uint64_t> free_clusters_after(const FragmentSource& source,
                                          uint64_t after, size_t most);

}  // namespace salvik
