// Where a RIFF or RF64 file ends: the size its header (or its ds64 chunk)
// states, once the form type and the first chunk show a file of the kind.
#include <array>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/riff/riff.h"
#include "finders/riff/riff_chunks.h"

namespace salvik {
namespace {

using riff::CHUNK_HEADER;
using riff::FILE_HEADER;

constexpr uint64_t RIFF_MAX = RIFF_KIND.row.entry.max_size;
constexpr uint64_t RF64_MAX = RF64_KIND.row.entry.max_size;
constexpr uint64_t LIST_TYPE = 4;

struct Form {
  std::string_view type;
  std::string_view ext;
};
constexpr std::array<Form, 3> FORMS = {{
    {"WAVE", "wav"},
    {"AVI ", "avi"},
    {"WEBP", "webp"},
}};

const Form* form_at(ByteView buf, uint64_t pos) {
  for (const Form& f : FORMS)
    if (holds_at(buf, pos, f.type)) return &f;
  return nullptr;
}

bool is_webp_image_chunk(ByteView buf, uint64_t pos) {
  return holds_at(buf, pos, "VP8 ") || holds_at(buf, pos, "VP8L") ||
         holds_at(buf, pos, "VP8X");
}

// The AVI whose first RIFF ends at `end` goes on over the "RIFF" "AVIX"
// parts of OpenDML right behind it.
FinderResult avi_end(ByteView buf, uint64_t idx, uint64_t end) {
  for (;;) {
    if (!has_bytes(buf, end, FILE_HEADER)) return FinderResult::need_more(idx);
    if (!holds_at(buf, end, "RIFF") || !holds_at(buf, end + 8, "AVIX"))
      return FinderResult::located(idx, end, "avi");
    const uint64_t size = *le32(buf, end + 4);
    // A part that states no room for its own chunks still tells that the
    // video goes on: its header goes with the piece, which the check then
    // finds broken, rather than leave a shorter AVI that looks whole.
    if (size < LIST_TYPE + CHUNK_HEADER || size == riff::SIZE_UNSTATED)
      return FinderResult::located(idx, end + FILE_HEADER, "avi");
    // Past the row's longest piece the scan cuts the video where that
    // ends, as it does any file it cannot hold whole.
    if (8 + size > RIFF_MAX - (end - idx)) return FinderResult::need_more(idx);
    end += 8 + size;
    if (!has_bytes(buf, 0, end)) return FinderResult::need_more(idx);
  }
}

}  // namespace

FinderResult find_riff_end(ByteView buf, uint64_t idx) {
  if (!has_bytes(buf, idx, FILE_HEADER)) return FinderResult::need_more(idx);
  const Form* form = form_at(buf, idx + 8);
  if (form == nullptr) return FinderResult::not_a_file();
  const uint64_t size = *le32(buf, idx + 4);
  if (size < LIST_TYPE + CHUNK_HEADER || size == riff::SIZE_UNSTATED)
    return FinderResult::not_a_file();
  const bool avi = form->ext == "avi";
  const uint64_t first = idx + FILE_HEADER;
  if (!has_bytes(buf, first, CHUNK_HEADER + (avi ? LIST_TYPE : 0)))
    return FinderResult::need_more(idx);
  // Eight bytes in a row are seldom there by chance; the first chunk still
  // rules out a "RIFF" written by a program about a file rather than a
  // file, such as a parser's table of form types.
  const uint64_t end = idx + 8 + size;
  if (!riff::is_fourcc(buf, first) ||
      *le32(buf, first + 4) > end - first - CHUNK_HEADER)
    return FinderResult::not_a_file();
  if (form->ext == "webp" && !is_webp_image_chunk(buf, first))
    return FinderResult::not_a_file();
  if (avi &&
      !(holds_at(buf, first, "LIST") && holds_at(buf, first + 8, "hdrl")))
    return FinderResult::not_a_file();
  if (!has_bytes(buf, 0, end)) return FinderResult::need_more(idx);
  if (avi) return avi_end(buf, idx, end);
  return FinderResult::located(idx, end, form->ext);
}

FinderResult find_rf64_end(ByteView buf, uint64_t idx) {
  if (!has_bytes(buf, idx, FILE_HEADER)) return FinderResult::need_more(idx);
  if (*le32(buf, idx + 4) != riff::SIZE_UNSTATED ||
      !holds_at(buf, idx + 8, "WAVE"))
    return FinderResult::not_a_file();
  const uint64_t ds64_at = idx + FILE_HEADER;
  if (!has_bytes(buf, ds64_at, CHUNK_HEADER + riff::DS64_MIN))
    return FinderResult::need_more(idx);
  const auto ds64 = riff::read_ds64(buf, ds64_at);
  if (!ds64) return FinderResult::not_a_file();
  // The form type, the ds64 chunk and at least one more chunk header.
  const uint64_t least = 4 + CHUNK_HEADER + ds64->chunk_size + CHUNK_HEADER;
  if (ds64->riff_size < least || ds64->data_size > ds64->riff_size)
    return FinderResult::not_a_file();
  if (ds64->riff_size > RF64_MAX - 8) return FinderResult::need_more(idx);
  const uint64_t end = idx + 8 + ds64->riff_size;
  if (!has_bytes(buf, 0, end)) return FinderResult::need_more(idx);
  return FinderResult::located(idx, end);
}

}  // namespace salvik
