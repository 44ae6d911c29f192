// The catalogue of the 18 file kinds Salvik carves, in scan order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace salvik {

using namespace std::string_view_literals;

/// Bytes requested from the source in each scan round.
inline constexpr uint64_t CHUNK_SIZE = 1048576;

/// One file kind. `header` and `footer` are raw byte strings; an empty
/// `footer` means the kind has none.
struct SignatureEntry {
  std::string_view label;
  std::string_view header;
  std::string_view footer;
  std::string_view ext;
  uint64_t max_size;

  bool has_footer() const { return !footer.empty(); }
};

struct SignatureRow {
  std::string_view key;
  SignatureEntry entry;
};

inline constexpr uint64_t MiB = 1048576;

/// The fixed table. Its order is the scan order and the order of the
/// window's check boxes.
inline constexpr std::array<SignatureRow, 18> SIGNATURES = {{
    {"jpg", {"JPG Images", "\xFF\xD8\xFF"sv, "\xFF\xD9"sv, "jpg", 30 * MiB}},
    {"png",
     {"PNG Images", "\x89PNG\r\n\x1A\n"sv, "IEND\xAE\x42\x60\x82"sv, "png",
      30 * MiB}},
    {"gif", {"GIF Images", "GIF87a"sv, ""sv, "gif", 10 * MiB}},
    {"gif89", {"GIF89 Images", "GIF89a"sv, ""sv, "gif", 10 * MiB}},
    {"pdf", {"PDF Documents", "%PDF-"sv, "%%EOF"sv, "pdf", 100 * MiB}},
    {"zip",
     {"ZIP / Office (docx, xlsx...)", "PK\x03\x04"sv, "PK\x05\x06"sv, "zip",
      200 * MiB}},
    {"bmp", {"BMP Images", "BM"sv, ""sv, "bmp", 20 * MiB}},
    {"mp4c", {"MP4 & M4A Video/Audio", "ftyp"sv, ""sv, "mp4", 800 * MiB}},
    {"mp3", {"MP3 Audio", "ID3"sv, ""sv, "mp3", 50 * MiB}},
    {"rar", {"RAR Archives", "Rar!\x1A\x07"sv, ""sv, "rar", 200 * MiB}},
    {"7z", {"7z Archives", "7z\xBC\xAF\x27\x1C"sv, ""sv, "7z", 200 * MiB}},
    {"iso", {"ISO Disk Images", "\x01" "CD001\x01"sv, ""sv, "iso", 8192 * MiB}},
    {"exe", {"EXE/DLL Executables", "MZ"sv, ""sv, "exe", 300 * MiB}},
    {"json", {"JSON Files", "{\""sv, ""sv, "json", 20 * MiB}},
    {"html", {"HTML Pages", "<html"sv, "</html>"sv, "html", 10 * MiB}},
    {"html2",
     {"HTML Pages (uppercase)", "<HTML"sv, "</HTML>"sv, "html", 10 * MiB}},
    {"py",
     {"Python Scripts", "#!/usr/bin/env python"sv, ""sv, "py", 2 * MiB}},
    {"bat", {"Batch Scripts (.bat)", "@echo off"sv, ""sv, "bat", 1 * MiB}},
}};

/// The row of `key`, or nullptr when the table has no such key.
const SignatureRow* find_signature(std::string_view key);

}  // namespace salvik
