// Read-only access to the raw bytes of a volume, a device node or an image.
//
// The source is opened for reading only and is never written, locked or
// dismounted. Reads go straight to the system with the caller's count; there
// is no buffering layer.
//
// A read answers one of three outcomes (ReadResult), not a Status: an
// unreadable stretch is passed over and the reading goes on. The system's
// reason rides along as text in `error`, as it does in OpenResult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace salvik {

struct ReadResult {
  enum class Status {
    ok,        // `count` bytes were read; 0 means the end of the source
    bad_data,  // this stretch could not be read; later ones may be
    gone,      // the device has gone away: nothing more can be read
  };
  Status status = Status::ok;
  size_t count = 0;
  std::string error;  // the system's reason, when status is not ok
};

class RawDevice {
 public:
  virtual ~RawDevice() = default;
  /// Reads up to `count` bytes at the current position and moves past them.
  virtual ReadResult read(uint8_t* dst, size_t count) = 0;
  /// Moves the position `count` bytes forward without reading, past a
  /// stretch that could not be read.
  virtual void skip(uint64_t count) = 0;
  /// Whether rewind() works: a source that can seek can be probed ahead.
  virtual bool seekable() const { return false; }
  /// Moves the position `count` bytes back, to read a stretch again after
  /// probing past it; only where seekable().
  virtual void rewind(uint64_t count) { (void)count; }
  /// Reads up to `count` bytes at `offset` without moving the position;
  /// only where seekable(). A read again after the pass: the same answers
  /// as read().
  virtual ReadResult read_at(uint64_t offset, uint8_t* dst, size_t count) {
    (void)offset, (void)dst, (void)count;
    return {ReadResult::Status::gone, 0, "The source cannot seek"};
  }
  virtual void close() = 0;
  /// The source's length when the system tells it (a file, a block device),
  /// so that what stands in for an unreadable end stops where the source
  /// does.
  virtual std::optional<uint64_t> size() const { return std::nullopt; }
};

struct OpenResult {
  std::unique_ptr<RawDevice> device;  // null when the open failed
  std::string error;                  // why it failed
};

/// Opens the source `path` for reading, as the medium it holds: an Expert
/// Witness image (told by its first bytes; ewf_device.h), a split raw image
/// given by its first segment (disk.001 with disk.002 beside it;
/// split_raw_device.h), or else the path itself, through
/// open_plain_device(). A later segment of either kind is refused, since
/// read alone its offsets would not be the medium's. A failed open is not
/// retried.
OpenResult open_raw_device(const std::string& path);

/// Opens `path` itself for reading, the system's way. On Windows a drive
/// text such as "E:" (names_a_drive) opens the raw volume "\\.\E:"; any
/// other path, an image file or a device path, is opened as given, as it is
/// elsewhere.
OpenResult open_plain_device(const std::string& path);

/// True when `text` names a whole Windows drive rather than a file on it: a
/// letter and a colon, maybe behind the raw volume prefix "\\.\" and
/// maybe followed by separators ("E:", "e:\", "\\.\E:"). "E:\disk.img"
/// and "E:disk.img" name files.
bool names_a_drive(std::string_view text);

/// The Windows raw volume path of a drive text: "\\.\" followed by the text
/// with the prefix "\\.\" and every trailing separator removed.
std::string raw_volume_path(std::string_view drive_text);

/// The length of an opened Windows source from the system's two answers:
/// the length its device tells (IOCTL_DISK_GET_LENGTH_INFO) and its length
/// as a file (GetFileSizeEx), each nullopt when the call failed. A drive's
/// is only what its device tells, and not 0: the file answer of a volume is
/// 0 whatever it holds. nullopt when the length is unknown.
std::optional<uint64_t> source_length(bool drive,
                                      std::optional<uint64_t> device_length,
                                      std::optional<uint64_t> file_length);

/// How the engine opens its source; tests substitute their own.
using DeviceOpener = std::function<OpenResult(const std::string& path)>;

}  // namespace salvik
