// Where a Matroska or WebM file ends: the EBML header's document type and
// the Segment's size, or the walk of a Segment of unknown size.
#include "finders/mkv/ebml.h"
#include "finders/mkv/mkv.h"
#include "finders/mkv/mkv_layout.h"

namespace salvik {
namespace mkv {
namespace {

// Real headers are some 40 bytes; a size read from noise is refused.
constexpr uint64_t MAX_HEADER = 4096;

// A DocType may be padded with zero bytes.
std::string_view doc_type(ByteView buf, const ebml::Element& e) {
  std::string_view s(reinterpret_cast<const char*>(buf.data() + e.data_at),
                     e.size);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

}  // namespace

FinderResult read_start(ByteView buf, uint64_t idx, Start* out) {
  using ebml::Read;
  const auto need_more = [] { return FinderResult::need_more(0); };
  ebml::Element header;
  const Read r = ebml::read_element(buf, idx, &header);
  if (r == Read::short_buffer) return need_more();
  if (r == Read::invalid || header.id != ebml::id::EBML ||
      header.unknown_size || header.size > MAX_HEADER)
    return FinderResult::not_a_file();
  if (header.end() > buf.size()) return need_more();
  Start s;
  bool typed = false;
  for (uint64_t pos = header.data_at; pos < header.end();) {
    ebml::Element e;
    if (ebml::read_element(buf, pos, &e) != Read::ok || e.unknown_size ||
        e.data_at > header.end() || e.size > header.end() - e.data_at)
      return FinderResult::not_a_file();
    if (e.id == ebml::id::DOC_TYPE) {
      const std::string_view type = doc_type(buf, e);
      if (type != "matroska" && type != "webm")
        return FinderResult::not_a_file();
      s.webm = type == "webm";
      typed = true;
    }
    pos = e.end();
  }
  if (!typed) return FinderResult::not_a_file();
  const Read sr = ebml::read_element(buf, header.end(), &s.segment);
  if (sr == Read::short_buffer) return need_more();
  if (sr == Read::invalid || s.segment.id != ebml::id::SEGMENT)
    return FinderResult::not_a_file();
  *out = s;
  return FinderResult::located(idx, s.segment.data_at);
}

}  // namespace mkv

FinderResult find_mkv_end(ByteView buf, uint64_t idx) {
  mkv::Start s;
  FinderResult r = mkv::read_start(buf, idx, &s);
  if (r.outcome == FinderOutcome::located) {
    const uint64_t limit = idx + MKV_KIND.row.entry.max_size;
    if (s.segment.unknown_size) {
      r = ebml::live_segment_end(buf, s.segment.data_at, limit, false);
    } else if (s.segment.size > limit || s.segment.end() > limit) {
      r = FinderResult::not_a_file();
    } else {
      r = s.segment.end() <= buf.size()
              ? FinderResult::located(idx, s.segment.end())
              : FinderResult::need_more(idx);
    }
  }
  return r.for_file_at(idx, s.webm ? "webm"sv : "mkv"sv);
}

}  // namespace salvik
