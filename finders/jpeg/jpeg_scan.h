// The entropy-coded data of a baseline JPEG, decoded as far as telling
// whether it is right: every Huffman code, every coefficient's position and
// range, every restart marker, no inverse transform.
//
// Reassembly joins a photo's first piece to many candidate rests. libjpeg
// cannot keep a decoder's state and resume it, so with libjpeg every trial
// decodes the first piece again; this decoder keeps its state at every MCU
// it passes and goes on from the one just before a join, so a trial costs
// only the bytes after it. It also finds damage sooner than libjpeg, which
// lets coefficients run past the 64th of a block and predictors run out of
// range without a word: bytes that are not this photo's break one of those
// rules within a few hundred blocks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "finders/common/finder_result.h"

namespace salvik {

/// One Huffman table, for decoding.
struct HuffmanTable {
  // Codes of up to LOOKUP_BITS bits, by their bits padded with any: the
  // code's length (0: a longer code) and its symbol.
  static constexpr int LOOKUP_BITS = 9;
  std::array<uint8_t, 1 << LOOKUP_BITS> lookup_length{};
  std::array<uint8_t, 1 << LOOKUP_BITS> lookup_symbol{};
  // Longer codes: per length, the largest code (-1 when none), and where
  // its codes' symbols begin in `symbols` less the first code.
  std::array<int32_t, 18> max_code{};
  std::array<int32_t, 17> value_offset{};
  std::vector<uint8_t> symbols;
  bool defined = false;
  // AC codes whose coefficient's bits follow within LOOKUP_BITS bits: the
  // bits of both (0: none such), the zeros before it, and its value.
  std::array<uint8_t, 1 << LOOKUP_BITS> fast_length{};
  std::array<uint8_t, 1 << LOOKUP_BITS> fast_run{};
  std::array<int16_t, 1 << LOOKUP_BITS> fast_value{};
};

/// What the headers of a photo say of its one scan.
struct JpegScan {
  struct Component {
    int h = 1, v = 1;    // sampling factors
    int dc = 0, ac = 0;  // table numbers
    int quant = 0;       // quantization table number
  };
  std::vector<Component> components;  // in scan order
  std::array<HuffmanTable, 4> dc_tables;
  std::array<HuffmanTable, 4> ac_tables;
  // The largest coefficient a block of each component may hold, in
  // quantized units, per zigzag position: what 8-bit samples can give.
  std::vector<std::array<int32_t, 64>> limits;
  uint64_t mcus = 0;              // in the scan
  uint64_t restart_interval = 0;  // MCUs between restart markers, 0: none
  uint64_t data_start = 0;        // the first byte of entropy-coded data
};

/// The headers from the start-of-image at 0 to the first scan's header:
/// nullopt unless they describe a baseline or extended Huffman-coded photo
/// of 8-bit samples whose first scan holds every component in full (the
/// photos cameras and most programs write; progressive, arithmetic-coded
/// and multi-scan sequential photos answer nullopt).
std::optional<JpegScan> read_jpeg_scan(ByteView photo);

/// Where a decoding stands: between two MCUs.
struct ScanState {
  uint64_t pos = 0;   // the next byte to read
  uint64_t bits = 0;  // bits read ahead, the oldest highest
  int bit_count = 0;
  std::array<int32_t, 4> predictors{};
  uint64_t mcu = 0;  // MCUs decoded
  uint64_t next_restart = 0;
  // The bytes before `pos` that the bit reader took from beyond a marker
  // (none while it reads real data).
  bool hit_marker = false;
};

/// How a decoding stopped: at damage, at the end of the scan (every MCU
/// decoded and an end-of-image marker behind the data), or at the end of
/// the bytes given.
enum class ScanStop { damaged, ended, out_of_bytes };

struct ScanAnswer {
  ScanStop stop = ScanStop::out_of_bytes;
  uint64_t at = 0;  // where: the damage's byte, or the end-of-image marker
};

/// Decodes MCUs of `scan` from `state` over `data` (positions as `state`'s
/// are) and leaves `state` after the last MCU decoded whole. When
/// `snapshots` is given, the state is added to it between two MCUs each
/// time the position has moved `every` bytes on.
ScanAnswer decode_jpeg_scan(const JpegScan& scan, ScanState& state,
                            ByteView data,
                            std::vector<ScanState>* snapshots = nullptr,
                            uint64_t every = 0);

}  // namespace salvik
