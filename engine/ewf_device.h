// Expert Witness images (E01, split E01/E02/...) read as the medium they
// hold, through libewf: offsets are offsets in the medium, and the size is
// the medium's.
//
// A chunk whose checksum fails, or whose data is missing because a segment
// file is cut short or absent, cannot be read, as a bad sector cannot: a
// read that touches it fails as bad data, and the reads around it succeed.
// Builds without libewf answer every open with the reason.
#pragma once

#include <string>

#include "engine/raw_device.h"

namespace salvik {

/// Whether this build reads Expert Witness images.
bool ewf_supported();

/// Opens the image whose first segment file is `first_segment`; the other
/// segments are found by their names, as libewf names them (.E02, ...). A
/// file named otherwise is opened as an image of one segment.
OpenResult open_ewf_device(const std::string& first_segment);

}  // namespace salvik
