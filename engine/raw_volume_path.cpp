// Windows drive texts, read without asking the system, so that the rules
// hold and are tested on every system.
#include "engine/raw_device.h"

namespace salvik {
namespace {

constexpr std::string_view VOLUME_PREFIX = "\\\\.\\";

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string_view without_volume_prefix(std::string_view text) {
  if (text.substr(0, VOLUME_PREFIX.size()) == VOLUME_PREFIX)
    text.remove_prefix(VOLUME_PREFIX.size());
  return text;
}

}  // namespace

bool names_a_drive(std::string_view text) {
  text = without_volume_prefix(text);
  if (text.size() < 2 || text[1] != ':') return false;
  const char letter = text[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
    return false;
  for (char c : text.substr(2))
    if (!is_separator(c)) return false;
  return true;
}

std::string raw_volume_path(std::string_view drive_text) {
  drive_text = without_volume_prefix(drive_text);
  while (!drive_text.empty() && is_separator(drive_text.back()))
    drive_text.remove_suffix(1);
  return std::string(VOLUME_PREFIX) + std::string(drive_text);
}

std::optional<uint64_t> source_length(bool drive,
                                      std::optional<uint64_t> device_length,
                                      std::optional<uint64_t> file_length) {
  if (drive) {
    if (device_length && *device_length > 0) return device_length;
    return std::nullopt;
  }
  return device_length ? device_length : file_length;
}

}  // namespace salvik
