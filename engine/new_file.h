// Creating a file that must not exist yet, and filling it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "finders/common/finder_result.h"

namespace salvik {

/// A file created for this piece alone: create() refuses a name that exists,
/// so a carved file never overwrites one from an earlier scan.
class NewFile {
 public:
  enum class Created { ok, exists, failed };

  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  /// Creates `path` exclusively. On `failed`, `error` holds the reason.
  Created create(const std::filesystem::path& path, std::string& error);
  /// Writes all of `data`; false with `error` set when the system refuses.
  bool write_all(ByteView data, std::string& error);
  /// Closes the file; false with `error` set when the last writes failed.
  bool close(std::string& error);
  /// The system's handle of the open file (a descriptor, or a HANDLE).
  intptr_t native_handle() const { return handle_; }

 private:
  intptr_t handle_ = -1;
};

/// Gives the closed file `from` the name `to` in the same file system,
/// never replacing a file: `exists` when `to` is taken (nothing moved),
/// `failed` with `error` set when the system refuses.
NewFile::Created move_to_new_name(const std::filesystem::path& from,
                                  const std::filesystem::path& to,
                                  std::string& error);

}  // namespace salvik
