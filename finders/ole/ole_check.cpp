// The check of a carved compound file: every chain the header and the
// directory name, each over exactly its sectors, and no sector in use
// that no chain explains.
#include <algorithm>

#include "finders/common/bounded_reader.h"
#include "finders/ole/ole.h"
#include "finders/ole/ole_directory.h"
#include "finders/ole/ole_layout.h"

namespace salvik {
namespace {

constexpr uint64_t OLE_MAX_SIZE = OLE_KIND.row.entry.max_size;

uint64_t sectors_for(uint64_t size, uint64_t sector) {
  return (size + sector - 1) / sector;
}

// The mini FAT's entries, from its chain's sectors.
std::vector<uint32_t> mini_fat_of(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> out;
  out.reserve(bytes.size() / 4);
  for (uint64_t at = 0; at + 4 <= bytes.size(); at += 4)
    out.push_back(static_cast<uint32_t>(*le32(bytes, at)));
  return out;
}

// Every entry in use, by the FAT or the mini FAT, belongs to a chain.
bool all_in_use_owned(const std::vector<uint32_t>& table,
                      const std::vector<uint8_t>& owned) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] != OLE_FREE && (i >= owned.size() || owned[i] == 0))
      return false;
  return true;
}

bool streams_chained(ByteView piece, const OleHeader& h, const OleFat& fat,
                     const OleDirectory& dir, std::vector<uint8_t>& owned) {
  std::vector<uint32_t> mini_fat;
  if (h.mini_fat_sectors != 0) {
    if (!follow_ole_chain(fat.entries, h.first_mini_fat, h.mini_fat_sectors,
                          owned))
      return false;
    const std::optional<std::vector<uint8_t>> bytes =
        read_ole_chain(piece, h, fat, h.first_mini_fat, h.mini_fat_sectors);
    if (!bytes) return false;
    mini_fat = mini_fat_of(*bytes);
  }
  // The root entry's stream is the mini stream, which holds the mini
  // sectors.
  const OleEntry& root = dir.entries[0];
  if (root.size != 0 &&
      !follow_ole_chain(fat.entries, root.start,
                        sectors_for(root.size, h.sector_size), owned))
    return false;
  std::vector<uint8_t> mini_owned(sectors_for(root.size, OLE_MINI_SECTOR), 0);
  for (const OleEntry& e : dir.entries) {
    if (!e.reached || e.type != static_cast<uint8_t>(OleEntryType::stream) ||
        e.size == 0)
      continue;
    const bool chained =
        e.size < OLE_MINI_CUTOFF
            ? follow_ole_chain(mini_fat, e.start,
                               sectors_for(e.size, OLE_MINI_SECTOR), mini_owned)
            : follow_ole_chain(fat.entries, e.start,
                               sectors_for(e.size, h.sector_size), owned);
    if (!chained) return false;
  }
  return all_in_use_owned(mini_fat, mini_owned);
}

}  // namespace

CarveStatus ole_verdict(ByteView piece) {
  // Any failure below means the piece is not the whole file it claims to
  // be, and is corrupted.
  constexpr auto CORRUPTED = CarveStatus::corrupted;
  const std::optional<OleHeader> h = read_ole_header(piece);
  if (!h) return CORRUPTED;
  if (h->v4) {
    if (!has_bytes(piece, 0, h->sector_size)) return CORRUPTED;
    const ByteView rest =
        piece.subspan(OLE_HEADER_SIZE, h->sector_size - OLE_HEADER_SIZE);
    if (std::ranges::any_of(rest, [](uint8_t b) { return b != 0; }))
      return CORRUPTED;
  }
  const uint64_t most_sectors = OLE_MAX_SIZE / h->sector_size - 1;
  const OleFat fat = read_ole_fat(piece, *h, most_sectors);
  if (fat.outcome != LayoutOutcome::whole || piece.size() != fat.length(*h))
    return CORRUPTED;

  std::vector<uint8_t> owned(fat.sectors_used, 0);
  for (uint32_t n : fat.fat_sectors) {
    if (n >= owned.size() || owned[n] != 0) return CORRUPTED;
    owned[n] = 1;
  }
  for (uint32_t n : fat.difat_sectors) {
    if (n >= owned.size() || owned[n] != 0) return CORRUPTED;
    owned[n] = 1;
  }
  const std::optional<uint64_t> directory_length =
      h->v4 ? std::optional<uint64_t>(h->directory_sectors) : std::nullopt;
  if (!follow_ole_chain(fat.entries, h->first_directory, directory_length,
                        owned))
    return CORRUPTED;
  const std::optional<std::vector<uint8_t>> directory =
      read_ole_chain(piece, *h, fat, h->first_directory, fat.sectors_used);
  if (!directory) return CORRUPTED;
  const OleDirectory dir = read_ole_directory(*directory, h->v4);
  if (!dir.sound) return CORRUPTED;
  if (!streams_chained(piece, *h, fat, dir, owned) ||
      !all_in_use_owned(fat.entries, owned))
    return CORRUPTED;
  return CarveStatus::valid;
}

}  // namespace salvik
