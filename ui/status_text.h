// The status line's text for a running report of the engine, and for its
// end.
#pragma once

#include <string>

#include "engine/carving_engine.h"

namespace salvik {

/// `value` in fixed-point notation with `decimals` digits after the point
/// (none and no point for 0), rounded from its exact binary value to the
/// nearest, an exact half to the even neighbour: 2.5 gives "2", 12.34 with
/// one decimal "12.3". Independent of the process's locale.
std::string fixed_point(double value, int decimals);

/// "Scanned: {mb} MB  |  Files found: {found}  |  Speed: {speed} MB/s", the
/// megabytes without decimals and the speed with one.
std::string status_text(const Progress& report);

/// The status line once a run has ended: "Done." when it read the source
/// to its end, and what ended it otherwise.
std::string end_status_text(RunOutcome outcome);

}  // namespace salvik
