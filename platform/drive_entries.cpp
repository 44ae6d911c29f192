#include "platform/drive_entries.h"

namespace salvik {

std::vector<std::string> drive_entries(uint32_t mask,
                                       const DriveTypeQuery& drive_type) {
  std::vector<std::string> entries;
  for (int i = 0; i < 26; ++i) {
    if ((mask & (uint32_t{1} << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    const std::wstring root = {static_cast<wchar_t>(letter), L':', L'\\'};
    if (drive_type(root) != DRIVE_REMOVABLE) continue;
    entries.push_back(std::string{letter, ':'} + "  (removable)");
  }
  return entries;
}

}  // namespace salvik
