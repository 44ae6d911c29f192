// The one way the engine opens a source: a regular file is looked at for
// what it holds before it is read as it stands.
#include <filesystem>

#include "engine/ewf_device.h"
#include "engine/image_formats.h"
#include "engine/raw_device.h"
#include "engine/split_raw_device.h"
#include "engine/utf8_path.h"

namespace salvik {
namespace {

bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(utf8_path(path), ec);
}

}  // namespace

OpenResult open_raw_device(const std::string& path) {
  // Images are files; a device or a drive is read as it is, and is not
  // read ahead of the scan.
  if (!is_file(path)) return open_plain_device(path);
  OpenResult plain = open_plain_device(path);
  if (!plain.device) return plain;

  uint8_t head[EWF_HEADER_SIZE];
  ReadResult r = plain.device->read_at(0, head, sizeof head);
  const std::span<const uint8_t> read_head(
      head, r.status == ReadResult::Status::ok ? r.count : 0);
  if (has_ewf_signature(read_head)) {
    plain.device->close();
    std::optional<uint16_t> segment = ewf_segment_number(read_head);
    if (segment && *segment != 1)
      return {nullptr, "this is segment " + std::to_string(*segment) +
                           " of an Expert Witness image; give its first "
                           "segment (the .E01 file) to read the whole image"};
    return open_ewf_device(path);
  }

  std::optional<SplitName> split = split_name_of(path);
  if (!split) return plain;
  if (split->number == 1) {
    std::vector<std::string> segments = split_segments_from(path, is_file);
    if (segments.size() == 1) return plain;
    plain.device->close();
    return open_split_raw_device(std::move(segments), open_plain_device);
  }
  // Read alone, a later segment would give offsets that are not the
  // medium's; a file that only looks like one, with no first segment
  // beside it, is read as it stands.
  const std::string first = split_segment_path(*split, 1);
  if (is_file(first))
    return {nullptr, "this is segment " + std::to_string(split->number) +
                         " of a split image; give its first segment (" + first +
                         ") to read the whole image"};
  return plain;
}

}  // namespace salvik
