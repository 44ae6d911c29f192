// The binding of signature keys to structure finders.
#pragma once

#include <array>
#include <string_view>

#include "engine/finder_result.h"

namespace salvik {

struct FinderBinding {
  std::string_view key;
  Finder finder;
};

/// Twelve rows end where a structure finder says. Only lookup by key is used.
extern const std::array<FinderBinding, 12> SPECIAL_FINDERS;

/// The binding of `key`, or nullptr when the row has no finder.
const FinderBinding* find_special_finder(std::string_view key);

}  // namespace salvik
