// The verdict on one carved piece, and the names it goes by.
#pragma once

#include <string_view>

namespace salvik {

enum class CarveStatus { valid, corrupted, uncertain };

/// "valid", "corrupted" or "uncertain": the key of the engine's stats.
constexpr std::string_view status_name(CarveStatus s) {
  switch (s) {
    case CarveStatus::valid:
      return "valid";
    case CarveStatus::corrupted:
      return "corrupted";
    case CarveStatus::uncertain:
      return "uncertain";
  }
  return "uncertain";
}

/// The output folder of a verdict.
constexpr std::string_view status_folder(CarveStatus s) {
  switch (s) {
    case CarveStatus::valid:
      return "valid";
    case CarveStatus::corrupted:
      return "corrupted";
    case CarveStatus::uncertain:
      return "unverifiable";
  }
  return "unverifiable";
}

/// The tag of a verdict in the log line.
constexpr std::string_view status_tag(CarveStatus s) {
  switch (s) {
    case CarveStatus::valid:
      return "OK";
    case CarveStatus::corrupted:
      return "CORRUPTED";
    case CarveStatus::uncertain:
      return "?";
  }
  return "?";
}

}  // namespace salvik
