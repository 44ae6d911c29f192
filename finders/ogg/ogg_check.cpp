// The check of a carved Ogg file: libogg's page reader over the piece,
// then the streams' bookkeeping (BOS, sequence numbers, EOS) page by page.
#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "finders/common/bytes.h"
#include "finders/ogg/ogg.h"

namespace salvik {
namespace {

// The piece goes to libogg a block at a time, so that its buffer holds at
// most a block and a page, never the piece whole.
constexpr uint64_t FEED = 64 * 1024;

struct SyncClear {
  void operator()(ogg_sync_state* s) const { ogg_sync_clear(s); }
};

struct Stream {
  long serial = 0;
  long next_sequence = 0;
  bool closed = false;
};

// Holds the page to the streams seen so far: false when it breaks them.
bool takes_page(std::vector<Stream>& streams, ogg_page& page) {
  if (ogg_page_version(&page) != 0) return false;
  const long serial = ogg_page_serialno(&page);
  auto it = std::ranges::find(streams, serial, &Stream::serial);
  if (ogg_page_bos(&page)) {
    if (it != streams.end()) return false;  // opened twice
    streams.push_back({serial, 0, false});
    it = streams.end() - 1;
  }
  if (it == streams.end() || it->closed) return false;
  if (ogg_page_pageno(&page) != it->next_sequence) return false;
  ++it->next_sequence;
  it->closed = ogg_page_eos(&page);
  return true;
}

}  // namespace

CarveStatus ogg_verdict(ByteView piece) {
  ogg_sync_state state;
  ogg_sync_init(&state);
  std::unique_ptr<ogg_sync_state, SyncClear> owner(&state);
  std::vector<Stream> streams;
  uint64_t fed = 0;
  uint64_t read = 0;  // bytes that pages cover, from the piece's start
  for (;;) {
    ogg_page page;
    const long got = ogg_sync_pageseek(&state, &page);
    if (got < 0) return CarveStatus::corrupted;  // bytes that are no page
    if (got > 0) {
      if (!takes_page(streams, page)) return CarveStatus::corrupted;
      read += static_cast<uint64_t>(got);
      // Every stream is closed: the file ends here.
      if (std::ranges::all_of(streams, &Stream::closed)) break;
      continue;
    }
    if (fed == piece.size()) return CarveStatus::corrupted;  // a page cut
    const uint64_t n = std::min(FEED, piece.size() - fed);
    char* into = ogg_sync_buffer(&state, static_cast<long>(n));
    if (into == nullptr) return CarveStatus::corrupted;
    std::memcpy(into, piece.data() + fed, n);
    ogg_sync_wrote(&state, static_cast<long>(n));
    fed += n;
  }
  return read == piece.size() ? CarveStatus::valid : CarveStatus::corrupted;
}

}  // namespace salvik
