// Integrity check of carved pieces.
#pragma once

#include <string_view>

#include "engine/carve_status.h"
#include "engine/finder_result.h"

namespace salvik {

/// Judges one piece filed under `ext`. A piece whose end was not established
/// (`structurally_complete` false) is corrupted whatever its bytes. Never
/// throws: any failure inside a test is the verdict corrupted.
CarveStatus validate_file(std::string_view ext, ByteView data,
                          bool structurally_complete);

}  // namespace salvik
