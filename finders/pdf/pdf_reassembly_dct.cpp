// A photo in a DCTDecode stream across a break: the scan decoder of
// jpeg_scan.h reads its entropy-coded data from the stream's start, keeping
// its state every kilobyte, and meets damage within a few hundred bytes of
// foreign data; so the break lies at a cluster boundary below where it met
// damage, and each candidate rest is decoded from the state kept just
// before the boundary, at the cost of the bytes after it. libjpeg cannot
// resume a decoding: with it every candidate would decode the whole photo
// again.
#include <algorithm>

#include "finders/pdf/pdf_reassembly_parts.h"

namespace salvik::pdf_reassembly {
namespace {

// The decoder's states are kept this far apart.
constexpr uint64_t STATE_EVERY = 1024;
// A candidate rest is first decoded this far past the boundary: a wrong one
// meets damage within a few kilobytes.
constexpr uint64_t FIRST_REST = 64 * 1024;

}  // namespace

std::optional<DctDecoding> decode_dct(ByteView data) {
  std::optional<JpegScan> scan = read_jpeg_scan(data);
  if (!scan) return std::nullopt;
  DctDecoding d{std::move(*scan), {}, 0, false};
  ScanState s;
  s.pos = d.scan.data_start;
  d.states.push_back(s);
  const ScanAnswer a =
      decode_jpeg_scan(d.scan, s, data, &d.states, STATE_EVERY);
  d.ended = a.stop == ScanStop::ended;
  d.clean = a.stop == ScanStop::damaged ? a.at
            : d.ended                   ? a.at + 2
                                        : data.size();
  return d;
}

const DctDecoding* Cx::photo_at_zero(ByteView data, uint64_t at) {
  // A decoding that stopped before the bytes' end, at damage or at the end
  // marker, is the same over any bytes that begin with the same ones.
  auto decided = [&](const KeptPhoto& k) {
    if (k.at != at) return false;
    const uint64_t upto = k.decoding ? k.decoding->clean + 2 : k.size;
    return upto <= k.size && upto <= data.size();
  };
  if (!kept_photo_ || !decided(*kept_photo_))
    kept_photo_ = KeptPhoto{at, data.size(), decode_dct(data)};
  return kept_photo_->decoding ? &*kept_photo_->decoding : nullptr;
}

bool dct_rest_decodes(Cx& cx, const DctDecoding& d, ByteView before,
                      ByteView after, uint64_t cut) {
  if (cut > before.size() || cut >= after.size()) return false;
  auto it = std::upper_bound(
      d.states.begin(), d.states.end(), cut,
      [](uint64_t at, const ScanState& s) { return at < s.pos; });
  if (it == d.states.begin()) return false;
  // The data from that state on, the state's position made 0; the rest is
  // read on past a first stretch only while it decodes.
  ScanState s = *(it - 1);
  const uint64_t from = s.pos;
  s.pos = 0;
  std::vector<uint8_t> window(before.begin() + static_cast<ptrdiff_t>(from),
                              before.begin() + static_cast<ptrdiff_t>(cut));
  ScanAnswer a;
  for (uint64_t at = cut, chunk = FIRST_REST; at < after.size(); chunk *= 2) {
    const uint64_t n = std::min<uint64_t>(chunk, after.size() - at);
    window.insert(window.end(), after.begin() + static_cast<ptrdiff_t>(at),
                  after.begin() + static_cast<ptrdiff_t>(at + n));
    // A rest decoded past its first stretch counts as a trial: it may be
    // the photo's own data out of place, which decodes on in step.
    if (at > cut) {
      if (cx.trials_left <= 0) return false;
      --cx.trials_left;
    }
    at += n;
    a = decode_jpeg_scan(d.scan, s, ByteView(window.data(), window.size()));
    if (a.stop != ScanStop::out_of_bytes) break;
  }
  // Writers may leave bytes after the end-of-image marker (ghostscript's
  // viewjpeg a second marker); the stream's "endstream" where /Length says
  // covers them, not the photo.
  return a.stop == ScanStop::ended && from + a.at + 2 > cut;
}

}  // namespace salvik::pdf_reassembly
