#include "platform/relaunch_params.h"

namespace salvik {
namespace {

// The rules of CommandLineToArgvW and of the C runtime's argument parser:
// 2n backslashes before a quote stand for n backslashes and end the quoted
// part, 2n+1 stand for n backslashes and a literal quote; backslashes
// anywhere else are taken as they are.
void append_quoted(std::wstring& out, const std::wstring& arg) {
  out += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(2 * backslashes + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote must not be escaped by the element's own backslashes.
  out.append(2 * backslashes, L'\\');
  out += L'"';
}

}  // namespace

std::wstring relaunch_parameters(const std::vector<std::wstring>& args) {
  std::wstring text;
  for (const std::wstring& arg : args) {
    if (!text.empty()) text += L' ';
    append_quoted(text, arg);
  }
  return text;
}

}  // namespace salvik
