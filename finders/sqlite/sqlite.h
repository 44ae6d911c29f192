// SQLite databases: "SQLite format 3" and a NUL, then a 100-byte header
// that states the page size and, from SQLite 3.7.0 on, the page count.
//
// max_size is 1 GiB: the databases phones and desktop programs keep
// (messages, contacts, browser history) are mostly under a few hundred MB,
// and a database below 1 GiB never holds the lock-byte page that SQLite
// leaves unused at byte 2^30, so every page of a piece has a role the check
// can test.
#pragma once

#include <cstdint>

#include "finders/common/kind.h"

namespace salvik {

/// "SQLite format 3\0": need_more while the header and the page-type byte
/// of page 1 (101 bytes) are not in the buffer; not_a_file when
/// read_sqlite_header (sqlite_pages.h) finds a field impossible or the
/// database it states is larger than the sqlite row's max_size. With a
/// valid in-header page count, need_more until page size x page count
/// bytes are in the buffer, then located over them. Without one (a stale
/// count left by a writer older than 3.7.0), the end is where the last
/// page the b-trees and the freelist reach ends: need_more while a page
/// the walk reaches lies past the buffer, not_a_file when the walk breaks
/// (the file's extent cannot be told from a broken tree), else located.
FinderResult find_sqlite_end(ByteView buf, uint64_t idx);

/// Valid when the header's fields are possible, the piece is page size x
/// page count bytes long (the in-header count, or the piece's own length
/// in whole pages where that count is stale), and walk_sqlite_pages
/// reaches every page of the piece exactly once, through the schema
/// table's b-tree, the b-trees of the root pages it names, their overflow
/// chains, the freelist and the pointer-map pages, each b-tree page of a
/// valid type with cells, freeblocks and record headers that add up.
/// Corrupted otherwise.
///
/// What it cannot tell: SQLite keeps no checksum of its pages, so bytes
/// changed inside a record's column values (text, numbers, blobs, an
/// overflow page's data) or anywhere in a freelist leaf page leave the
/// structure sound and the piece valid. Noise over b-tree page headers,
/// cell pointers, record headers or page links is caught.
CarveStatus sqlite_verdict(ByteView piece);

inline constexpr Kind SQLITE_KIND = {
    .row = {"sqlite",
            {"SQLite Databases", "SQLite format 3\0"sv, ""sv, "sqlite",
             1024 * MiB}},
    .finder = find_sqlite_end,
    .check = sqlite_verdict,
};

}  // namespace salvik
