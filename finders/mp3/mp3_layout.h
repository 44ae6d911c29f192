// The sizes of an MP3 stream's parts that its finder, check and reassembly
// all read.
#pragma once

#include <cstdint>

namespace salvik::mp3_layout {

constexpr uint64_t FRAME_HEADER = 4;  // sync, version, layer, rate, mode
constexpr uint64_t ID3V1_TAG = 128;   // "TAG" and its fields, at the end

}  // namespace salvik::mp3_layout
