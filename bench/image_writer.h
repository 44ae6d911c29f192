// Writes a benchmark image from a layout and the manifest that tells a
// checker what lies where.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/filler.h"
#include "bench/image_layout.h"

namespace salvik::bench {

struct InputFile {
  std::string path;  // where to read it
  uint64_t size = 0;
};

/// One placement as the manifest lists it.
struct ManifestRow {
  uint64_t offset = 0;  // image position of the first byte
  uint64_t length = 0;  // input bytes placed
  std::string sha256;   // of those bytes, joined in source order
  std::string name;     // the input's file name
  std::string kind;     // `kind_of(name)`
  CopyKind copy = CopyKind::whole;
  std::vector<Extent> extents;
};

/// What the manifest's first line records of the run.
struct ImageInfo {
  std::string image_path;  // absolute, so a checker can find it from anywhere
  uint64_t image_size = 0;
  uint64_t seed = 0;
  FillerMode filler = FillerMode::noise;
};

/// The kind a file is counted under: its extension, lower-cased, without
/// the dot; "-" when the name has none.
std::string kind_of(std::string_view name);

/// "whole", "truncated" or "fragmented".
std::string_view copy_kind_name(CopyKind copy);

/// A byte count written as digits with an optional binary suffix: "4096",
/// "64K", "256M", "2G", also "256MiB" or "256MB"; nothing when the text is
/// not one or the count does not fit in 64 bits.
std::optional<uint64_t> parse_size(std::string_view text);

/// Writes the image of `layout` to `image_path`: each placement's input
/// bytes at their extents and the filler of `filler` and `seed` everywhere
/// else. Returns one row per placement, in image order. Throws
/// std::runtime_error that names the file and the reason when an input
/// cannot be read or is not the size it had when the layout was planned, or
/// when the image cannot be written.
std::vector<ManifestRow> write_image(const std::string& image_path,
                                     const Layout& layout,
                                     const std::vector<InputFile>& inputs,
                                     FillerMode filler, uint64_t seed);

/// Writes the manifest: a "# salvik-make-image" line with `info` (the image
/// path last, running to the line's end), a header row, then one tab-separated
/// row per placement with offset, length, sha256, name, kind, copy and extents
/// ("offset+length" runs joined by commas). Throws std::invalid_argument for a
/// name holding a tab or a line break, which the format cannot carry.
void write_manifest(std::ostream& out, const ImageInfo& info,
                    const std::vector<ManifestRow>& rows);

}  // namespace salvik::bench
