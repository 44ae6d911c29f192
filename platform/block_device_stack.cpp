#include "platform/block_device_stack.h"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace salvik {
namespace {

namespace fs = std::filesystem;

// A device stack is a few levels deep; the bound only guards against a loop
// device whose backing file lies on itself, or a tree that lies.
constexpr size_t MAX_DEVICES_VISITED = 64;

std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<DeviceNumber> read_device_number(const fs::path& dev_file) {
  std::optional<std::string> text = read_text_file(dev_file);
  if (!text) return std::nullopt;
  return parse_device_number(*text);
}

std::string device_name(DeviceNumber dev) {
  return std::to_string(dev.major) + ":" + std::to_string(dev.minor);
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    if (end > pos) fields.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return fields;
}

// mountinfo writes a blank, tab, newline or backslash in a field as a
// backslash and three octal digits.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      unsigned value = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + static_cast<unsigned>(c - '0');
      }
      if (octal) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

bool device_lies_on(DeviceNumber dev, DeviceNumber source,
                    const BlockDeviceLookup& describe,
                    const FileDeviceLookup& device_of_file) {
  std::vector<DeviceNumber> to_visit{dev};
  std::set<DeviceNumber> seen;
  while (!to_visit.empty() && seen.size() < MAX_DEVICES_VISITED) {
    DeviceNumber current = to_visit.back();
    to_visit.pop_back();
    if (current == source) return true;
    if (!seen.insert(current).second) continue;

    std::optional<BlockDeviceInfo> info = describe(current);
    if (!info) continue;
    if (info->whole_disk) to_visit.push_back(*info->whole_disk);
    for (DeviceNumber slave : info->slaves) to_visit.push_back(slave);
    if (!info->backing_file.empty()) {
      if (std::optional<DeviceNumber> holder =
              device_of_file(info->backing_file))
        to_visit.push_back(*holder);
    }
  }
  return false;
}

std::optional<DeviceNumber> parse_device_number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' ||
                           text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
    return std::nullopt;
  DeviceNumber dev;
  const char* first = text.data();
  const char* mid = first + colon;
  const char* last = first + text.size();
  auto [end_major, err_major] = std::from_chars(first, mid, dev.major);
  if (err_major != std::errc() || end_major != mid) return std::nullopt;
  auto [end_minor, err_minor] = std::from_chars(mid + 1, last, dev.minor);
  if (err_minor != std::errc() || end_minor != last) return std::nullopt;
  return dev;
}

std::optional<BlockDeviceInfo> read_sysfs_block_device(
    const fs::path& sysfs_root, DeviceNumber dev) {
  std::error_code ec;
  fs::path dir =
      fs::canonical(sysfs_root / "dev" / "block" / device_name(dev), ec);
  if (ec) return std::nullopt;

  BlockDeviceInfo info;
  if (fs::exists(dir / "partition", ec))
    info.whole_disk = read_device_number(dir.parent_path() / "dev");

  for (fs::directory_iterator it(dir / "slaves", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (std::optional<DeviceNumber> slave =
            read_device_number(it->path() / "dev"))
      info.slaves.push_back(*slave);
  }

  if (std::optional<std::string> backing =
          read_text_file(dir / "loop" / "backing_file")) {
    while (!backing->empty() && backing->back() == '\n') backing->pop_back();
    info.backing_file = std::move(*backing);
  }
  return info;
}

std::optional<std::string> mount_source_of(std::string_view mountinfo,
                                           DeviceNumber dev) {
  while (!mountinfo.empty()) {
    size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size()
                                                          : end + 1);

    // mount-id parent-id MAJ:MIN root mount-point options [tags...] - type
    // source super-options
    std::vector<std::string_view> fields = split_fields(line);
    if (fields.size() < 3 || parse_device_number(fields[2]) != dev) continue;
    for (size_t i = 6; i + 2 < fields.size(); ++i) {
      if (fields[i] == "-") return unescape_mount_field(fields[i + 2]);
    }
  }
  return std::nullopt;
}

}  // namespace salvik
