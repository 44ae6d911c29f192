// Reading the source chunk by chunk into the scan buffer, past what the
// medium cannot give.
//
// A chunk that fails as a whole is read again in small steps, and zeros
// stand in for every step that stays unreadable, so that every later offset
// is true. Each unreadable stretch is logged as one line, however many
// reads and rounds it spans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/raw_device.h"
#include "engine/run_events.h"
#include "engine/scan_buffer.h"

namespace salvik {

class SourceReader {
 public:
  /// Reads `device`, named `device_path` in the log lines sent to `log`.
  SourceReader(RawDevice& device, std::string device_path, LogCallback log);

  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  /// Appends up to one chunk of the source to `buf`. False at the end of
  /// the source, when the device has gone away, or when nothing could be
  /// read for MAX_DEAD_CHUNKS chunks in a row from a source of unknown
  /// length; the two last are logged.
  bool read_chunk(ScanBuffer& buf);
  /// Why the last read_chunk read nothing, when the buffer had no room
  /// for it; the source may go on.
  std::optional<NoRoom> out_of_room() const { return out_of_room_; }
  /// The reading ended because the source went away, or gave nothing for
  /// MAX_DEAD_CHUNKS chunks in a row.
  bool gone() const { return gone_; }

  /// Logs the unreadable stretch not logged yet.
  void finish();

  /// Whether any of the stream bytes [from, from + length) could not be read
  /// and stand in the buffer as zeros.
  bool holds_unreadable(uint64_t from, uint64_t length) const;

  /// The stream bytes before `offset` have left the buffer for good: their
  /// unreadable stretches need not be remembered.
  void forget_before(uint64_t offset);

  /// Unreadable chunks are retried in steps of this size, so that one bad
  /// sector costs only its own bytes.
  static constexpr size_t READ_RETRY_STEP = 4096;
  static constexpr uint64_t MAX_DEAD_CHUNKS = 64;

 private:
  bool read_chunk_in_steps(ScanBuffer& buf, uint8_t* room);
  bool last_step_reads(uint8_t* room, std::optional<uint64_t> source_size);
  void note_bad_step(uint64_t stream_offset, uint64_t length,
                     const std::string& reason);
  void flush_bad_stretch();
  void report_gone(uint64_t stream_offset, const std::string& reason);

  RawDevice& device_;
  const std::string device_path_;
  LogCallback log_;
  uint64_t position_ = 0;  // stream bytes appended so far
  uint64_t dead_chunks_ = 0;
  std::optional<NoRoom> out_of_room_;
  bool gone_ = false;
  uint64_t bad_start_ = 0;
  uint64_t bad_length_ = 0;
  std::string bad_reason_;
  // Every unreadable stretch still in the buffer, as [start, end), in
  // stream order; neighbours merged.
  std::vector<std::pair<uint64_t, uint64_t>> unreadable_;
};

}  // namespace salvik
