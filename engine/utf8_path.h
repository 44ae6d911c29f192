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

}  // namespace salvik
