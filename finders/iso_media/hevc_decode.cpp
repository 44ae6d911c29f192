#include "finders/iso_media/hevc_decode.h"

#include <libde265/de265.h>

#include <memory>

#include "finders/common/bounded_reader.h"

namespace salvik {
namespace {

// Coded data past this is not decoded (a tile of a phone photo is some
// tens of KiB): a piece that large is judged by its structure alone.
constexpr uint64_t MAX_CODED_BYTES = 64 * 1048576;
// Calls of the decoder per item; one picture takes a few.
constexpr int MAX_ROUNDS = 10000;

struct FreeDecoder {
  void operator()(de265_decoder_context* d) const { de265_free_decoder(d); }
};

// Hands the parameter sets of an "hvcC" body to the decoder: 22 bytes of
// fields, a count of arrays, each of a type byte, a count and NAL units
// prefixed by 16-bit lengths. False when they run past the box.
bool push_parameter_sets(de265_decoder_context* d, ByteView p, uint64_t at,
                         uint64_t end) {
  if (end - at < 23) return false;
  const unsigned arrays = p[at + 22];
  at += 23;
  for (unsigned a = 0; a < arrays; ++a) {
    if (end - at < 3) return false;
    const unsigned count = *be16(p, at + 1);
    at += 3;
    for (unsigned n = 0; n < count; ++n) {
      if (end - at < 2) return false;
      const uint64_t length = *be16(p, at);
      if (end - at - 2 < length) return false;
      de265_push_NAL(d, p.data() + at + 2, static_cast<int>(length), 0,
                     nullptr);
      at += 2 + length;
    }
  }
  return true;
}

}  // namespace

HevcDecoding decode_hevc_item(
    ByteView p, uint64_t hvcc_body, uint64_t hvcc_end, unsigned nal_length_size,
    const std::vector<std::pair<uint64_t, uint64_t>>& extents) {
  uint64_t coded = 0;
  for (const auto& [begin, end] : extents) coded += end - begin;
  if (coded > MAX_CODED_BYTES) return HevcDecoding::not_decoded;

  std::unique_ptr<de265_decoder_context, FreeDecoder> decoder(
      de265_new_decoder());
  if (!decoder) return HevcDecoding::not_decoded;
  de265_decoder_context* d = decoder.get();
  // The filters after reconstruction only smooth the picture: what tells
  // damage is the parsing of the coded data, done all the same.
  de265_set_parameter_bool(d, DE265_DECODER_PARAM_DISABLE_DEBLOCKING, 1);
  de265_set_parameter_bool(d, DE265_DECODER_PARAM_DISABLE_SAO, 1);
  if (!push_parameter_sets(d, p, hvcc_body, hvcc_end))
    return HevcDecoding::damaged;
  for (const auto& [begin, end] : extents) {
    uint64_t at = begin;
    while (end - at >= nal_length_size) {
      const uint64_t length = *read_be(p, at, nal_length_size);
      at += nal_length_size;
      if (length > end - at) return HevcDecoding::damaged;
      de265_push_NAL(d, p.data() + at, static_cast<int>(length), 0, nullptr);
      at += length;
    }
  }
  de265_flush_data(d);
  // Pictures are taken out as they come, or the decoder waits for room in
  // its buffer for ever; the rounds are bounded all the same.
  int pictures = 0;
  int more = 1;
  for (int round = 0; more; ++round) {
    if (round == MAX_ROUNDS) return HevcDecoding::not_decoded;
    const de265_error error = de265_decode(d, &more);
    while (de265_get_next_picture(d) != nullptr) ++pictures;
    if (error == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
    if (!de265_isOK(error)) return HevcDecoding::damaged;
  }
  if (de265_get_warning(d) != DE265_OK) return HevcDecoding::damaged;
  return pictures == 1 ? HevcDecoding::clean : HevcDecoding::damaged;
}

}  // namespace salvik
