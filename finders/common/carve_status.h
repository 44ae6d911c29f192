// The verdict on one carved piece, and the names it goes by.
#pragma once

#include <string_view>

namespace salvik {

enum class CarveStatus { valid, corrupted, uncertain };

/// The verdict on a whole of two parts judged apart: corrupted if either
/// is, else uncertain if either is, else valid.
constexpr CarveStatus worse(CarveStatus a, CarveStatus b) {
  if (a == CarveStatus::corrupted || b == CarveStatus::corrupted)
    return CarveStatus::corrupted;
  return a == CarveStatus::uncertain || b == CarveStatus::uncertain
             ? CarveStatus::uncertain
             : CarveStatus::valid;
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
