#include "engine/special_finders.h"

namespace salvik {

// A null finder marks a row whose finder is not built yet; the scan skips it.
const std::array<FinderBinding, 8> SPECIAL_FINDERS = {{
    {"bmp", nullptr},
    {"gif", nullptr},
    {"gif89", nullptr},
    {"mp3", nullptr},
    {"mp4c", nullptr},
    {"iso", nullptr},
    {"exe", nullptr},
    {"json", nullptr},
}};

const FinderBinding* find_special_finder(std::string_view key) {
  for (const FinderBinding& binding : SPECIAL_FINDERS)
    if (binding.key == key) return &binding;
  return nullptr;
}

}  // namespace salvik
