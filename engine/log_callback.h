// How the engine's parts hand a line of the run's log to whoever shows it.
#pragma once

#include <functional>
#include <string>

namespace salvik {

using LogCallback = std::function<void(const std::string& line)>;

}  // namespace salvik
