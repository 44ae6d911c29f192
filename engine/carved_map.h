// Where the carved files lie in the source: the stretches that files carved
// whole (or put back together) hold, and the offsets where carved files
// begin. Reassembly looks for a file's rest only among the other clusters.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace salvik {

class CarvedMap {
 public:
  /// A file carved whole, or a fragment of one put back together, holds the
  /// source's bytes [begin, end).
  void hold(uint64_t begin, uint64_t end);
  /// A carved file, whatever its verdict, begins at `offset`.
  void file_begins(uint64_t offset);

  /// Whether any byte of [begin, end) is held.
  bool holds_any(uint64_t begin, uint64_t end) const;
  bool begins_at(uint64_t offset) const;
  /// The first file start in (from, to] that `aligned` accepts.
  template <typename Aligned>
  std::optional<uint64_t> first_start_in(uint64_t from, uint64_t to,
                                         Aligned aligned) const {
    for (auto it = starts_.upper_bound(from); it != starts_.end() && *it <= to;
         ++it)
      if (aligned(*it)) return *it;
    return std::nullopt;
  }

  /// The starts of the files carved whole that no other file carved whole
  /// holds (not a photo's thumbnail, not an archive's member): where a file
  /// system placed files.
  std::vector<uint64_t> outermost_starts() const;

 private:
  // Held stretches, disjoint and merged: begin -> end.
  std::map<uint64_t, uint64_t> held_;
  // Every file carved whole, as given: begin -> the furthest end.
  std::map<uint64_t, uint64_t> whole_;
  std::set<uint64_t> starts_;
};

}  // namespace salvik
