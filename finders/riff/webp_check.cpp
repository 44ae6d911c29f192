// A WebP image judged by libwebp, which reads the format's every chunk and
// decodes its lossy (VP8) and lossless (VP8L) bitstreams, alpha and
// animation frames included.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>

#include "finders/riff/riff_chunks.h"

namespace salvik::riff {
namespace {

constexpr int SCALED_MAX = 64;
// Lossless decoding keeps the whole image (4 bytes a pixel) and an
// animation two canvases: past this many pixels (256 MiB an image) the
// check does not decode. Lossy decoding works row by row.
constexpr uint64_t MAX_PIXELS_HELD = uint64_t{1} << 26;
constexpr int LOSSLESS = 2;  // WebPBitstreamFeatures::format

bool still_decodes(ByteView file, const WebPBitstreamFeatures& features) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  // Every row of the bitstream is decoded all the same; only the output
  // is small.
  config.options.use_scaling = 1;
  config.options.scaled_width = std::min(features.width, SCALED_MAX);
  config.options.scaled_height = std::min(features.height, SCALED_MAX);
  config.output.colorspace = MODE_RGBA;
  const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK;
}

bool every_frame_decodes(ByteView file) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data = {file.data(), file.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) return false;
  bool ok = true;
  while (ok && WebPAnimDecoderHasMoreFrames(decoder)) {
    uint8_t* frame = nullptr;
    int timestamp = 0;
    ok = WebPAnimDecoderGetNext(decoder, &frame, &timestamp) != 0;
  }
  WebPAnimDecoderDelete(decoder);
  return ok;
}

}  // namespace

CarveStatus webp_image_verdict(ByteView file) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK)
    return CarveStatus::corrupted;
  const uint64_t pixels =
      uint64_t(std::max(features.width, 0)) * std::max(features.height, 0);
  if ((features.has_animation || features.format == LOSSLESS) &&
      pixels > MAX_PIXELS_HELD)
    return CarveStatus::uncertain;
  const bool decodes = features.has_animation ? every_frame_decodes(file)
                                              : still_decodes(file, features);
  return decodes ? CarveStatus::valid : CarveStatus::corrupted;
}

}  // namespace salvik::riff
