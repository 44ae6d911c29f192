// The directory of a compound file: 128-byte entries, entry 0 the root
// storage, each storage's children a binary tree (red-black in the writer's
// eyes) of siblings ordered by name; and what the root's names say the
// file is. The finder and the check of the ole kind share it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "finders/common/finder_result.h"

namespace salvik {

inline constexpr uint64_t OLE_ENTRY_SIZE = 128;
inline constexpr uint32_t OLE_NO_ENTRY = 0xFFFFFFFF;

enum class OleEntryType : uint8_t {
  unused = 0,
  storage = 1,
  stream = 2,
  root = 5,
};

struct OleEntry {
  std::vector<uint16_t> name;  // UTF-16 code units, without the final NUL
  uint8_t type = 0;
  uint8_t color = 0;
  uint32_t left = OLE_NO_ENTRY;
  uint32_t right = OLE_NO_ENTRY;
  uint32_t child = OLE_NO_ENTRY;
  std::array<uint8_t, 16> clsid{};
  uint64_t start = 0;
  uint64_t size = 0;               // version 3 files: the low 32 bits only
  uint32_t parent = OLE_NO_ENTRY;  // the storage that holds it, once reached
  bool reached = false;
};

struct OleDirectory {
  bool sound = false;
  std::vector<OleEntry> entries;
};

/// Reads the entries of `bytes` (the directory chain's sectors) and walks
/// the tree from the root. Sound when entry 0 is the root storage (type 5)
/// with no siblings, every entry reached from it is a storage or a stream
/// (1, 2) of color red or black (0, 1), with a name of 1 to 31 code units
/// ended by a NUL and holding none of NUL / \ : !, and sibling and child
/// numbers that are entries or NOSTREAM; no entry is reached twice; an
/// in-order walk of each storage's siblings meets their names in strictly
/// rising order (shorter first, then by code unit with ASCII letters in
/// upper case; a pair first told apart by a cased letter outside ASCII is
/// taken as ordered); and every entry not reached is unused (type 0). A
/// version 3 file states its streams' sizes in 32 bits: the high half of
/// the size field is ignored there. Reads each entry once; the walk keeps
/// its own stack, at most one slot per entry.
OleDirectory read_ole_directory(ByteView bytes, bool v4);

/// The extension the root storage's children name, or empty: "msi" for a
/// root of the Windows Installer class or a child whose name opens with
/// the installer's table mark (U+4840); "msg" for a "__substg1.0_" stream
/// or "__properties_version1.0"; "doc" for "WordDocument"; "xls" for
/// "Workbook" or "Book"; "ppt" for "PowerPoint Document"; in that order.
/// Reads only the entries the walk reached.
std::string_view ole_kind_ext(const OleDirectory& dir);

}  // namespace salvik
