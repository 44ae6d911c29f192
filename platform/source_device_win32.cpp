// Windows: the source is a drive letter, and a folder lies on it when its
// full path begins with the same letter.
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/utf8_path.h"
#include "platform/drive_letter.h"
#include "platform/source_device.h"

namespace salvik {

bool output_on_source_device(const std::string& source,
                             const std::string& folder) {
  std::error_code ec;
  // absolute() resolves a relative folder against the current drive and
  // folder, as GetFullPathNameW does.
  std::filesystem::path full = std::filesystem::absolute(utf8_path(folder), ec);
  if (ec) return false;
  // Only the leading drive text matters, and it is ASCII.
  std::string head;
  for (wchar_t c : full.native().substr(0, 8))
    head.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return same_drive(source, head);
}

}  // namespace salvik
