// HEIF and AVIF images: the file-type box and the top-level box walk.
#include "finders/iso_media/ftyp_brands.h"
#include "finders/iso_media/heif.h"
#include "finders/iso_media/mp4.h"

namespace salvik {

FinderResult find_heif(ByteView buf, uint64_t idx) {
  constexpr uint64_t SIZE_FIELD = HEIF_KIND.header_at;
  const FileType type = read_file_type(buf, idx);
  if (type.outcome == FinderOutcome::need_more)
    return FinderResult::need_more(idx - SIZE_FIELD);
  // A file-type box that reads well but belongs to another family is refused too; the quicktime
  // family, for one, is taken by find_mov.
  if (type.outcome != FinderOutcome::located ||
      (type.family != FtypFamily::heif && type.family != FtypFamily::avif))
    return FinderResult::not_a_file();
  // The walk starts at the box's size field, in front of the match; any outcome but located is
  // returned as it came.
  FinderResult walked = find_mp4_end(buf, idx - SIZE_FIELD);
  if (walked.outcome == FinderOutcome::located)
    walked.ext_used = type.family == FtypFamily::avif ? "avif" : "heic";
  return walked;
}

}  // namespace salvik
