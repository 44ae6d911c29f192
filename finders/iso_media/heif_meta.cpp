// HEIF and AVIF images: reading the meta box's tables.
#include "finders/iso_media/heif_meta.h"

#include <algorithm>

#include "finders/common/bounded_reader.h"
#include "finders/iso_media/boxes.h"

namespace salvik::heif {
namespace {

using namespace std::string_view_literals;

using Box = IsoBox;

std::optional<std::vector<Box>> read_children(ByteView p, uint64_t begin,
                                              uint64_t end) {
  return read_iso_boxes(p, begin, end, BoxRun::exact);
}

// Reads a box's fields one after another; a read past the box's end marks
// the cursor failed and gives 0, so that a table is read straight through
// and judged once.
class Cursor {
 public:
  Cursor(ByteView p, const Box& box) : p_(p), at_(box.body), end_(box.end) {}

  uint64_t read(unsigned width) {
    if (width == 0) return 0;
    if (failed_ || end_ - at_ < width) {
      failed_ = true;
      return 0;
    }
    const uint64_t v = *read_be(p_, at_, width);
    at_ += width;
    return v;
  }
  uint64_t at() const { return at_; }
  bool failed() const { return failed_; }

 private:
  ByteView p_;
  uint64_t at_;
  uint64_t end_;
  bool failed_ = false;
};

// Images hold a few items: a grid's tiles, a thumbnail, an alpha plane,
// Exif. Items are looked up by a walk of the list, which a count read from
// damaged bytes would make quadratic.
constexpr size_t MOST_ITEMS = 4096;

// The item `id`, added when new; nullptr past MOST_ITEMS.
Item* item_of(Meta& meta, uint32_t id) {
  for (Item& item : meta.items)
    if (item.id == id) return &item;
  if (meta.items.size() == MOST_ITEMS) return nullptr;
  meta.items.push_back({});
  meta.items.back().id = id;
  return &meta.items.back();
}

bool read_item_info(ByteView p, const Box& iinf, Meta& meta) {
  Cursor c(p, iinf);
  const uint64_t version = c.read(1);
  c.read(3);
  c.read(version == 0 ? 2 : 4);  // the entry count; the boxes say as much
  if (c.failed()) return false;
  const auto entries = read_children(p, c.at(), iinf.end);
  if (!entries) return false;
  for (const Box& infe : *entries) {
    if (infe.type != "infe"sv) continue;
    Cursor e(p, infe);
    const uint64_t v = e.read(1);
    e.read(3);
    const uint64_t id = e.read(v == 3 ? 4 : 2);
    e.read(2);  // protection index
    std::string_view type;
    if (v >= 2 && e.at() + 4 <= infe.end) type = four_bytes(p, e.at());
    if (e.failed() || v > 3) return false;
    Item* item = item_of(meta, static_cast<uint32_t>(id));
    if (item == nullptr) return false;
    item->listed = true;
    item->type = type;
  }
  return true;
}

bool read_locations(ByteView p, const Box& iloc, Meta& meta) {
  Cursor c(p, iloc);
  const uint64_t version = c.read(1);
  c.read(3);
  const uint64_t sizes = c.read(2);
  const unsigned offset_size = sizes >> 12;
  const unsigned length_size = (sizes >> 8) & 15;
  const unsigned base_size = (sizes >> 4) & 15;
  const unsigned index_size = version >= 1 ? sizes & 15 : 0;
  const auto valid = [](unsigned s) { return s == 0 || s == 4 || s == 8; };
  if (c.failed() || version > 2 || !valid(offset_size) || !valid(length_size) ||
      !valid(base_size) || !valid(index_size))
    return false;
  // Lengths of no bytes each mean the whole file; they would also let
  // 65535 extents of nothing be read per item.
  if (length_size == 0) {
    meta.unsupported = true;
    return true;
  }
  const uint64_t count = c.read(version < 2 ? 2 : 4);
  for (uint64_t i = 0; i < count && !c.failed(); ++i) {
    const uint64_t id = c.read(version < 2 ? 2 : 4);
    const uint64_t method = version >= 1 ? c.read(2) & 15 : 0;
    const uint64_t reference = c.read(2);
    const uint64_t base = c.read(base_size);
    const uint64_t extents = c.read(2);
    if (c.failed()) return false;
    Item* item = item_of(meta, static_cast<uint32_t>(id));
    if (item == nullptr || item->located) return false;  // one location each
    item->located = true;
    item->construction_method = static_cast<unsigned>(method);
    item->data_reference = reference;
    for (uint64_t e = 0; e < extents && !c.failed(); ++e) {
      c.read(index_size);
      const uint64_t offset = c.read(offset_size);
      const uint64_t length = c.read(length_size);
      // A sum that wraps places the extent nowhere in the file.
      const uint64_t at = base + offset < base ? UINT64_MAX : base + offset;
      item->extents.push_back({at, length});
    }
  }
  return !c.failed();
}

bool read_references(ByteView p, const Box& iref, Meta& meta) {
  Cursor c(p, iref);
  const uint64_t version = c.read(1);
  c.read(3);
  if (c.failed() || version > 1) return false;
  const unsigned width = version == 0 ? 2 : 4;
  const auto refs = read_children(p, c.at(), iref.end);
  if (!refs) return false;
  for (const Box& ref : *refs) {
    Cursor r(p, ref);
    Reference out{ref.type, static_cast<uint32_t>(r.read(width)), {}};
    const uint64_t count = r.read(2);
    for (uint64_t i = 0; i < count && !r.failed(); ++i)
      out.to.push_back(static_cast<uint32_t>(r.read(width)));
    if (r.failed()) return false;
    meta.references.push_back(std::move(out));
  }
  return true;
}

bool read_properties(ByteView p, const Box& iprp, Meta& meta) {
  const auto parts = read_children(p, iprp.body, iprp.end);
  if (!parts) return false;
  const Box* ipco = find_box(*parts, "ipco");
  if (ipco == nullptr) return false;
  const auto properties = read_children(p, ipco->body, ipco->end);
  if (!properties) return false;
  for (const Box& b : *properties)
    meta.properties.push_back({b.type, b.body, b.end});
  for (const Box& ipma : *parts) {
    if (ipma.type != "ipma"sv) continue;
    Cursor c(p, ipma);
    const uint64_t version = c.read(1);
    const uint64_t flags = c.read(3);
    const uint64_t count = c.read(4);
    for (uint64_t i = 0; i < count && !c.failed(); ++i) {
      const uint64_t id = c.read(version < 1 ? 2 : 4);
      const uint64_t associations = c.read(1);
      if (c.failed()) return false;
      Item* item = item_of(meta, static_cast<uint32_t>(id));
      if (item == nullptr) return false;
      for (uint64_t a = 0; a < associations && !c.failed(); ++a) {
        // The top bit says whether the property is essential.
        const uint64_t v = c.read(flags & 1 ? 2 : 1);
        item->properties.push_back(
            static_cast<uint32_t>(v & (flags & 1 ? 0x7FFF : 0x7F)));
      }
    }
    if (c.failed()) return false;
  }
  return true;
}

}  // namespace

std::optional<Meta> read_meta(ByteView file, uint64_t body, uint64_t end) {
  if (end - body < 4) return std::nullopt;
  const auto boxes = read_children(file, body + 4, end);
  if (!boxes) return std::nullopt;
  Meta meta;
  for (const Box& b : *boxes) {
    bool read = true;
    if (b.type == "hdlr"sv) {
      if (b.end - b.body < 12) return std::nullopt;
      meta.handler = four_bytes(file, b.body + 8);
    } else if (b.type == "pitm"sv) {
      Cursor c(file, b);
      const uint64_t version = c.read(1);
      c.read(3);
      meta.primary = static_cast<uint32_t>(c.read(version == 0 ? 2 : 4));
      read = !c.failed();
    } else if (b.type == "iinf"sv) {
      read = read_item_info(file, b, meta);
    } else if (b.type == "iloc"sv) {
      read = read_locations(file, b, meta);
    } else if (b.type == "iref"sv) {
      read = read_references(file, b, meta);
    } else if (b.type == "iprp"sv) {
      read = read_properties(file, b, meta);
    } else if (b.type == "idat"sv) {
      meta.idat = {b.body, b.end};
    }
    if (!read) return std::nullopt;
  }
  return meta;
}

const Item* find_item(const Meta& meta, uint32_t id) {
  for (const Item& item : meta.items)
    if (item.id == id) return &item;
  return nullptr;
}

}  // namespace salvik::heif
