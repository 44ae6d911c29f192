// The contract between the scan and the structure finders.
//
// A finder is called with the scan buffer and `idx`, the position of the
// first byte of a header match, and decides from the bytes alone:
//  - need_more: the buffer ends before it can decide (carries real_start);
//  - not_a_file: no file of this kind starts here, or it would start before
//    the buffer's first byte;
//  - located: the file lies whole in [real_start, end_idx).
// A finder reads only inside the buffer, keeps nothing between calls, makes
// its tests in a fixed order, and once it answers located or not_a_file,
// bytes appended behind the buffer never change that answer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace salvik {

using ByteView = std::span<const uint8_t>;

enum class FinderOutcome { need_more, not_a_file, located };

struct FinderResult {
  FinderOutcome outcome = FinderOutcome::not_a_file;
  uint64_t real_start = 0;    // inclusive; need_more and located
  uint64_t end_idx = 0;       // exclusive; located only
  std::string_view ext_used;  // located only: the file's extension, when a
                              // finder chooses among its kind's

  static FinderResult need_more(uint64_t real_start) {
    return {FinderOutcome::need_more, real_start, 0, {}};
  }
  static FinderResult not_a_file() { return {}; }
  static FinderResult located(uint64_t real_start, uint64_t end_idx,
                              std::string_view ext_used = {}) {
    return {FinderOutcome::located, real_start, end_idx, ext_used};
  }

  /// The same answer for the file that starts at `start`: located there
  /// (filed under `ext`) or pending from there.
  FinderResult for_file_at(uint64_t start, std::string_view ext = {}) const {
    switch (outcome) {
      case FinderOutcome::need_more:
        return need_more(start);
      case FinderOutcome::located:
        return located(start, end_idx, ext);
      case FinderOutcome::not_a_file:
        break;
    }
    return not_a_file();
  }

  bool operator==(const FinderResult&) const = default;
};

using Finder = FinderResult (*)(ByteView buf, uint64_t idx);

}  // namespace salvik
