// HEIF and AVIF images: the items a "meta" box describes, read from its
// handler, primary item, item info, locations, references and properties
// (ISO/IEC 23008-12, ISO/IEC 14496-12 8.11). The check judges them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "finders/common/finder_result.h"

namespace salvik::heif {

/// One extent of an item's data: from the file's first byte (construction
/// method 0) or from the "idat" payload's (method 1).
struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Item {
  uint32_t id = 0;
  std::string_view type;  // from "infe" (versions 2 and 3); else empty
  bool listed = false;    // in "iinf"
  bool located = false;   // in "iloc"
  unsigned construction_method = 0;
  uint64_t data_reference = 0;  // 0: this file
  std::vector<Extent> extents;
  std::vector<uint32_t> properties;  // 1-based indices into `properties`
};

struct Property {
  std::string_view type;
  uint64_t body = 0;  // behind its header, in the file
  uint64_t end = 0;
};

/// A reference of "iref": `from` refers to each of `to` as `type`.
struct Reference {
  std::string_view type;
  uint32_t from = 0;
  std::vector<uint32_t> to;
};

struct Meta {
  std::string_view handler;  // "pict" for images
  std::optional<uint32_t> primary;
  std::vector<Item> items;  // listed, then located, in the boxes' order
  std::vector<Property> properties;
  std::vector<Reference> references;
  std::optional<std::pair<uint64_t, uint64_t>> idat;  // its payload
  /// An "iloc" of a form this reader leaves alone (lengths of 0 bytes,
  /// which mean "the whole file").
  bool unsupported = false;
};

/// Reads the meta box whose body (behind its 8-byte header, at its version
/// and flags) spans [body, end) of `file`. nullopt when its children do not
/// fill it exactly, or a table of "hdlr", "pitm", "iinf" (its "infe"
/// boxes), "iloc", "iref", "iprp" ("ipco", "ipma") runs past its box or
/// has a version or field size it does not define. Work is bounded by the
/// boxes' bytes.
std::optional<Meta> read_meta(ByteView file, uint64_t body, uint64_t end);

/// The item `id` of `meta`, or nullptr.
const Item* find_item(const Meta& meta, uint32_t id);

}  // namespace salvik::heif
