#include "platform/drive_letter.h"

namespace salvik {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char upper_letter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "X:" at the front of `text`, with what follows it left in `rest`.
std::optional<char> leading_drive(std::string_view text,
                                  std::string_view& rest) {
  if (text.size() < 2 || !is_letter(text[0]) || text[1] != ':')
    return std::nullopt;
  rest = text.substr(2);
  return upper_letter(text[0]);
}

// Strips the device namespace prefix "\\.\" or the long-path prefix "\\?\".
std::string_view without_namespace_prefix(std::string_view text) {
  if (text.size() >= 4 && is_separator(text[0]) && is_separator(text[1]) &&
      (text[2] == '.' || text[2] == '?') && is_separator(text[3]))
    return text.substr(4);
  return text;
}

}  // namespace

std::optional<char> source_drive_letter(std::string_view source) {
  std::string_view rest;
  std::optional<char> letter =
      leading_drive(without_namespace_prefix(source), rest);
  if (!letter) return std::nullopt;
  for (char c : rest) {
    if (!is_separator(c)) return std::nullopt;
  }
  return letter;
}

std::optional<char> path_drive_letter(std::string_view path) {
  std::string_view rest;
  return leading_drive(without_namespace_prefix(path), rest);
}

bool same_drive(std::string_view source, std::string_view folder_full_path) {
  std::optional<char> source_letter = source_drive_letter(source);
  return source_letter && source_letter == path_drive_letter(folder_full_path);
}

}  // namespace salvik
