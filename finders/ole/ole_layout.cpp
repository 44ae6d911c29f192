// The header, the FAT and the chains of a compound file.
#include "finders/ole/ole_layout.h"

#include <algorithm>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"

namespace salvik {
namespace {

constexpr std::string_view SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr uint64_t HEADER_SLOTS = 109;
constexpr uint64_t SLOTS_AT = 76;

uint32_t entry_at(ByteView b, uint64_t pos) {
  return static_cast<uint32_t>(*le32(b, pos));
}

// A first sector and a count that agree: none and no chain, or some and a
// sector number. A writer with nothing to chain writes ENDOFCHAIN; some
// leave FREESECT.
bool agree_on_empty(uint64_t first, uint64_t count) {
  if (count == 0) return first == OLE_END_OF_CHAIN || first == OLE_FREE;
  return first <= OLE_MAX_SECTOR;
}

}  // namespace

std::optional<OleHeader> read_ole_header(ByteView file) {
  if (!has_bytes(file, 0, OLE_HEADER_SIZE) || !starts_with(file, SIGNATURE))
    return std::nullopt;
  OleHeader h;
  const uint64_t major = *le16(file, 26);
  const uint64_t shift = *le16(file, 30);
  if (*le16(file, 28) != 0xFFFE || *le16(file, 32) != 6) return std::nullopt;
  if (major == 3 && shift == 9) {
    h.v4 = false;
  } else if (major == 4 && shift == 12) {
    h.v4 = true;
  } else {
    return std::nullopt;
  }
  h.sector_size = uint64_t{1} << shift;
  for (uint64_t i = 34; i < 40; ++i)
    if (file[i] != 0) return std::nullopt;
  h.directory_sectors = *le32(file, 40);
  if (!h.v4 && h.directory_sectors != 0) return std::nullopt;
  h.fat_sectors = *le32(file, 44);
  h.first_directory = *le32(file, 48);
  if (*le32(file, 56) != OLE_MINI_CUTOFF) return std::nullopt;
  h.first_mini_fat = *le32(file, 60);
  h.mini_fat_sectors = *le32(file, 64);
  h.first_difat = *le32(file, 68);
  h.difat_sectors = *le32(file, 72);
  if (h.fat_sectors == 0 || h.first_directory > OLE_MAX_SECTOR ||
      !agree_on_empty(h.first_mini_fat, h.mini_fat_sectors) ||
      !agree_on_empty(h.first_difat, h.difat_sectors))
    return std::nullopt;
  // Each DIFAT sector lists one sector fewer than it has entries: its last
  // entry links to the next DIFAT sector.
  const uint64_t per_difat = h.entries_per_sector() - 1;
  const uint64_t beyond =
      h.fat_sectors > HEADER_SLOTS ? h.fat_sectors - HEADER_SLOTS : 0;
  if (h.difat_sectors != (beyond + per_difat - 1) / per_difat)
    return std::nullopt;
  for (uint64_t i = 0; i < HEADER_SLOTS; ++i) {
    const uint32_t slot = entry_at(file, SLOTS_AT + 4 * i);
    if (i < h.fat_sectors ? slot > OLE_MAX_SECTOR : slot != OLE_FREE)
      return std::nullopt;
  }
  return h;
}

OleFat read_ole_fat(ByteView file, const OleHeader& h, uint64_t most_sectors) {
  OleFat fat;
  const uint64_t per_sector = h.entries_per_sector();
  if (h.fat_sectors > (most_sectors + per_sector - 1) / per_sector) return fat;
  auto sector_of = [&](uint64_t n) -> std::optional<ByteView> {
    if (!has_bytes(file, h.offset_of(n), h.sector_size)) return std::nullopt;
    return file.subspan(h.offset_of(n), h.sector_size);
  };

  for (uint64_t i = 0; i < std::min(h.fat_sectors, HEADER_SLOTS); ++i)
    fat.fat_sectors.push_back(entry_at(file, SLOTS_AT + 4 * i));
  uint64_t next = h.first_difat;
  for (uint64_t d = 0; d < h.difat_sectors; ++d) {
    if (next >= most_sectors ||
        std::ranges::find(fat.difat_sectors, next) != fat.difat_sectors.end())
      return fat;
    const std::optional<ByteView> sector = sector_of(next);
    if (!sector) {
      fat.outcome = LayoutOutcome::missing;
      return fat;
    }
    fat.difat_sectors.push_back(static_cast<uint32_t>(next));
    for (uint64_t i = 0; i + 1 < per_sector; ++i) {
      const uint32_t slot = entry_at(*sector, 4 * i);
      if (fat.fat_sectors.size() < h.fat_sectors) {
        fat.fat_sectors.push_back(slot);
      } else if (slot != OLE_FREE) {
        return fat;
      }
    }
    next = entry_at(*sector, h.sector_size - 4);
  }
  if (h.difat_sectors != 0 && next != OLE_END_OF_CHAIN && next != OLE_FREE)
    return fat;

  fat.entries.reserve(h.fat_sectors * per_sector);
  for (uint32_t n : fat.fat_sectors) {
    if (n >= most_sectors) return fat;
    const std::optional<ByteView> sector = sector_of(n);
    if (!sector) {
      fat.outcome = LayoutOutcome::missing;
      return fat;
    }
    for (uint64_t i = 0; i < per_sector; ++i)
      fat.entries.push_back(entry_at(*sector, 4 * i));
  }
  // A FAT or DIFAT sector whose own entry does not say so is not one: the
  // header's numbers point at some other file's bytes.
  auto marked = [&](uint32_t n, uint32_t mark) {
    return n < fat.entries.size() && fat.entries[n] == mark;
  };
  for (uint32_t n : fat.fat_sectors)
    if (!marked(n, OLE_FAT_SECTOR)) return fat;
  for (uint32_t n : fat.difat_sectors)
    if (!marked(n, OLE_DIFAT_SECTOR)) return fat;

  const auto last = std::find_if(fat.entries.rbegin(), fat.entries.rend(),
                                 [](uint32_t e) { return e != OLE_FREE; });
  fat.sectors_used = static_cast<uint64_t>(fat.entries.rend() - last);
  if (fat.sectors_used > most_sectors) return fat;
  fat.outcome = LayoutOutcome::whole;
  return fat;
}

bool follow_ole_chain(const std::vector<uint32_t>& table, uint64_t first,
                      std::optional<uint64_t> length,
                      std::vector<uint8_t>& owned) {
  uint64_t links = 0;
  for (uint64_t at = first; at != OLE_END_OF_CHAIN; ++links) {
    if (at >= owned.size() || at >= table.size() || owned[at] != 0)
      return false;
    owned[at] = 1;
    at = table[at];
    if (at > OLE_MAX_SECTOR && at != OLE_END_OF_CHAIN) return false;
  }
  return links >= 1 && (!length || links == *length);
}

std::optional<std::vector<uint8_t>> read_ole_chain(ByteView file,
                                                   const OleHeader& h,
                                                   const OleFat& fat,
                                                   uint64_t first,
                                                   uint64_t most_links) {
  std::vector<uint8_t> out;
  uint64_t links = 0;
  for (uint64_t at = first; at != OLE_END_OF_CHAIN; at = fat.entries[at]) {
    if (at >= fat.sectors_used || ++links > most_links ||
        !has_bytes(file, h.offset_of(at), h.sector_size))
      return std::nullopt;
    const ByteView sector = file.subspan(h.offset_of(at), h.sector_size);
    out.insert(out.end(), sector.begin(), sector.end());
  }
  return out;
}

}  // namespace salvik
