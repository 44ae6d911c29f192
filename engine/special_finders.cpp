#include "engine/special_finders.h"

#include "finders/header_field_finders.h"
#include "finders/mp3_finder.h"
#include "finders/mp4_finder.h"
#include "finders/rar_finder.h"
#include "finders/script_finder.h"
#include "finders/sevenzip_finder.h"

namespace salvik {

const std::array<FinderBinding, 12> SPECIAL_FINDERS = {{
    {"bmp", find_bmp_end},
    {"gif", find_gif_end},
    {"gif89", find_gif_end},
    {"mp3", find_mp3_end},
    {"mp4c", find_mp4_container},
    {"iso", find_iso_end},
    {"exe", find_exe_end},
    {"json", find_json_end},
    // Archives and scripts state or show their own end too: a blind window
    // would cut an archive short or append megabytes to a script.
    {"rar", find_rar_end},
    {"7z", find_7z_end},
    {"py", find_py_end},
    {"bat", find_bat_end},
}};

const FinderBinding* find_special_finder(std::string_view key) {
  for (const FinderBinding& binding : SPECIAL_FINDERS)
    if (binding.key == key) return &binding;
  return nullptr;
}

}  // namespace salvik
