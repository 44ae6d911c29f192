#include "finders/jpeg/jpeg_scan.h"

#include <algorithm>
#include <cstdlib>

#include "finders/common/bounded_reader.h"
#include "finders/jpeg/jpeg_markers.h"

namespace salvik {
namespace {

using namespace jpeg_markers;

// The per-code steps run once per coefficient: a call each would cost as
// much as the work.
#if defined(__GNUC__)
#define SALVIK_HOT inline __attribute__((always_inline))
#else
#define SALVIK_HOT inline
#endif

// The magnitude of a coefficient that 8-bit samples can give, in units of
// the sample: the transform of a block of -128 and 127 never exceeds it.
// Twice that, for encoders that scale their transform otherwise.
constexpr int32_t LARGEST_COEFFICIENT = 2048;

bool _build_table(HuffmanTable& t, const uint8_t* counts,
                  const uint8_t* symbols, size_t total) {
  t = HuffmanTable{};
  t.symbols.assign(symbols, symbols + total);
  int32_t code = 0;
  size_t k = 0;
  for (int length = 1; length <= 16; ++length) {
    const int n = counts[length - 1];
    t.value_offset[length] = static_cast<int32_t>(k) - code;
    for (int i = 0; i < n; ++i, ++k, ++code) {
      if (length <= HuffmanTable::LOOKUP_BITS) {
        const int shift = HuffmanTable::LOOKUP_BITS - length;
        for (int fill = 0; fill < (1 << shift); ++fill) {
          const size_t at = (static_cast<size_t>(code) << shift) | fill;
          if (at >= t.lookup_length.size()) return false;
          t.lookup_length[at] = static_cast<uint8_t>(length);
          t.lookup_symbol[at] = t.symbols[k];
        }
      }
    }
    t.max_code[length] = n > 0 ? code - 1 : -1;
    // A code that overflows its length is no prefix code.
    if (code > (1 << length)) return false;
    code <<= 1;
  }
  t.max_code[17] = INT32_MAX;
  t.defined = true;
  // The coefficient codes and values that fit the lookup together.
  constexpr int BITS = HuffmanTable::LOOKUP_BITS;
  for (size_t at = 0; at < t.lookup_length.size(); ++at) {
    const int length = t.lookup_length[at];
    const int size = t.lookup_symbol[at] & 15;
    if (length == 0 || size == 0 || length + size > BITS) continue;
    const int raw =
        static_cast<int>((at >> (BITS - length - size)) & ((1u << size) - 1));
    const int value = raw < (1 << (size - 1)) ? raw - (1 << size) + 1 : raw;
    t.fast_length[at] = static_cast<uint8_t>(length + size);
    t.fast_run[at] = static_cast<uint8_t>(t.lookup_symbol[at] >> 4);
    t.fast_value[at] = static_cast<int16_t>(value);
  }
  return true;
}

// Reads bits of entropy-coded data, taking FF 00 for FF and stopping at a
// marker or at the bytes' end. It works on its own copy of the position and
// the bits, which the decoding of one MCU keeps in registers and hands back
// to the state only once the MCU is whole.
class BitReader {
 public:
  BitReader(ByteView data, const ScanState& s)
      : data_(data.data()),
        size_(data.size()),
        pos(s.pos),
        bits(s.bits),
        count(s.bit_count),
        hit_marker(s.hit_marker) {}

  void store(ScanState& s) const {
    s.pos = pos;
    s.bits = bits;
    s.bit_count = count;
    s.hit_marker = hit_marker;
  }

  // Reads bytes until `want` bits are held, a marker stands next, or the
  // bytes end (`ran_out` then). Once it reads, it fills the whole buffer,
  // so that most codes find their bits there.
  SALVIK_HOT void fill(int want) {
    if (count >= want) return;
    while (count <= 56 && !hit_marker) {
      if (pos >= size_) {
        ran_out = true;
        return;
      }
      const uint8_t b = data_[pos];
      if (b == MARKER) {
        if (pos + 1 >= size_) {
          ran_out = true;
          return;
        }
        if (data_[pos + 1] != 0x00) {
          hit_marker = true;
          return;
        }
        pos += 2;
      } else {
        ++pos;
      }
      bits |= static_cast<uint64_t>(b) << (56 - count);
      count += 8;
    }
  }

  // The next `n` bits (up to 16), zeros past a marker.
  SALVIK_HOT uint32_t peek(int n) const {
    return static_cast<uint32_t>(bits >> (64 - n));
  }
  // False when the bits were not there: taken from past a marker.
  SALVIK_HOT bool skip(int n) {
    if (n > count) return false;
    bits <<= n;
    count -= n;
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;

 public:
  uint64_t pos;
  uint64_t bits;
  int count;
  bool hit_marker;
  bool ran_out = false;
};

enum class Step { ok, damaged, out_of_bytes };

SALVIK_HOT Step _decode_symbol(BitReader& r, const HuffmanTable& t,
                               int& symbol) {
  r.fill(16);
  if (r.count < 16 && r.ran_out) return Step::out_of_bytes;
  const uint32_t top = r.peek(HuffmanTable::LOOKUP_BITS);
  int length = t.lookup_length[top];
  if (length > 0) {
    symbol = t.lookup_symbol[top];
  } else {
    for (length = HuffmanTable::LOOKUP_BITS + 1; length <= 16; ++length) {
      const int32_t code = static_cast<int32_t>(r.peek(length));
      if (code <= t.max_code[length]) {
        const int32_t k = code + t.value_offset[length];
        if (k < 0 || static_cast<size_t>(k) >= t.symbols.size())
          return Step::damaged;
        symbol = t.symbols[static_cast<size_t>(k)];
        break;
      }
    }
    if (length > 16) return Step::damaged;  // no code of the table
  }
  return r.skip(length) ? Step::ok : Step::damaged;
}

SALVIK_HOT Step _receive(BitReader& r, int size, int32_t& value) {
  if (size == 0) {
    value = 0;
    return Step::ok;
  }
  r.fill(size);
  if (r.count < size && r.ran_out) return Step::out_of_bytes;
  const int32_t raw = static_cast<int32_t>(r.peek(size));
  if (!r.skip(size)) return Step::damaged;
  value = raw < (1 << (size - 1)) ? raw - (1 << size) + 1 : raw;
  return Step::ok;
}

Step _decode_block(const JpegScan::Component& comp, const HuffmanTable& dc,
                   const HuffmanTable& ac, const std::array<int32_t, 64>& limit,
                   BitReader& r, int32_t& predictor) {
  int symbol = 0;
  if (Step st = _decode_symbol(r, dc, symbol); st != Step::ok) return st;
  if (symbol > 11) return Step::damaged;
  int32_t diff = 0;
  if (Step st = _receive(r, symbol, diff); st != Step::ok) return st;
  predictor += diff;
  if (std::abs(predictor) > limit[0]) return Step::damaged;
  (void)comp;
  for (int k = 1; k < 64;) {
    r.fill(16);
    if (r.count >= 16) {
      const uint32_t top = r.peek(HuffmanTable::LOOKUP_BITS);
      if (const int both = ac.fast_length[top]; both > 0) {
        k += ac.fast_run[top];
        if (k > 63) return Step::damaged;
        if (std::abs(int32_t{ac.fast_value[top]}) > limit[k])
          return Step::damaged;
        r.skip(both);
        ++k;
        continue;
      }
    }
    if (Step st = _decode_symbol(r, ac, symbol); st != Step::ok) return st;
    const int run = symbol >> 4, size = symbol & 15;
    if (size == 0) {
      if (run != 15) break;  // end of block
      k += 16;               // sixteen zeros, then a coefficient
      if (k > 63) return Step::damaged;
      continue;
    }
    k += run;
    if (k > 63 || size > 10) return Step::damaged;
    int32_t value = 0;
    if (Step st = _receive(r, size, value); st != Step::ok) return st;
    if (std::abs(value) > limit[k]) return Step::damaged;
    ++k;
  }
  return Step::ok;
}

// The marker at the reader's position, past fill bytes; -1 at the bytes'
// end.
int _marker_at(ByteView data, uint64_t& pos) {
  while (pos + 1 < data.size() && data[pos] == MARKER &&
         data[pos + 1] == MARKER)
    ++pos;
  if (pos + 1 >= data.size()) return -1;
  if (data[pos] != MARKER) return -2;
  return data[pos + 1];
}

// Between two MCUs at a restart point: the bits left are padding, then the
// restart marker that comes next in turn.
Step _restart(ByteView data, ScanState& s) {
  BitReader r(data, s);
  r.fill(8);
  r.store(s);
  if (!s.hit_marker) return r.ran_out ? Step::out_of_bytes : Step::damaged;
  if (s.bit_count >= 8) return Step::damaged;
  uint64_t pos = s.pos;
  const int m = _marker_at(data, pos);
  if (m == -1) return Step::out_of_bytes;
  if (m != 0xD0 + static_cast<int>(s.next_restart & 7)) return Step::damaged;
  s.pos = pos + 2;
  s.bits = 0;
  s.bit_count = 0;
  s.hit_marker = false;
  s.predictors = {};
  ++s.next_restart;
  return Step::ok;
}

}  // namespace

std::optional<JpegScan> read_jpeg_scan(ByteView photo) {
  if (photo.size() < 4 || photo[0] != MARKER || photo[1] != SOI)
    return std::nullopt;
  JpegScan scan;
  std::array<std::array<uint16_t, 64>, 4> quant{};
  std::array<bool, 4> quant_defined{};
  struct FrameComponent {
    int id, h, v, quant;
  };
  std::vector<FrameComponent> frame;
  uint64_t width = 0, height = 0;
  uint64_t p = 2;
  for (;;) {
    while (has_bytes(photo, p, 2) && photo[p] == MARKER &&
           photo[p + 1] == MARKER)
      ++p;
    if (!has_bytes(photo, p, 4) || photo[p] != MARKER) return std::nullopt;
    const uint8_t m = photo[p + 1];
    const uint64_t length = *be16(photo, p + 2);
    if (length < 2 || !has_bytes(photo, p + 2, length)) return std::nullopt;
    const ByteView seg = photo.subspan(p + 4, length - 2);
    if (m == 0xDB) {  // quantization tables
      for (uint64_t q = 0; q < seg.size();) {
        const int precision = seg[q] >> 4, id = seg[q] & 15;
        const uint64_t size = precision ? 128 : 64;
        if (id > 3 || !has_bytes(seg, q + 1, size)) return std::nullopt;
        for (int k = 0; k < 64; ++k)
          quant[id][k] = precision ? *be16(seg, q + 1 + 2 * k) : seg[q + 1 + k];
        quant_defined[id] = true;
        q += 1 + size;
      }
    } else if (m == 0xC4) {  // Huffman tables
      for (uint64_t q = 0; q < seg.size();) {
        if (!has_bytes(seg, q, 17)) return std::nullopt;
        const int cls = seg[q] >> 4, id = seg[q] & 15;
        size_t total = 0;
        for (int i = 0; i < 16; ++i) total += seg[q + 1 + i];
        if (cls > 1 || id > 3 || total > 256 || !has_bytes(seg, q + 17, total))
          return std::nullopt;
        HuffmanTable& t = cls ? scan.ac_tables[id] : scan.dc_tables[id];
        if (!_build_table(t, seg.data() + q + 1, seg.data() + q + 17, total))
          return std::nullopt;
        q += 17 + total;
      }
    } else if (m == 0xC0 || m == 0xC1) {  // baseline, extended Huffman
      if (seg.size() < 6 || seg[0] != 8) return std::nullopt;
      height = *be16(seg, 1);
      width = *be16(seg, 3);
      const int n = seg[5];
      if (height == 0 || width == 0 || n < 1 || n > 4 ||
          seg.size() < 6 + 3 * static_cast<uint64_t>(n))
        return std::nullopt;
      for (int i = 0; i < n; ++i) {
        const uint8_t* c = seg.data() + 6 + 3 * i;
        const int h = c[1] >> 4, v = c[1] & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4 || c[2] > 3) return std::nullopt;
        frame.push_back({c[0], h, v, c[2]});
      }
    } else if ((m >= 0xC2 && m <= 0xCF && m != 0xC4 && m != 0xC8 &&
                m != 0xCC)) {
      return std::nullopt;  // progressive, lossless, arithmetic
    } else if (m == 0xDD) {
      if (seg.size() < 2) return std::nullopt;
      scan.restart_interval = *be16(seg, 0);
    } else if (m == 0xDA) {
      if (frame.empty() || seg.empty()) return std::nullopt;
      const int n = seg[0];
      if (n != static_cast<int>(frame.size()) ||
          seg.size() < 1 + 2 * static_cast<uint64_t>(n) + 3)
        return std::nullopt;
      const uint8_t* tail = seg.data() + 1 + 2 * n;
      if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return std::nullopt;
      int hmax = 1, vmax = 1, blocks = 0;
      for (const FrameComponent& f : frame) {
        hmax = std::max(hmax, f.h);
        vmax = std::max(vmax, f.v);
        blocks += f.h * f.v;
      }
      if (n > 1 && blocks > 10) return std::nullopt;
      for (int i = 0; i < n; ++i) {
        const int id = seg[1 + 2 * i], tables = seg[2 + 2 * i];
        const auto f =
            std::find_if(frame.begin(), frame.end(),
                         [&](const FrameComponent& fc) { return fc.id == id; });
        if (f == frame.end()) return std::nullopt;
        JpegScan::Component c{f->h, f->v, tables >> 4, tables & 15, f->quant};
        if (c.dc > 3 || c.ac > 3 || !scan.dc_tables[c.dc].defined ||
            !scan.ac_tables[c.ac].defined || !quant_defined[c.quant])
          return std::nullopt;
        if (n == 1) c.h = c.v = 1;  // one block per MCU
        scan.components.push_back(c);
        std::array<int32_t, 64> limit{};
        for (int k = 0; k < 64; ++k)
          limit[k] =
              LARGEST_COEFFICIENT / std::max<int32_t>(1, quant[c.quant][k]) + 2;
        scan.limits.push_back(limit);
      }
      if (n == 1) {
        const FrameComponent& f = frame.front();
        const uint64_t w = (width * f.h + hmax - 1) / hmax;
        const uint64_t h = (height * f.v + vmax - 1) / vmax;
        scan.mcus = ((w + 7) / 8) * ((h + 7) / 8);
      } else {
        scan.mcus = ((width + 8 * hmax - 1) / (8 * hmax)) *
                    ((height + 8 * vmax - 1) / (8 * vmax));
      }
      scan.data_start = p + 2 + length;
      return scan;
    }
    p += 2 + length;
  }
}

ScanAnswer decode_jpeg_scan(const JpegScan& scan, ScanState& state,
                            ByteView data, std::vector<ScanState>* snapshots,
                            uint64_t every) {
  uint64_t last_snapshot =
      snapshots && !snapshots->empty() ? snapshots->back().pos : state.pos;
  while (state.mcu < scan.mcus) {
    ScanState w = state;
    if (scan.restart_interval > 0 && w.mcu > 0 &&
        w.mcu % scan.restart_interval == 0) {
      const Step st = _restart(data, w);
      if (st == Step::damaged) return {ScanStop::damaged, w.pos};
      if (st == Step::out_of_bytes) return {ScanStop::out_of_bytes, w.pos};
    }
    BitReader r(data, w);
    for (size_t c = 0; c < scan.components.size(); ++c) {
      const JpegScan::Component& comp = scan.components[c];
      const HuffmanTable& dc = scan.dc_tables[comp.dc];
      const HuffmanTable& ac = scan.ac_tables[comp.ac];
      const auto& limit = scan.limits[c];
      const int blocks = comp.h * comp.v;
      for (int b = 0; b < blocks; ++b) {
        const Step st = _decode_block(comp, dc, ac, limit, r, w.predictors[c]);
        if (st == Step::damaged) return {ScanStop::damaged, r.pos};
        if (st == Step::out_of_bytes) return {ScanStop::out_of_bytes, w.pos};
      }
    }
    r.store(w);
    ++w.mcu;
    state = w;
    if (snapshots && state.pos >= last_snapshot + every) {
      snapshots->push_back(state);
      last_snapshot = state.pos;
    }
  }
  // Every MCU is in: what is left of the byte is padding, and the end of
  // the image comes next.
  BitReader r(data, state);
  r.fill(8);
  r.store(state);
  if (!state.hit_marker)
    return {r.ran_out ? ScanStop::out_of_bytes : ScanStop::damaged, state.pos};
  if (state.bit_count >= 8) return {ScanStop::damaged, state.pos};
  uint64_t pos = state.pos;
  const int m = _marker_at(data, pos);
  if (m == -1) return {ScanStop::out_of_bytes, pos};
  if (m != EOI) return {ScanStop::damaged, pos};
  return {ScanStop::ended, pos};
}

}  // namespace salvik
