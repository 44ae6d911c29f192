// The check of a carved FLAC stream: the frame walk again, then libFLAC's
// decoder over the piece, which tests every frame's CRCs and the MD5 of
// the decoded samples against STREAMINFO's.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "finders/common/bytes.h"
#include "finders/flac/flac.h"

namespace salvik {
namespace {

// The decoder reads the piece where it lies, a block at a time.
struct Reading {
  ByteView piece;
  uint64_t at = 0;
  bool damaged = false;
};

FLAC__StreamDecoderReadStatus read_piece(const FLAC__StreamDecoder*,
                                         FLAC__byte out[], size_t* bytes,
                                         void* data) {
  auto* r = static_cast<Reading*>(data);
  const uint64_t n = std::min<uint64_t>(*bytes, r->piece.size() - r->at);
  if (n == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  std::memcpy(out, r->piece.data() + r->at, n);
  r->at += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus take_samples(const FLAC__StreamDecoder*,
                                            const FLAC__Frame*,
                                            const FLAC__int32* const[], void*) {
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Lost sync, a bad header, a CRC mismatch or an unparseable stream: any
// of them means bytes that an encoder did not write.
void note_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus,
                void* data) {
  static_cast<Reading*>(data)->damaged = true;
}

struct DecoderFree {
  void operator()(FLAC__StreamDecoder* d) const {
    FLAC__stream_decoder_delete(d);
  }
};

// Whether libFLAC decodes the whole piece without an error and, when
// STREAMINFO states an MD5, to samples of that MD5.
bool decodes_whole(ByteView piece) {
  std::unique_ptr<FLAC__StreamDecoder, DecoderFree> d(
      FLAC__stream_decoder_new());
  if (!d) return false;
  Reading r{piece};
  FLAC__stream_decoder_set_md5_checking(d.get(), true);
  if (FLAC__stream_decoder_init_stream(
          d.get(), read_piece, nullptr, nullptr, nullptr, nullptr, take_samples,
          nullptr, note_error, &r) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return false;
  const bool read = FLAC__stream_decoder_process_until_end_of_stream(d.get());
  const bool at_end = FLAC__stream_decoder_get_state(d.get()) ==
                      FLAC__STREAM_DECODER_END_OF_STREAM;
  // finish() answers false when the MD5 of the samples differs.
  const bool md5_holds = FLAC__stream_decoder_finish(d.get());
  return read && at_end && md5_holds && !r.damaged && r.at == piece.size();
}

}  // namespace

CarveStatus flac_verdict(ByteView piece) {
  if (!starts_with(piece, FLAC_KIND.row.entry.header))
    return CarveStatus::corrupted;
  const FlacWalk w = walk_flac(piece, 0, true);
  if (w.outcome != FinderOutcome::located || w.end != piece.size())
    return CarveStatus::corrupted;
  if (w.info.total_samples != 0 && !w.complete) return CarveStatus::corrupted;
  if (!decodes_whole(piece)) return CarveStatus::corrupted;
  return w.complete ? CarveStatus::valid : CarveStatus::uncertain;
}

}  // namespace salvik
