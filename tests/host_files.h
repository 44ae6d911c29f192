// What a test finds installed on the machine it runs on. Tests that use such
// programs or files carry "OnHost" in their suite's name, which gives them
// the host_files label in CTest, and skip with the reason when what they
// need is missing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace salvik::test {

/// The program `name` as a shell would find it along PATH; empty when no
/// folder of PATH holds an executable file of that name.
inline std::filesystem::path find_program(std::string_view name) {
  namespace fs = std::filesystem;
  const char* path = std::getenv("PATH");
  if (!path) return {};
  constexpr fs::perms ANY_EXEC =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const std::string_view folders = path;
  for (size_t start = 0;;) {
    const size_t colon = folders.find(':', start);
    const std::string_view folder = folders.substr(start, colon - start);
    // An empty entry is the current folder.
    const fs::path candidate =
        fs::path(folder.empty() ? "." : std::string(folder)) / name;
    std::error_code ec;
    const fs::file_status st = fs::status(candidate, ec);
    if (fs::is_regular_file(st) &&
        (st.permissions() & ANY_EXEC) != fs::perms::none)
      return candidate;
    if (colon == std::string_view::npos) return {};
    start = colon + 1;
  }
}

/// A scratch folder for the files a host program writes, removed with all
/// it holds when the test ends.
class ScratchDir {
 public:
  ScratchDir()
      : path_(std::filesystem::temp_directory_path() /
              ("salvik_host_" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const char* name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace salvik::test
