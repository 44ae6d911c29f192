// Where a TIFF or camera raw file ends: the furthest byte its IFDs point
// to, once the walk has read every IFD.
#include "finders/common/bounded_reader.h"
#include "finders/tiff/tiff.h"
#include "finders/tiff/tiff_layout.h"

namespace salvik {

FinderResult find_tiff_end(ByteView buf, uint64_t idx) {
  const ByteView file = buf.subspan(idx);
  const tiff::Walk walk = tiff::walk_tiff(file);
  switch (walk.outcome) {
    case tiff::WalkOutcome::need_more:
      return FinderResult::need_more(idx);
    case tiff::WalkOutcome::broken:
      return FinderResult::not_a_file();
    case tiff::WalkOutcome::whole:
      break;
  }
  const uint64_t end = walk.layout.end;
  if (!has_bytes(file, 0, end + end % 2)) return FinderResult::need_more(idx);
  // Writers keep every offset even, and pad a file whose last value has
  // an odd length with a zero byte.
  const bool padded = end % 2 == 1 && file[end] == 0;
  return FinderResult::located(idx, idx + end + (padded ? 1 : 0),
                               tiff::raw_format_of(walk.layout));
}

}  // namespace salvik
