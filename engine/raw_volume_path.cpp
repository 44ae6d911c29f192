#include "engine/raw_device.h"

namespace salvik {

std::string raw_volume_path(std::string_view drive_text) {
  while (!drive_text.empty() && drive_text.back() == '\\')
    drive_text.remove_suffix(1);
  return "\\\\.\\" + std::string(drive_text);
}

}  // namespace salvik
