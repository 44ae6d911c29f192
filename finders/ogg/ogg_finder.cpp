// Where an Ogg file ends: its pages walked back to back until the last
// logical stream that a BOS page opened is closed by its EOS page.
#include <ogg/ogg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "finders/common/bounded_reader.h"
#include "finders/common/bytes.h"
#include "finders/ogg/ogg.h"

namespace salvik {
namespace {

constexpr uint64_t OGG_MAX_SIZE = OGG_KIND.row.entry.max_size;
constexpr uint64_t PAGE_HEADER = 27;
constexpr uint64_t CRC_AT = 22;

}  // namespace

OggPage read_ogg_page(ByteView buf, uint64_t pos) {
  OggPage p;
  if (!has_bytes(buf, pos, PAGE_HEADER)) return {OggPage::need_more};
  if (!holds_at(buf, pos, "OggS") || buf[pos + 4] != 0 ||
      (buf[pos + 5] & ~7u) != 0)
    return p;
  const uint64_t segments = buf[pos + 26];
  if (!has_bytes(buf, pos, PAGE_HEADER + segments)) return {OggPage::need_more};
  uint64_t body_length = 0;
  for (uint64_t i = 0; i < segments; ++i)
    body_length += buf[pos + PAGE_HEADER + i];
  p.body = PAGE_HEADER + segments;
  p.length = p.body + body_length;
  if (!has_bytes(buf, pos, p.length)) return {OggPage::need_more};

  // libogg computes the CRC into the header it is given, so it gets a copy
  // of the header (at most 282 bytes); the segments are read in place.
  std::array<unsigned char, PAGE_HEADER + 255> header;
  std::memcpy(header.data(), buf.data() + pos, p.body);
  ogg_page page{header.data(), static_cast<long>(p.body),
                const_cast<unsigned char*>(buf.data() + pos + p.body),
                static_cast<long>(body_length)};
  ogg_page_checksum_set(&page);
  if (std::memcmp(header.data() + CRC_AT, buf.data() + pos + CRC_AT, 4) != 0)
    return p;
  p.flags = buf[pos + 5];
  p.serial = static_cast<uint32_t>(*le32(buf, pos + 14));
  p.sequence = static_cast<uint32_t>(*le32(buf, pos + 18));
  p.kind = OggPage::page;
  return p;
}

FinderResult find_ogg_end(ByteView buf, uint64_t idx) {
  const OggPage first = read_ogg_page(buf, idx);
  if (first.kind == OggPage::need_more) return FinderResult::need_more(idx);
  if (first.kind == OggPage::no_page || !first.bos() || (first.flags & 1))
    return FinderResult::not_a_file();
  const bool opus = holds_at(buf, idx + first.body, "OpusHead");
  const std::string_view ext = opus ? "opus" : "ogg";

  std::vector<uint32_t> open;  // serials of the open streams
  uint64_t pos = idx;
  for (;;) {
    if (pos - idx > OGG_MAX_SIZE) break;
    const OggPage p = read_ogg_page(buf, pos);
    if (p.kind == OggPage::need_more) return FinderResult::need_more(idx);
    if (p.kind == OggPage::no_page) break;
    const auto it = std::ranges::find(open, p.serial);
    if (p.bos() && it == open.end())
      open.push_back(p.serial);
    else if (it == open.end())
      break;  // a page of another file
    pos += p.length;
    if (p.eos()) {
      open.erase(std::ranges::find(open, p.serial));
      if (open.empty()) break;
    }
  }
  return FinderResult::located(idx, pos, ext);
}

}  // namespace salvik
