#include "engine/source_reader.h"

#include <algorithm>

#include "engine/scan_limits.h"

namespace salvik {

SourceReader::SourceReader(RawDevice& device, std::string device_path,
                           LogCallback log)
    : device_(device),
      device_path_(std::move(device_path)),
      log_(std::move(log)) {}

bool SourceReader::read_chunk(ScanBuffer& buf) {
  const Room room = buf.room(CHUNK_SIZE);
  if (!room) {
    out_of_room_ = room.why;
    return false;
  }
  out_of_room_.reset();
  ReadResult r = device_.read(room.bytes, CHUNK_SIZE);
  if (r.status == ReadResult::Status::ok) {
    buf.commit(r.count);
    position_ += r.count;
    if (r.count > 0) flush_bad_stretch();
    return r.count > 0;
  }
  if (r.status == ReadResult::Status::gone) {
    report_gone(position_, r.error);
    return false;
  }
  return read_chunk_in_steps(buf, room.bytes);
}

void SourceReader::finish() { flush_bad_stretch(); }

// A chunk that failed as a whole is read again step by step; what stays
// unreadable is stood in for by zeros so that every later offset is true,
// up to the source's end when the system tells it.
bool SourceReader::read_chunk_in_steps(ScanBuffer& buf, uint8_t* room) {
  const std::optional<uint64_t> source_size = device_.size();
  // Inside a stretch where nothing could be read, a chunk whose last
  // sector cannot be read either is stood in for at once: stepping through
  // every dead megabyte sector by sector would cost 256 failed reads each.
  // Where its last sector reads, the stretch ends inside the chunk, and the
  // chunk is stepped through so that the bytes behind it are kept.
  const size_t step_size =
      dead_chunks_ > 0 && !last_step_reads(room, source_size) ? CHUNK_SIZE
                                                              : READ_RETRY_STEP;
  size_t filled = 0;
  bool read_any = false;
  while (filled < CHUNK_SIZE) {
    uint8_t* dst = room + filled;
    const uint64_t at = position_ + filled;
    size_t step = std::min<size_t>(step_size, CHUNK_SIZE - filled);
    if (source_size) {
      if (at >= *source_size) break;
      step = static_cast<size_t>(std::min<uint64_t>(step, *source_size - at));
    }
    ReadResult r = device_.read(dst, step);
    if (r.status == ReadResult::Status::ok) {
      if (r.count == 0) break;
      flush_bad_stretch();
      filled += r.count;
      read_any = true;
      continue;
    }
    if (r.status == ReadResult::Status::gone) {
      buf.commit(filled);
      position_ += filled;
      report_gone(position_, r.error);
      return false;
    }
    std::fill(dst, dst + step, uint8_t{0});
    device_.skip(step);
    note_bad_step(at, step, r.error);
    filled += step;
  }
  buf.commit(filled);
  position_ += filled;
  // A device that answers nothing but errors and does not tell its size
  // would keep the run going for ever: after this many unreadable
  // megabytes in a row the scan ends, as for a device that has gone.
  dead_chunks_ = read_any ? 0 : dead_chunks_ + 1;
  if (!source_size && dead_chunks_ >= MAX_DEAD_CHUNKS) {
    flush_bad_stretch();
    gone_ = true;
    log_(LogEvent::error(
        "Cannot read " + device_path_ + ": nothing readable in " +
        std::to_string(MAX_DEAD_CHUNKS) + " MiB in a row (scan ended)"));
    return false;
  }
  return filled > 0;
}

// Whether the last sector of the chunk that starts at the stream's current
// end can be read; the device's position is left where it was.
bool SourceReader::last_step_reads(uint8_t* room,
                                   std::optional<uint64_t> source_size) {
  const uint64_t at = position_;
  uint64_t length = CHUNK_SIZE;
  if (source_size) {
    if (at >= *source_size) return false;
    length = std::min<uint64_t>(length, *source_size - at);
  }
  if (length <= READ_RETRY_STEP || !device_.seekable()) return true;
  const uint64_t tail = length - READ_RETRY_STEP;
  device_.skip(tail);
  ReadResult r = device_.read(room + tail, READ_RETRY_STEP);
  device_.rewind(tail + (r.status == ReadResult::Status::ok ? r.count : 0));
  return r.status == ReadResult::Status::ok && r.count > 0;
}

bool SourceReader::holds_unreadable(uint64_t from, uint64_t length) const {
  for (const auto& [start, end] : unreadable_)
    if (start < from + length && from < end) return true;
  return false;
}

void SourceReader::forget_before(uint64_t offset) {
  while (!unreadable_.empty() && unreadable_.front().second <= offset)
    unreadable_.erase(unreadable_.begin());
}

void SourceReader::note_bad_step(uint64_t stream_offset, uint64_t length,
                                 const std::string& reason) {
  if (!unreadable_.empty() && unreadable_.back().second == stream_offset)
    unreadable_.back().second += length;
  else
    unreadable_.emplace_back(stream_offset, stream_offset + length);
  if (bad_length_ > 0 && bad_start_ + bad_length_ == stream_offset) {
    bad_length_ += length;
    return;
  }
  flush_bad_stretch();
  bad_start_ = stream_offset;
  bad_length_ = length;
  bad_reason_ = reason;
}

void SourceReader::flush_bad_stretch() {
  if (bad_length_ == 0) return;
  log_(LogEvent::error("Cannot read " + device_path_ + " at offset " +
                       std::to_string(bad_start_) + ": " + bad_reason_ + " (" +
                       std::to_string(bad_length_) +
                       " bytes replaced by zeros)"));
  bad_length_ = 0;
}

void SourceReader::report_gone(uint64_t stream_offset,
                               const std::string& reason) {
  flush_bad_stretch();
  gone_ = true;
  log_(LogEvent::error("Cannot read " + device_path_ + " at offset " +
                       std::to_string(stream_offset) + ": " + reason +
                       " (the device is gone; scan ended)"));
}

}  // namespace salvik
