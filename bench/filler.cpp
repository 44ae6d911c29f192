#include "bench/filler.h"

#include <algorithm>
#include <string_view>

#include "bench/prng.h"

namespace salvik::bench {

namespace {

// Regions of the mixed filler. 64 KiB is long enough for a carver's header
// search to see runs of each sort, short enough for all sorts to meet in a
// small image.
constexpr int REGION_BITS = 16;

enum class Region { noise, zeros, text };

// Keys that keep the noise stream and the choice of regions apart.
constexpr uint64_t NOISE_KEY = 0x6E6F697365000000ull;
constexpr uint64_t REGION_KEY = 0x726567696F6E0000ull;

// Letters in rough English frequency, with blanks and line breaks, so a text
// region reads like a plain-text file rather than like noise.
constexpr std::string_view TEXT_ALPHABET =
    "eeeeeetttttaaaaooooiiiinnnnsssshhhrrrdddllcumwfgypbvk "
    "      \n.,EeTtAaOoIiNn0123456789";

// Eight noise bytes per word, so a byte costs an eighth of two mixes.
uint64_t noise_word(uint64_t seed, uint64_t word_index) {
  return mix64((seed ^ NOISE_KEY) + mix64(word_index));
}

Region region_at(uint64_t seed, uint64_t pos) {
  switch (mix64((seed ^ REGION_KEY) + mix64(pos >> REGION_BITS)) % 4) {
    case 0:
    case 1:
      return Region::noise;
    case 2:
      return Region::zeros;
    default:
      return Region::text;
  }
}

void fill_noise(uint64_t seed, uint64_t offset, std::span<uint8_t> out) {
  size_t i = 0;
  while (i < out.size()) {
    uint64_t pos = offset + i;
    uint64_t word = noise_word(seed, pos >> 3);
    for (uint64_t b = pos & 7; b < 8 && i < out.size(); ++b, ++i) {
      out[i] = static_cast<uint8_t>(word >> (b * 8));
    }
  }
}

void fill_mixed(uint64_t seed, uint64_t offset, std::span<uint8_t> out) {
  size_t i = 0;
  while (i < out.size()) {
    uint64_t pos = offset + i;
    uint64_t region_end = ((pos >> REGION_BITS) + 1) << REGION_BITS;
    size_t n = static_cast<size_t>(
        std::min<uint64_t>(region_end - pos, out.size() - i));
    std::span<uint8_t> part = out.subspan(i, n);
    switch (region_at(seed, pos)) {
      case Region::noise:
        fill_noise(seed, pos, part);
        break;
      case Region::zeros:
        std::fill(part.begin(), part.end(), uint8_t{0});
        break;
      case Region::text:
        fill_noise(seed, pos, part);
        for (uint8_t& c : part) {
          c = static_cast<uint8_t>(TEXT_ALPHABET[c % TEXT_ALPHABET.size()]);
        }
        break;
    }
    i += n;
  }
}

}  // namespace

std::optional<FillerMode> parse_filler_mode(std::string_view name) {
  for (FillerMode mode :
       {FillerMode::noise, FillerMode::zeros, FillerMode::mixed}) {
    if (name == filler_mode_name(mode)) return mode;
  }
  return std::nullopt;
}

std::string_view filler_mode_name(FillerMode mode) {
  switch (mode) {
    case FillerMode::noise:
      return "noise";
    case FillerMode::zeros:
      return "zeros";
    case FillerMode::mixed:
      return "mixed";
  }
  return "";
}

void fill(FillerMode mode, uint64_t seed, uint64_t offset,
          std::span<uint8_t> out) {
  switch (mode) {
    case FillerMode::noise:
      fill_noise(seed, offset, out);
      break;
    case FillerMode::zeros:
      std::fill(out.begin(), out.end(), uint8_t{0});
      break;
    case FillerMode::mixed:
      fill_mixed(seed, offset, out);
      break;
  }
}

}  // namespace salvik::bench
