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
  const IntegrityCheck& check = kind.check;
  if (check.test == nullptr) return check.if_passes;
  try {
    return check.test(data) ? check.if_passes : check.if_fails;
  } catch (...) {
    return CarveStatus::corrupted;
  }
}

}  // namespace salvik
