// Drive letters in Windows path texts, read without asking the system, so
// that the rules hold and can be checked on every system.
#pragma once

#include <optional>
#include <string_view>

namespace salvik {

/// The drive letter, in upper case, that a source names when it is a drive
/// text: "E:", "e:\", "E:\\" or the raw volume form "\\.\E:". A path to an
/// image file ("E:\disk.img") names no drive: its bytes are not the drive's.
std::optional<char> source_drive_letter(std::string_view source);

/// The drive letter, in upper case, of a full path such as "E:\Recup",
/// "e:/Recup" or "\\?\E:\Recup". A network path (\\server\share) and a
/// relative path have none.
std::optional<char> path_drive_letter(std::string_view path);

/// True when `source` is a drive text and `folder_full_path` lies on that
/// same drive.
bool same_drive(std::string_view source, std::string_view folder_full_path);

}  // namespace salvik
