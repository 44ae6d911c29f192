// Paths from and to UTF-8 text, the encoding of every path the front ends
// hand over, whatever the system's own code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace salvik {

inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_text(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

/// A path inside the output folder as the log lines and the report give
/// it: '/' between its parts on every system, as people and scripts read
/// the output tree (valid/jpg/carved_jpg_0001.jpg).
inline std::string relative_text(const std::filesystem::path& p) {
  std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace salvik
