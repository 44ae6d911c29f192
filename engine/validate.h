// Integrity check of carved pieces.
#pragma once

#include "finders/common/carve_status.h"
#include "finders/common/finder_result.h"
#include "finders/common/kind.h"

namespace salvik {

/// Judges one piece of `kind` by the kind's integrity check. A piece whose
/// end was not established (`structurally_complete` false) is corrupted
/// whatever its bytes. Never throws: any failure inside a test is the
/// verdict corrupted.
CarveStatus validate_file(const Kind& kind, ByteView data,
                          bool structurally_complete);

}  // namespace salvik
