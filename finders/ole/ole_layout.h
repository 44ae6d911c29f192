// The sector layout of a compound file: its header, its FAT (with the
// DIFAT that lists the FAT's sectors) and the chains the FAT links. The
// finder and the check of the ole kind share them. Fields are
// little-endian; sector numbers count from the sector after the header.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "finders/common/finder_result.h"

namespace salvik {

inline constexpr uint64_t OLE_HEADER_SIZE = 512;
inline constexpr uint32_t OLE_MAX_SECTOR = 0xFFFFFFFA;  // highest number
inline constexpr uint32_t OLE_DIFAT_SECTOR = 0xFFFFFFFC;
inline constexpr uint32_t OLE_FAT_SECTOR = 0xFFFFFFFD;
inline constexpr uint32_t OLE_END_OF_CHAIN = 0xFFFFFFFE;
inline constexpr uint32_t OLE_FREE = 0xFFFFFFFF;
inline constexpr uint64_t OLE_MINI_SECTOR = 64;
inline constexpr uint64_t OLE_MINI_CUTOFF = 4096;

/// The header fields the layout uses.
struct OleHeader {
  bool v4 = false;
  uint64_t sector_size = 0;  // 512 or 4096; the header takes one sector
  uint64_t fat_sectors = 0;
  uint64_t first_directory = 0;
  uint64_t directory_sectors = 0;  // version 4 only; 0 in version 3
  uint64_t first_mini_fat = 0;
  uint64_t mini_fat_sectors = 0;
  uint64_t first_difat = 0;
  uint64_t difat_sectors = 0;

  uint64_t entries_per_sector() const { return sector_size / 4; }
  /// The byte where sector `n` starts.
  uint64_t offset_of(uint64_t n) const { return (n + 1) * sector_size; }
};

/// Reads the header from the first 512 bytes of `file`: nullopt when they
/// are not all there, the signature is missing, or a field is impossible:
/// a byte order mark (28) other than FFFE, a major version (26) and sector
/// shift (30) other than 3 and 9 or 4 and 12, a mini sector shift (32)
/// other than 6, the reserved bytes 34 to 39 not zero, a directory sector
/// count (40) in version 3, a mini stream cutoff (56) other than 4096, no
/// FAT sector (44), a first directory sector (48) not a sector number, a
/// mini FAT (60, 64) or DIFAT (68, 72) whose first sector and count
/// disagree on being empty, a DIFAT sector count other than the FAT
/// sectors past the header's 109 slots need, or a slot of those 109 (76)
/// that does not hold a sector number for each FAT sector and FREESECT
/// past them.
std::optional<OleHeader> read_ole_header(ByteView file);

enum class LayoutOutcome {
  whole,    // every sector read lies in the file and reads as its role
  missing,  // a sector needed lies past the end of the bytes given
  broken,   // a sector number out of range, a sector not marked its role
};

/// The FAT, and the sectors that hold it and the DIFAT.
struct OleFat {
  LayoutOutcome outcome = LayoutOutcome::broken;
  std::vector<uint32_t> entries;  // one per sector, FAT sectors in order
  std::vector<uint32_t> fat_sectors;
  std::vector<uint32_t> difat_sectors;
  /// The sectors the file holds after its header: one past the last
  /// entry that is not free.
  uint64_t sectors_used = 0;

  /// The file's length: the header sector and the sectors in use.
  uint64_t length(const OleHeader& h) const {
    return h.offset_of(sectors_used);
  }
};

/// Reads the FAT of the file at the start of `file`, whose header is `h`,
/// over sector numbers below `most_sectors`: the FAT sectors the header's
/// slots list, then those of the DIFAT chain, ending with ENDOFCHAIN (or
/// FREESECT) after exactly the stated DIFAT sectors, its slots past the
/// last FAT sector FREESECT. Broken when more FAT sectors are stated than
/// `most_sectors` needs, a sector number is `most_sectors` or more, a DIFAT
/// sector comes twice or its chain or slots are wrong, a FAT sector's
/// entry is not FATSECT or a DIFAT sector's not DIFSECT, or the sectors in
/// use run past `most_sectors`. Missing at the first FAT or DIFAT sector
/// that lies past `file`'s end; the order is fixed, so a longer `file`
/// reads the same sectors first.
OleFat read_ole_fat(ByteView file, const OleHeader& h, uint64_t most_sectors);

/// Follows the chain from `first` through `table`, marking each link in
/// `owned` (one flag per number of `table`'s range). False when a link is
/// outside `owned`, already marked, or not followed by a next link or
/// ENDOFCHAIN, or when the chain is not `length` links long (with
/// `length` nullopt: any length of at least one). Visits at most
/// owned.size() links.
bool follow_ole_chain(const std::vector<uint32_t>& table, uint64_t first,
                      std::optional<uint64_t> length,
                      std::vector<uint8_t>& owned);

/// The bytes of the chain from `first` in `fat`, sector after sector, or
/// nullopt when a link is outside `file`'s sectors or the chain loops or
/// runs over `most_links` links. Leaves ownership to follow_ole_chain.
std::optional<std::vector<uint8_t>> read_ole_chain(ByteView file,
                                                   const OleHeader& h,
                                                   const OleFat& fat,
                                                   uint64_t first,
                                                   uint64_t most_links);

}  // namespace salvik
