// Where an SQLite database ends: page size x page count from its header,
// or, where that count is stale, the last page its structure reaches; and
// the check of a carved one, which walks every page.
#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/sqlite/sqlite.h"
#include "finders/sqlite/sqlite_pages.h"

namespace salvik {
namespace {

using namespace sqlite_page_type;

constexpr uint64_t SQLITE_MAX_SIZE = SQLITE_KIND.row.entry.max_size;
constexpr uint64_t LOCK_BYTE = uint64_t{1} << 30;
static_assert(SQLITE_MAX_SIZE <= LOCK_BYTE,
              "the walk has no rule for the lock-byte page");

constexpr uint64_t MIN_PAGE = 512;
constexpr uint64_t MAX_PAGE = 65536;
constexpr uint64_t MIN_USABLE = 480;
// The header and the first page's b-tree header as far as its cell count
// (at 103 and 104), which the header's test reads.
constexpr uint64_t HEADER_READ = SQLITE_HEADER_SIZE + 5;

uint64_t byte_at(ByteView b, uint64_t pos) { return b[pos]; }

}  // namespace

std::optional<SqliteHeader> read_sqlite_header(ByteView file) {
  if (!has_bytes(file, 0, HEADER_READ)) return std::nullopt;
  SqliteHeader h;
  h.page_size = *be16(file, 16);
  if (h.page_size == 1) h.page_size = MAX_PAGE;
  if (h.page_size < MIN_PAGE || h.page_size > MAX_PAGE ||
      (h.page_size & (h.page_size - 1)) != 0)
    return std::nullopt;
  const uint64_t write_version = byte_at(file, 18);
  const uint64_t read_version = byte_at(file, 19);
  if (write_version < 1 || write_version > 2 || read_version < 1 ||
      read_version > 2)
    return std::nullopt;
  const uint64_t reserved = byte_at(file, 20);
  if (h.page_size - reserved < MIN_USABLE) return std::nullopt;
  h.usable = h.page_size - reserved;
  if (byte_at(file, 21) != 64 || byte_at(file, 22) != 32 ||
      byte_at(file, 23) != 32)
    return std::nullopt;
  for (uint64_t i = 72; i < 92; ++i)
    if (file[i] != 0) return std::nullopt;

  const uint64_t schema_format = *be32(file, 44);
  const uint64_t encoding = *be32(file, 56);
  const uint64_t page1_cells = *be16(file, SQLITE_HEADER_SIZE + 3);
  if (schema_format > 4 || encoding > 3) return std::nullopt;
  // A database that has never held a table (only a user_version set, say)
  // records neither yet.
  if ((schema_format == 0 || encoding == 0) &&
      (schema_format != encoding || page1_cells != 0))
    return std::nullopt;

  h.freelist_trunk = *be32(file, 32);
  h.freelist_count = *be32(file, 36);
  if ((h.freelist_trunk == 0) != (h.freelist_count == 0)) return std::nullopt;
  const uint64_t largest_root = *be32(file, 52);
  const uint64_t incremental = *be32(file, 64);
  if (incremental > 1 || (incremental == 1 && largest_root == 0))
    return std::nullopt;
  h.auto_vacuum = largest_root != 0;

  const uint8_t page1_type = file[SQLITE_HEADER_SIZE];
  if (page1_type != TABLE_LEAF && page1_type != TABLE_INTERIOR)
    return std::nullopt;

  const uint64_t change_counter = *be32(file, 24);
  const uint64_t stated_pages = *be32(file, 28);
  if (stated_pages != 0 && *be32(file, 92) == change_counter)
    h.page_count = stated_pages;
  return h;
}

FinderResult find_sqlite_end(ByteView buf, uint64_t idx) {
  if (!has_bytes(buf, idx, HEADER_READ)) return FinderResult::need_more(idx);
  const ByteView file = buf.subspan(idx);
  const std::optional<SqliteHeader> h = read_sqlite_header(file);
  if (!h) return FinderResult::not_a_file();
  const uint64_t most_pages = SQLITE_MAX_SIZE / h->page_size;
  if (h->page_count != 0) {
    if (h->page_count > most_pages) return FinderResult::not_a_file();
    const uint64_t length = h->page_count * h->page_size;
    if (!has_bytes(file, 0, length)) return FinderResult::need_more(idx);
    return FinderResult::located(idx, idx + length);
  }
  // The count is stale: the pages in use end the file. A database keeps no
  // page that no tree, chain or freelist reaches, and SQLite never ends one
  // on a pointer-map page, so the last page reached is its last page.
  const PageWalk walk = walk_sqlite_pages(file, *h, most_pages);
  switch (walk.outcome) {
    case WalkOutcome::missing:
      return FinderResult::need_more(idx);
    case WalkOutcome::broken:
      return FinderResult::not_a_file();
    case WalkOutcome::whole:
      break;
  }
  return FinderResult::located(idx, idx + walk.last_page * h->page_size);
}

CarveStatus sqlite_verdict(ByteView piece) {
  constexpr auto CORRUPTED = CarveStatus::corrupted;
  if (!starts_with(piece, SQLITE_KIND.row.entry.header)) return CORRUPTED;
  const std::optional<SqliteHeader> h = read_sqlite_header(piece);
  if (!h) return CORRUPTED;
  uint64_t pages = h->page_count;
  if (pages == 0) {
    // A stale count: the piece's whole pages, which the walk must all
    // reach.
    if (piece.size() % h->page_size != 0) return CORRUPTED;
    pages = piece.size() / h->page_size;
  }
  if (pages > SQLITE_MAX_SIZE / h->page_size ||
      piece.size() != pages * h->page_size)
    return CORRUPTED;
  const PageWalk walk = walk_sqlite_pages(piece, *h, pages);
  // Every page has one role: a page reached by nothing is one the walk
  // could not tell from foreign bytes.
  if (walk.outcome != WalkOutcome::whole || walk.reached != pages)
    return CORRUPTED;
  return CarveStatus::valid;
}

}  // namespace salvik
