// The directory entries of a compound file, the walk of their trees, and
// the kind of file the root's names tell.
#include "finders/ole/ole_directory.h"

#include <algorithm>

#include "finders/common/bounded_reader.h"

namespace salvik {
namespace {

constexpr uint64_t NAME_UNITS = 32;  // 64 bytes, the final NUL included

// {000C1084-0000-0000-C000-000000000046}, the class of an installer
// package's root storage, as it is stored (the first three fields
// little-endian).
constexpr std::array<uint8_t, 16> MSI_CLASS = {
    0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint16_t MSI_TABLE_MARK = 0x4840;

OleEntry read_entry(ByteView e, bool v4) {
  OleEntry out;
  const uint64_t name_bytes = *le16(e, 64);
  out.type = e[66];
  out.color = e[67];
  out.left = static_cast<uint32_t>(*le32(e, 68));
  out.right = static_cast<uint32_t>(*le32(e, 72));
  out.child = static_cast<uint32_t>(*le32(e, 76));
  std::copy_n(e.begin() + 80, 16, out.clsid.begin());
  out.start = *le32(e, 116);
  out.size = v4 ? *le64(e, 120) : *le32(e, 120);
  // The name keeps its odd length or missing NUL for the walk to judge:
  // name_bytes is checked there, the units read here only up to 32.
  const uint64_t units = std::min<uint64_t>(name_bytes / 2, NAME_UNITS);
  for (uint64_t i = 0; i < units; ++i)
    out.name.push_back(static_cast<uint16_t>(*le16(e, 2 * i)));
  if (name_bytes % 2 != 0 || name_bytes < 4 || name_bytes > 2 * NAME_UNITS ||
      out.name.back() != 0)
    out.name.clear();  // marks a name that cannot be
  else
    out.name.pop_back();
  return out;
}

bool name_allowed(const std::vector<uint16_t>& name) {
  if (name.empty()) return false;
  return std::ranges::none_of(name, [](uint16_t u) {
    return u == 0 || u == '/' || u == '\\' || u == ':' || u == '!';
  });
}

uint16_t upper_ascii(uint16_t u) {
  return u >= 'a' && u <= 'z' ? static_cast<uint16_t>(u - 32) : u;
}

// The letters of Latin, Greek, Cyrillic and the scripts around them have
// cases whose order the writer's upper-casing decides; this code does not
// carry the Unicode tables to repeat it.
bool cased_beyond_ascii(uint16_t u) { return u >= 0x80 && u < 0x3000; }

// Whether `a` sorts before `b` as the writer orders siblings: shorter
// names first, then code unit by code unit, letters in upper case.
bool ordered(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    const uint16_t x = upper_ascii(a[i]);
    const uint16_t y = upper_ascii(b[i]);
    if (x == y) continue;
    if (cased_beyond_ascii(x) || cased_beyond_ascii(y)) return true;
    return x < y;
  }
  return false;  // the same name twice
}

bool sound_entry(const OleEntry& e) {
  return (e.type == static_cast<uint8_t>(OleEntryType::storage) ||
          e.type == static_cast<uint8_t>(OleEntryType::stream)) &&
         e.color <= 1 && name_allowed(e.name);
}

bool starts_with_units(const std::vector<uint16_t>& name,
                       std::string_view text) {
  return name.size() >= text.size() &&
         std::equal(
             text.begin(), text.end(), name.begin(),
             [](char c, uint16_t u) { return static_cast<uint8_t>(c) == u; });
}

bool named(const std::vector<uint16_t>& name, std::string_view text) {
  return name.size() == text.size() && starts_with_units(name, text);
}

// Walks the siblings under `storage` in order, marking each reached and
// pushing the storages among them onto `storages`. False when an entry
// is out of range, reached twice, not sound, or out of order.
bool walk_siblings(std::vector<OleEntry>& entries, uint32_t storage,
                   std::vector<uint32_t>& storages) {
  std::vector<uint32_t> path;
  const OleEntry* previous = nullptr;
  uint32_t at = entries[storage].child;
  while (at != OLE_NO_ENTRY || !path.empty()) {
    while (at != OLE_NO_ENTRY) {
      if (at >= entries.size() || entries[at].reached) return false;
      entries[at].reached = true;
      entries[at].parent = storage;
      path.push_back(at);
      at = entries[at].left;
    }
    const uint32_t node = path.back();
    path.pop_back();
    const OleEntry& e = entries[node];
    if (!sound_entry(e)) return false;
    if (previous != nullptr && !ordered(previous->name, e.name)) return false;
    previous = &e;
    if (e.type == static_cast<uint8_t>(OleEntryType::storage))
      storages.push_back(node);
    else if (e.child != OLE_NO_ENTRY)
      return false;  // a stream holds no children
    at = e.right;
  }
  return true;
}

}  // namespace

OleDirectory read_ole_directory(ByteView bytes, bool v4) {
  OleDirectory dir;
  for (uint64_t at = 0; has_bytes(bytes, at, OLE_ENTRY_SIZE);
       at += OLE_ENTRY_SIZE)
    dir.entries.push_back(read_entry(bytes.subspan(at, OLE_ENTRY_SIZE), v4));
  std::vector<OleEntry>& entries = dir.entries;
  if (entries.empty()) return dir;
  OleEntry& root = entries[0];
  if (root.type != static_cast<uint8_t>(OleEntryType::root) ||
      root.left != OLE_NO_ENTRY || root.right != OLE_NO_ENTRY ||
      root.color > 1 || !name_allowed(root.name))
    return dir;
  root.reached = true;
  // Each storage is pushed once, when its entry is first reached, so the
  // stack never holds more than the entries.
  std::vector<uint32_t> storages = {0};
  while (!storages.empty()) {
    const uint32_t storage = storages.back();
    storages.pop_back();
    if (!walk_siblings(entries, storage, storages)) return dir;
  }
  dir.sound = std::ranges::all_of(entries, [](const OleEntry& e) {
    return e.reached || e.type == static_cast<uint8_t>(OleEntryType::unused);
  });
  return dir;
}

std::string_view ole_kind_ext(const OleDirectory& dir) {
  if (dir.entries.empty()) return {};
  if (dir.entries[0].clsid == MSI_CLASS) return "msi";
  auto any_child = [&](auto test) {
    return std::ranges::any_of(dir.entries, [&](const OleEntry& e) {
      return e.reached && e.parent == 0 && test(e.name);
    });
  };
  using Name = std::vector<uint16_t>;
  if (any_child(
          [](const Name& n) { return !n.empty() && n[0] == MSI_TABLE_MARK; }))
    return "msi";
  if (any_child([](const Name& n) {
        return starts_with_units(n, "__substg1.0_") ||
               named(n, "__properties_version1.0");
      }))
    return "msg";
  if (any_child([](const Name& n) { return named(n, "WordDocument"); }))
    return "doc";
  if (any_child([](const Name& n) {
        return named(n, "Workbook") || named(n, "Book");
      }))
    return "xls";
  if (any_child([](const Name& n) { return named(n, "PowerPoint Document"); }))
    return "ppt";
  return {};
}

}  // namespace salvik
