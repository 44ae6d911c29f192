// Whether the samples of a WAV file look like sound, block by block.
//
// Nothing in a WAV sums its samples, so a copy whose sound was cut and
// followed by other bytes (the next cluster of a fragmented file, noise,
// compressed data of another file) has chunks as whole as the file's own.
// But sound has a shape that those bytes lack: neighbouring samples of a
// channel lie close, and a stretch of it swings about zero. Bytes of
// compressed data or noise, read as samples, spread evenly over the whole
// range with neighbours unrelated; text is printable characters byte after
// byte, where the low bytes of 16-bit and wider samples take every value.
//
// What it cannot tell: sound of another recording in place of this one's,
// and zeros (silence). A recording of white noise near full scale looks as
// noise bytes do and is taken for them.
#pragma once

#include <cstdint>

#include "finders/common/finder_result.h"

namespace salvik {

/// The samples' format, from the WAV's format chunk.
struct PcmFormat {
  unsigned channels = 0;
  unsigned bits_per_sample = 0;  // 8, 16, 24 or 32 (integer PCM)
  unsigned block_align = 0;      // bytes per frame of all channels
};

/// Whether the samples `data`, which start `file_offset` bytes into the
/// file, look like sound in every stretch of the file's 4096-byte blocks
/// (the clusters a fragmented file breaks at). Formats other than integer
/// PCM of 8 to 32 bits are not looked at: true.
bool pcm_looks_like_sound(ByteView data, uint64_t file_offset,
                          const PcmFormat& format);

}  // namespace salvik
