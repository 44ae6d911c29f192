// A split raw image (disk.001, disk.002, ...) read as the one medium its
// segments were cut from: offsets are offsets in that medium, and a read
// runs on from the end of one segment into the next.
#pragma once

#include <string>
#include <vector>

#include "engine/raw_device.h"

namespace salvik {

/// Opens the split image made of `segment_paths`, in that order, each
/// through `open_segment` (the system's file device). Every segment is
/// opened once here, to learn its length, which may differ from one to the
/// next; the open fails, naming the segment, when one cannot be opened or
/// does not tell its length. Afterwards one segment at a time is kept open.
OpenResult open_split_raw_device(std::vector<std::string> segment_paths,
                                 const DeviceOpener& open_segment);

/// The segments of the split image that `path` starts, in order: `path`
/// itself, then each next number for as long as `exists` finds it. Empty
/// when `path` is not named as a first segment (number 1, as disk.001).
std::vector<std::string> split_segments_from(
    const std::string& path,
    const std::function<bool(const std::string&)>& exists);

}  // namespace salvik
