// Creating a file that must not exist yet, and filling it. Every call
// answers a Status (status.h) carrying the system's reason.
#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/status.h"
#include "finders/common/finder_result.h"

namespace salvik {

/// A file created for this piece alone: create() refuses a name that exists,
/// so a carved file never overwrites one from an earlier scan.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  /// Creates `path` exclusively; name_taken when it exists. On Windows the
  /// file is hidden, as a temporary file, until move_to_new_name.
  Status create(const std::filesystem::path& path);
  /// Writes all of `data`; failed when the system refuses.
  Status write_all(ByteView data);
  /// Closes the file; failed when the last writes failed. Nothing to do,
  /// and success, when it is closed already.
  Status close();
  /// The system's handle of the open file (a descriptor, or a HANDLE).
  intptr_t native_handle() const { return handle_; }

 private:
  intptr_t handle_ = -1;
};

/// Gives the closed file `from` the name `to` in the same file system,
/// never replacing a file: name_taken when `to` is taken (nothing moved),
/// failed when the system refuses. On Windows the moved file is no longer
/// hidden.
Status move_to_new_name(const std::filesystem::path& from,
                        const std::filesystem::path& to);

}  // namespace salvik
