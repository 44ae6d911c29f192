#include "finders/riff/pcm_look.h"

#include <algorithm>
#include <cmath>

namespace salvik {
namespace {

constexpr uint64_t BLOCK = 4096;
// Frames a stretch needs before its shape is told.
constexpr uint64_t MIN_FRAMES = 256;

// The first channel's sample of the frame at `p`, scaled to [-1, 1).
double sample_at(const uint8_t* p, unsigned bits) {
  switch (bits) {
    case 8:
      return (static_cast<int>(p[0]) - 128) / 128.0;
    case 16:
      return static_cast<int16_t>(p[0] | p[1] << 8) / 32768.0;
    case 24: {
      int32_t v = p[0] | p[1] << 8 | p[2] << 16;
      if (v & 0x800000) v -= 0x1000000;
      return v / 8388608.0;
    }
    default: {
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) |
                                             static_cast<uint32_t>(p[1]) << 8 |
                                             static_cast<uint32_t>(p[2]) << 16 |
                                             static_cast<uint32_t>(p[3]) << 24);
      return v / 2147483648.0;
    }
  }
}

// Whether the frames of [from, to) of `data` look like sound.
bool stretch_looks_like_sound(ByteView data, uint64_t from, uint64_t to,
                              const PcmFormat& f) {
  const uint64_t frames = (to - from) / f.block_align;
  if (frames < MIN_FRAMES) return true;
  // Text: the low bytes of sound of 16 bits and more take every value, so
  // printable characters are at most about half of its bytes. (Quiet 8-bit
  // sound just below its midpoint 128 is printable throughout.)
  if (f.bits_per_sample >= 16) {
    uint64_t printable = 0;
    for (uint64_t i = from; i < to; ++i) {
      const uint8_t c = data[i];
      if ((c >= 0x20 && c < 0x7F) || (c >= 0x09 && c <= 0x0D)) ++printable;
    }
    if (printable * 10 > (to - from) * 9) return false;
  }
  // Noise and compressed data: magnitudes spread evenly over the whole
  // range, and each sample as far from the one before as from zero. Sound
  // crowds its magnitudes (near zero, or a tone's near its peaks) and moves
  // by a fraction of them; white noise recorded near full scale would look
  // as noise bytes do.
  constexpr int BINS = 8;
  uint64_t bins[BINS] = {};
  double sum_abs = 0, sum_step = 0;
  double previous = sample_at(data.data() + from, f.bits_per_sample);
  for (uint64_t i = 0; i < frames; ++i) {
    const double x =
        sample_at(data.data() + from + i * f.block_align, f.bits_per_sample);
    const double magnitude = std::min(std::fabs(x), 0.999999);
    ++bins[static_cast<int>(magnitude * BINS)];
    sum_abs += magnitude;
    sum_step += std::fabs(x - previous);
    previous = x;
  }
  const double expected = static_cast<double>(frames) / BINS;
  const auto [fewest, most] = std::minmax_element(bins, bins + BINS);
  const bool even =
      static_cast<double>(
          *most)<1.5 * expected&& static_cast<double>(*fewest)> 0.5 *
      expected;
  return !(even && sum_step > 0.8 * sum_abs);
}

}  // namespace

bool pcm_looks_like_sound(ByteView data, uint64_t file_offset,
                          const PcmFormat& f) {
  const unsigned bits = f.bits_per_sample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return true;
  if (f.channels == 0 || f.block_align < f.channels * (bits / 8)) return true;
  // Stretches from one block boundary of the file to the next, each
  // starting on a frame.
  uint64_t from = 0;
  while (from < data.size()) {
    const uint64_t block_end =
        (file_offset + from) / BLOCK * BLOCK + BLOCK - file_offset;
    uint64_t to = std::min<uint64_t>(data.size(), block_end);
    // Frames that cross the boundary belong to the stretch they start in.
    const uint64_t first = (from + f.block_align - 1) / f.block_align;
    const uint64_t begin = first * f.block_align;
    if (begin < to && !stretch_looks_like_sound(data, begin, to, f))
      return false;
    from = to;
  }
  return true;
}

}  // namespace salvik
