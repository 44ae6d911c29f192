// The integrity check, by the rule of the piece's kind.
//
// This is the one place that turns any failure inside a test into the
// verdict "corrupted". Every test reads only inside the piece, and
// validate_file catches whatever a test throws (memory running out, above
// all), so no input can make the check fail or bring the scan down.
#include "engine/validate.h"

namespace salvik {

CarveStatus validate_file(const Kind& kind, ByteView data,
                          bool structurally_complete) {
  if (!structurally_complete) return CarveStatus::corrupted;
  if (kind.check == nullptr) return CarveStatus::uncertain;
  try {
    return kind.check(data);
  } catch (...) {
    return CarveStatus::corrupted;
  }
}

}  // namespace salvik
