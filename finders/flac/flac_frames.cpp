// The pieces of a FLAC stream that the walk reads: STREAMINFO, frame
// headers, the CRCs, and the bit-level length of a frame's subframes.
#include <array>
#include <bit>

#include "finders/common/bounded_reader.h"
#include "finders/flac/flac.h"

namespace salvik {
namespace {

constexpr auto CRC8_TABLE = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = (c & 0x80) ? (c << 1) ^ 0x07 : c << 1;
    t[i] = static_cast<uint8_t>(c);
  }
  return t;
}();

constexpr auto CRC16_TABLE = [] {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}();

// Sample sizes by the frame header's 3-bit code; 0 takes STREAMINFO's, 3
// is reserved.
constexpr std::array<unsigned, 8> SAMPLE_SIZES = {0, 8, 12, 0, 16, 20, 24, 32};

// Reads a frame's bits from its first subframe on. A read past the buffer
// or past `limit` sets a flag instead of reading: the callers test it once
// per subframe, since every field's value is bounded anyway.
class BitReader {
 public:
  BitReader(ByteView buf, uint64_t pos, uint64_t limit)
      : buf_(buf),
        bit_(pos * 8),
        end_(std::min(buf.size(), limit) * 8),
        short_(limit > buf.size()) {}

  uint64_t read(unsigned n) {  // n <= 57
    if (bit_ > end_ || end_ - bit_ < n) {
      failed_ = true;
      bit_ = end_;
      return 0;
    }
    uint64_t v = 0;
    while (n > 0) {
      const unsigned in_byte = 8 - static_cast<unsigned>(bit_ % 8);
      const unsigned take = std::min(in_byte, n);
      const unsigned byte = buf_[bit_ / 8];
      v = (v << take) | ((byte >> (in_byte - take)) & ((1u << take) - 1));
      bit_ += take;
      n -= take;
    }
    return v;
  }
  void skip(uint64_t n) {
    if (end_ - bit_ < n) {
      failed_ = true;
      bit_ = end_;
    } else {
      bit_ += n;
    }
  }
  // The zeros before the next 1 bit, and that bit.
  uint64_t unary() {
    uint64_t zeros = 0;
    while (bit_ < end_) {
      const unsigned off = static_cast<unsigned>(bit_ % 8);
      const uint8_t rest = static_cast<uint8_t>(buf_[bit_ / 8] << off);
      if (rest != 0) {
        const unsigned z = static_cast<unsigned>(std::countl_zero(rest));
        zeros += z;
        bit_ += z + 1;
        return zeros;
      }
      zeros += 8 - off;
      bit_ += 8 - off;
    }
    failed_ = true;
    return zeros;
  }
  bool failed() const { return failed_; }
  // The buffer, not the limit, cut the read short.
  bool ran_out() const { return failed_ && short_ && bit_ >= end_; }
  uint64_t byte_after_padding() const { return (bit_ + 7) / 8; }

 private:
  ByteView buf_;
  uint64_t bit_;
  uint64_t end_;
  bool short_;
  bool failed_ = false;
};

// Steps over a Rice-coded residual of `order` warm-up samples; false for a
// reserved coding method or partitions that do not divide the block.
bool skip_residual(BitReader& r, uint64_t block_size, uint64_t order) {
  const uint64_t method = r.read(2);
  if (method > 1) return false;
  const unsigned param_bits = method == 0 ? 4 : 5;
  const uint64_t escape = method == 0 ? 15 : 31;
  const uint64_t partition_order = r.read(4);
  const uint64_t partitions = uint64_t{1} << partition_order;
  if (block_size % partitions != 0) return false;
  const uint64_t per_partition = block_size >> partition_order;
  if (per_partition < order) return false;
  for (uint64_t p = 0; p < partitions && !r.failed(); ++p) {
    const uint64_t samples = per_partition - (p == 0 ? order : 0);
    const uint64_t k = r.read(param_bits);
    if (k == escape) {
      r.skip(samples * r.read(5));
      continue;
    }
    for (uint64_t s = 0; s < samples && !r.failed(); ++s) {
      r.unary();
      r.skip(k);
    }
  }
  return true;
}

// Steps over one subframe of `bits` bits per sample.
bool skip_subframe(BitReader& r, uint64_t block_size, unsigned bits) {
  if (r.read(1) != 0) return false;  // padding bit
  const uint64_t type = r.read(6);
  if (r.read(1) == 1) {
    const uint64_t wasted = r.unary() + 1;
    if (wasted >= bits) return false;
    bits -= static_cast<unsigned>(wasted);
  }
  if (type == 0) {  // constant
    r.skip(bits);
  } else if (type == 1) {  // verbatim
    r.skip(block_size * bits);
  } else if (type >= 8 && type <= 12) {  // fixed predictor
    const uint64_t order = type - 8;
    r.skip(order * bits);
    return skip_residual(r, block_size, order);
  } else if (type >= 32) {  // linear predictor
    const uint64_t order = type - 31;
    r.skip(order * bits);
    const uint64_t precision = r.read(4);
    if (precision == 15) return false;
    r.skip(5 + order * (precision + 1));  // shift, coefficients
    return skip_residual(r, block_size, order);
  } else {
    return false;
  }
  return true;
}

}  // namespace

uint8_t flac_crc8(ByteView bytes) {
  uint8_t crc = 0;
  for (uint8_t b : bytes) crc = CRC8_TABLE[crc ^ b];
  return crc;
}

uint16_t flac_crc16(ByteView bytes, uint16_t crc) {
  for (uint8_t b : bytes)
    crc = static_cast<uint16_t>((crc << 8) ^ CRC16_TABLE[(crc >> 8) ^ b]);
  return crc;
}

std::optional<FlacStreamInfo> parse_flac_streaminfo(ByteView buf,
                                                    uint64_t pos) {
  if (!has_bytes(buf, pos, 34)) return std::nullopt;
  FlacStreamInfo s;
  s.min_block = *be16(buf, pos);
  s.max_block = *be16(buf, pos + 2);
  s.min_frame = *read_be(buf, pos + 4, 3);
  s.max_frame = *read_be(buf, pos + 7, 3);
  const uint64_t packed = *be64(buf, pos + 10);
  s.sample_rate = packed >> 44;
  s.channels = static_cast<unsigned>((packed >> 41) & 7) + 1;
  s.bits = static_cast<unsigned>((packed >> 36) & 31) + 1;
  s.total_samples = packed & ((uint64_t{1} << 36) - 1);
  for (uint64_t i = 0; i < 16; ++i) s.has_md5 |= buf[pos + 18 + i] != 0;
  if (s.min_block < 16 || s.max_block < s.min_block || s.sample_rate == 0 ||
      s.bits < 4 || (s.max_frame != 0 && s.min_frame > s.max_frame))
    return std::nullopt;
  return s;
}

FlacFrameHeader parse_flac_frame_header(ByteView buf, uint64_t pos,
                                        const FlacStreamInfo& info) {
  FlacFrameHeader h;
  if (!has_bytes(buf, pos, 5)) return {FlacFrameHeader::need_more};
  if (buf[pos] != 0xFF || (buf[pos + 1] & 0xFE) != 0xF8) return h;
  h.variable = buf[pos + 1] & 1;
  const unsigned block_code = buf[pos + 2] >> 4;
  const unsigned rate_code = buf[pos + 2] & 15;
  h.channel_assignment = buf[pos + 3] >> 4;
  const unsigned size_code = (buf[pos + 3] >> 1) & 7;
  if (block_code == 0 || rate_code == 15 || h.channel_assignment > 10 ||
      size_code == 3 || (buf[pos + 3] & 1) != 0)
    return h;
  h.channels = h.channel_assignment < 8 ? h.channel_assignment + 1 : 2;
  h.bits = size_code == 0 ? info.bits : SAMPLE_SIZES[size_code];
  if (h.channels != info.channels || h.bits != info.bits) return h;

  // The frame or sample number, coded as UTF-8 is, up to 36 bits.
  uint64_t at = pos + 4;
  const uint8_t lead = buf[at++];
  const unsigned more = lead < 0x80   ? 0
                        : lead < 0xC0 ? 99
                                      : std::countl_one(lead) - 1u;
  if (more > (h.variable ? 6u : 5u)) return h;
  h.number = more == 0 ? lead : lead & (0x3Fu >> more);
  if (!has_bytes(buf, at, more)) return {FlacFrameHeader::need_more};
  for (unsigned i = 0; i < more; ++i, ++at) {
    if ((buf[at] & 0xC0) != 0x80) return h;
    h.number = (h.number << 6) | (buf[at] & 0x3F);
  }

  const unsigned block_extra = block_code == 6 ? 1 : block_code == 7 ? 2 : 0;
  const unsigned rate_extra = rate_code == 12 ? 1 : rate_code > 12 ? 2 : 0;
  if (!has_bytes(buf, at, block_extra + rate_extra + 1))
    return {FlacFrameHeader::need_more};
  if (block_code == 1)
    h.block_size = 192;
  else if (block_code <= 5)
    h.block_size = uint64_t{576} << (block_code - 2);
  else if (block_code <= 7)
    h.block_size = *read_be(buf, at, block_extra) + 1;
  else
    h.block_size = uint64_t{256} << (block_code - 8);
  at += block_extra + rate_extra;
  if (h.block_size > info.max_block) return h;
  if (flac_crc8(buf.subspan(pos, at - pos)) != buf[at]) return h;
  h.length = at + 1 - pos;
  h.kind = FlacFrameHeader::frame;
  return h;
}

std::optional<uint64_t> flac_frame_length(ByteView buf, uint64_t pos,
                                          const FlacFrameHeader& h,
                                          uint64_t limit, bool* short_read) {
  BitReader r(buf, pos + h.length, pos + limit);
  for (unsigned c = 0; c < h.channels && !r.failed(); ++c) {
    // The side channel of a stereo pair carries one bit more.
    const bool side = (h.channel_assignment == 8 && c == 1) ||
                      (h.channel_assignment == 9 && c == 0) ||
                      (h.channel_assignment == 10 && c == 1);
    if (!skip_subframe(r, h.block_size, h.bits + (side ? 1 : 0)))
      return std::nullopt;
  }
  const uint64_t end = r.byte_after_padding() + 2;
  if (r.failed() || end - pos > limit || !has_bytes(buf, pos, end - pos)) {
    if (short_read != nullptr)
      *short_read = r.ran_out() || (!r.failed() && end - pos <= limit);
    return std::nullopt;
  }
  if (flac_crc16(buf.subspan(pos, end - pos)) != 0) return std::nullopt;
  return end - pos;
}

}  // namespace salvik
