// Whether an output folder lives on the device being scanned.
#pragma once

#include <string>

namespace salvik {

/// True when writing into `folder` would write onto `source`: on Windows
/// when both name the same drive letter; elsewhere when `source` is a block
/// device and the file system holding `folder` (or its nearest existing
/// parent) lives on that device or one of its partitions. An image file as
/// source is never refused: its bytes are not where the output goes.
bool output_on_source_device(const std::string& source,
                             const std::string& folder);

}  // namespace salvik
