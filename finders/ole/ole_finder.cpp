// Where a compound file ends: after the last sector its FAT holds in use;
// and which kind of document it is, from the names in its root storage.
#include "finders/common/bounded_reader.h"
#include "finders/ole/ole.h"
#include "finders/ole/ole_directory.h"
#include "finders/ole/ole_layout.h"

namespace salvik {

namespace {

constexpr uint64_t OLE_MAX_SIZE = OLE_KIND.row.entry.max_size;

// The extension the directory names, when the directory reads whole; a
// file whose directory is damaged is still carved, under the row's own.
std::string_view ext_of(ByteView file, const OleHeader& h, const OleFat& fat) {
  const std::optional<std::vector<uint8_t>> bytes =
      read_ole_chain(file, h, fat, h.first_directory, fat.sectors_used);
  if (!bytes) return {};
  const OleDirectory dir = read_ole_directory(*bytes, h.v4);
  return dir.sound ? ole_kind_ext(dir) : std::string_view{};
}

}  // namespace

FinderResult find_ole_end(ByteView buf, uint64_t idx) {
  if (!has_bytes(buf, idx, OLE_HEADER_SIZE))
    return FinderResult::need_more(idx);
  const ByteView file = buf.subspan(idx);
  const std::optional<OleHeader> h = read_ole_header(file);
  if (!h) return FinderResult::not_a_file();
  const uint64_t most_sectors = OLE_MAX_SIZE / h->sector_size - 1;
  const OleFat fat = read_ole_fat(file, *h, most_sectors);
  switch (fat.outcome) {
    case LayoutOutcome::missing:
      return FinderResult::need_more(idx);
    case LayoutOutcome::broken:
      return FinderResult::not_a_file();
    case LayoutOutcome::whole:
      break;
  }
  const uint64_t length = fat.length(*h);
  if (!has_bytes(file, 0, length)) return FinderResult::need_more(idx);
  const ByteView whole = file.first(length);
  return FinderResult::located(idx, idx + length, ext_of(whole, *h, fat));
}

}  // namespace salvik
