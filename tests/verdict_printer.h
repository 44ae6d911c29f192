// Verdicts by name in the failure messages of GoogleTest.
#pragma once

#include <ostream>

#include "finders/common/carve_status.h"

namespace salvik {

inline void PrintTo(CarveStatus s, std::ostream* os) {
  *os << status_folder(s);
}

}  // namespace salvik
