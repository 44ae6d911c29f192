// The pages of an SQLite database: its 100-byte header and the walk of
// every page its b-trees, overflow chains and freelist reach. The finder
// and the check of the sqlite kind share them.
//
// The pages are parsed here rather than by the sqlite3 library: sqlite3
// opens a file by name (a carved piece would first be written out), may
// write a journal or a -wal file beside it, and trusts a page it reads far
// enough to crash on some damaged ones. This walk reads only inside the
// bytes it is given, visits each page once, and keeps nothing.
//
// Page n (from 1) lies at (n - 1) x page size; page 1 holds the header,
// then the b-tree page of the schema table. Fields are big-endian.
#pragma once

#include <cstdint>
#include <optional>

#include "finders/common/finder_result.h"

namespace salvik {

/// The first byte of a b-tree page: its kind.
namespace sqlite_page_type {
constexpr uint8_t INDEX_INTERIOR = 2;
constexpr uint8_t TABLE_INTERIOR = 5;
constexpr uint8_t INDEX_LEAF = 10;
constexpr uint8_t TABLE_LEAF = 13;
}  // namespace sqlite_page_type

inline constexpr uint64_t SQLITE_HEADER_SIZE = 100;

/// The fields of the database header that the walk and the end use.
struct SqliteHeader {
  uint64_t page_size = 0;
  uint64_t usable = 0;      // page size less the reserved bytes
  uint64_t page_count = 0;  // 0 when the in-header size is not valid
  uint64_t freelist_trunk = 0;
  uint64_t freelist_count = 0;
  bool auto_vacuum = false;  // pointer-map pages lie among the pages
};

/// Reads the header from the first 100 bytes of `file` and the page-type
/// byte of page 1 at 100: nullopt when fewer than 101 bytes are there or
/// any field is impossible: a page size (at 16; 1 is 65536) not a power of
/// two from 512 to 65536, read or write version (18, 19) not 1 or 2, a
/// usable size under 480, embedded payload fractions (21 to 23) not 64, 32,
/// 32, a schema format (44) above 4 or a text encoding (56) above 3 (0 for
/// both is an empty schema, allowed only when page 1 holds no cell), the
/// bytes 72 to 91 (kept zero for expansion) not zero, a freelist whose
/// trunk (32) and count (36) disagree on being empty, an incremental-vacuum
/// flag (64) above 1 or set without auto-vacuum (52), or page 1 not a
/// table b-tree page (5 or 13). The in-header page count (28) is taken
/// only when nonzero and the version-valid-for number (92) equals the
/// change counter (24); writers older than 3.7.0 left it stale.
std::optional<SqliteHeader> read_sqlite_header(ByteView file);

enum class WalkOutcome {
  whole,    // every page reached lies in the file and reads as its role
  missing,  // a page reached lies past the end of the bytes given
  broken,   // a page number out of range or reached twice, a bad page
};

struct PageWalk {
  WalkOutcome outcome = WalkOutcome::broken;
  uint64_t last_page = 0;  // the highest page reached
  uint64_t reached = 0;    // pages reached, pointer-map pages included
};

/// Walks the database at the start of `file` whose header is `h`, over
/// pages 1 to `most_pages`: the schema table's b-tree from page 1, then
/// the b-tree of every root page its rows name, each interior page's
/// children, each cell's overflow chain, and the freelist's trunk pages
/// and the leaves they list. Broken when a page number is 0, above
/// `most_pages` or reached twice (pointer-map pages count as reached), a
/// b-tree page's type is not 2, 5, 10 or 13 or not of its tree's kind
/// (table: 5, 13; index: 2, 10), its cells and freeblocks overlap, stray
/// outside its content area or do not add up with its fragmented bytes to
/// that area's size, a cell's record header does not add up to its
/// payload, an overflow chain does not end (next page 0) after the pages
/// its payload needs, or the freelist does not hold the count the header
/// states. Missing at the first page reached that lies past `file`'s end;
/// the order of the walk is fixed, so a longer `file` reads the same pages
/// first.
PageWalk walk_sqlite_pages(ByteView file, const SqliteHeader& h,
                           uint64_t most_pages);

}  // namespace salvik
