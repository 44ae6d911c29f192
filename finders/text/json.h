// JSON objects: "{\"" opens them, the brace that closes the first object
// ends them, and a strict parser checks them.
#pragma once

#include <cstdint>

#include "finders/common/kind.h"
#include "finders/text/json_check.h"

namespace salvik {

/// "{\"": one pass that counts brace depth and passes over strings; located
/// through the brace that brings the depth back to 0. Outside strings only
/// whitespace, letters, digits and + , - . : [ ] ' _ may appear; any other
/// byte there is not_a_file. need_more when the buffer ends first.
FinderResult find_json_end(ByteView buf, uint64_t idx);

/// Valid when the piece is one JSON text (is_valid_json), else corrupted.
inline CarveStatus json_verdict(ByteView piece) {
  return is_valid_json(piece) ? CarveStatus::valid : CarveStatus::corrupted;
}

inline constexpr Kind JSON_KIND = {
    .row = {"json", {"JSON Files", "{\""sv, ""sv, "json", 20 * MiB}},
    .finder = find_json_end,
    .takes_line_break = true,
    .check = json_verdict,
};

}  // namespace salvik
