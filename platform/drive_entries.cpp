#include "platform/drive_entries.h"

namespace salvik {

std::vector<DriveEntry> drive_entries(uint32_t mask,
                                      const DriveTypeQuery& drive_type) {
  std::vector<DriveEntry> entries;
  for (int i = 0; i < 26; ++i) {
    if ((mask & (uint32_t{1} << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    const std::wstring root = {static_cast<wchar_t>(letter), L':', L'\\'};
    if (drive_type(root) != DRIVE_REMOVABLE) continue;
    const std::string drive{letter, ':'};
    entries.push_back({drive + "  (removable)", drive});
  }
  return entries;
}

}  // namespace salvik
