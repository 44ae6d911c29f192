/*
 * Recognises forensic image segments by their opening bytes, and cuts and rebuilds the names of
 * split raw images. The signature tests compare the head with fixed eight-byte tables, and a
 * segment number is read only after a first-version signature has matched. split_name_of keeps the
 * stem, the number and the digit width, from which split_segment_path builds the path of another
 * segment.
 */
#include "engine/image_formats.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace salvik {
namespace {

// Each signature is eight bytes; the first versions share their layout
// after it: one byte, then the segment number, little-endian.
constexpr std::array<std::string_view, 2> FIRST_VERSION_SIGNATURES = {
    std::string_view("EVF\x09\x0d\x0a\xff\x00", 8),
    std::string_view("LVF\x09\x0d\x0a\xff\x00", 8),
};
// The length 8 is passed because each signature ends in a NUL, at which a view built from the bare
// literal would stop.
constexpr std::array<std::string_view, 2> SECOND_VERSION_SIGNATURES = {
    std::string_view("EVF2\x0d\x0a\x81\x00", 8),
    std::string_view("LEF2\x0d\x0a\x81\x00", 8),
};
constexpr size_t SIGNATURE_SIZE = 8;

// The size test comes first so that memcmp never reads past a short `head`, which counts as no
// match.
bool opens_with(std::span<const uint8_t> head, std::string_view signature) {
  return head.size() >= signature.size() &&
         std::memcmp(head.data(), signature.data(), signature.size()) == 0;
}

template <size_t N>
bool opens_with_any(std::span<const uint8_t> head,
                    const std::array<std::string_view, N>& signatures) {
  return std::any_of(signatures.begin(), signatures.end(),
                     [&](std::string_view s) { return opens_with(head, s); });
}

}  // namespace

bool has_ewf_signature(std::span<const uint8_t> head) {
  return opens_with_any(head, FIRST_VERSION_SIGNATURES) ||
         opens_with_any(head, SECOND_VERSION_SIGNATURES);
}

std::optional<uint16_t> ewf_segment_number(std::span<const uint8_t> head) {
  // The number takes up bytes 9 and 10, so 11 bytes are the least that will do.
  if (head.size() < SIGNATURE_SIZE + 3 ||
      !opens_with_any(head, FIRST_VERSION_SIGNATURES))
    return std::nullopt;
  // Low byte first: 02 01 gives 0x0102, segment 258.
  return static_cast<uint16_t>(head[SIGNATURE_SIZE + 1] |
                               head[SIGNATURE_SIZE + 2] << 8);
}

std::optional<SplitName> split_name_of(std::string_view path) {
  // A dot in a directory name does no harm: "a.001/b" leaves "001/b", which fails the digit test.
  const size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view digits = path.substr(dot + 1);
  // Below three digits a number is as likely a version or a count as a
  // segment ("photo.1"); past nine it no longer fits the count.
  if (digits.size() < 3 || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const std::string_view stem = path.substr(0, dot);
  // A name that is all extension, such as ".001" or "dir/.001", has no stem to number.
  if (stem.empty() || stem.back() == '/' || stem.back() == '\\')
    return std::nullopt;
  uint32_t number = 0;
  // Nine digits at most, so 999999999 is the largest result and 32 bits hold it.
  for (char c : digits) number = number * 10 + static_cast<uint32_t>(c - '0');
  return SplitName{std::string(stem), number, digits.size()};
}

std::string split_segment_path(const SplitName& name, uint32_t number) {
  std::string digits = std::to_string(number);
  // With a width of 3, 4 becomes "004", while 1000 keeps its four digits.
  if (digits.size() < name.digits)
    digits.insert(0, name.digits - digits.size(), '0');
  return name.stem + "." + digits;
}

}  // namespace salvik
