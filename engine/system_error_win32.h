// The system's text for a Windows error code, without its closing period.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace salvik {

/// The text in UTF-8, like every text the engine hands over: asked for as
/// UTF-16, since the narrow call answers in the system's code page (a
/// German or French Windows's accents would not be valid UTF-8). In the
/// user's language, or in `language` where the system has it.
inline std::string system_reason(DWORD err, LANGID language = 0) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (n > 0) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n),
                                          nullptr, 0, nullptr, nullptr);
    reason.resize(static_cast<size_t>(bytes > 0 ? bytes : 0));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), reason.data(),
                        bytes, nullptr, nullptr);
  }
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(err) : reason;
}

}  // namespace salvik
