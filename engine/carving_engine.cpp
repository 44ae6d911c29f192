#include "engine/carving_engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "engine/header_scanner.h"
#include "engine/row_search.h"
#include "engine/scan_buffer.h"
#include "engine/scan_limits.h"
#include "engine/utf8_path.h"
#include "finders/kinds.h"

namespace salvik {
namespace {

constexpr uint64_t LONGEST_HEADER = [] {
  uint64_t longest = 0;
  for (const SignatureRow& row : SIGNATURES)
    longest = std::max<uint64_t>(longest, row.entry.header.size());
  return longest;
}();

// Unreadable chunks are retried in steps of this size, so that one bad
// sector costs only its own bytes.
constexpr size_t READ_RETRY_STEP = 4096;
constexpr uint64_t MAX_DEAD_CHUNKS = 64;

}  // namespace

// The working state of one run: the buffer over the stream and the search
// position of every selected row.
class CarvingEngine::Scan {
 public:
  Scan(CarvingEngine& engine, RawDevice& device)
      : engine_(engine), device_(device), buf_(utf8_path(engine.out_dir)) {
    std::vector<const Kind*> selected;
    for (const Kind& kind : KINDS)
      if (is_selected(kind.row.key)) selected.push_back(&kind);
    // The queues must not move once the rows point into them.
    queues_.resize(selected.size());
    std::vector<std::string_view> headers;
    for (size_t i = 0; i < selected.size(); ++i) {
      rows_.emplace_back(*selected[i],
                         engine.reference_search ? nullptr : &queues_[i]);
      headers.push_back(selected[i]->row.entry.header);
    }
    if (!engine.reference_search)
      scanner_.emplace(std::move(headers), &queues_);
    // While this scan lasts, the writer lets written bytes of the window
    // leave memory and copies what lies in the scratch file from there.
    engine_.release_ = [this](ByteView written) {
      buf_.release(written.data(), written.size());
    };
    engine_.copy_out_ = [this](ByteView piece, intptr_t file) {
      return buf_.copy_out(piece.data(), piece.size(), file);
    };
  }

  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;
  ~Scan() {
    engine_.release_ = nullptr;
    engine_.copy_out_ = nullptr;
  }

  // Runs the rounds and the sweep; throws WriteError when a piece cannot be
  // written.
  void run() {
    const auto started = std::chrono::steady_clock::now();
    while (!engine_.stop_event_->is_set()) {
      if (!read_chunk()) break;
      if (scanner_) scanner_->scan(view(), false);
      // A match is decided once every header starting there would fit; the
      // few positions behind stay in the kept tail for the next round.
      const uint64_t limit = buf_.size() > LONGEST_HEADER - 1
                                 ? buf_.size() - (LONGEST_HEADER - 1)
                                 : 0;
      std::optional<uint64_t> keep_from;
      for (RowSearch& rs : rows_) {
        std::optional<uint64_t> pending =
            rs.search(view(), limit, false, sink());
        if (pending)
          keep_from = std::min(keep_from.value_or(*pending), *pending);
      }
      retain(keep_from);
      // Of a long pending file only the bytes that the next round reads
      // again stay in memory.
      buf_.release_cold(OVERLAP + CHUNK_SIZE);
      report_progress(started);
    }
    flush_bad_stretch();
    device_.close();
    if (scanner_) scanner_->scan(view(), true);
    for (RowSearch& rs : rows_) rs.search(view(), buf_.size(), true, sink());
  }

 private:
  bool is_selected(std::string_view key) const {
    const auto& keys = engine_.selected_keys;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  ByteView view() const { return buf_.view(); }

  PieceSink sink() {
    return [this](const Piece& p) {
      engine_._save(p.key, p.ext,
                    ByteView(buf_.data() + p.begin, p.end - p.begin),
                    p.complete, offset_ + p.begin);
    };
  }

  // Appends up to one chunk to the buffer. False at the end of the source,
  // or when the device has gone away.
  bool read_chunk() {
    uint8_t* room = buf_.room(CHUNK_SIZE);
    ReadResult r = device_.read(room, CHUNK_SIZE);
    if (r.status == ReadResult::Status::ok) {
      buf_.commit(r.count);
      if (r.count > 0) flush_bad_stretch();
      return r.count > 0;
    }
    if (r.status == ReadResult::Status::gone) {
      report_gone(r.error);
      return false;
    }
    return read_chunk_in_steps(room);
  }

  // A chunk that failed as a whole is read again step by step; what stays
  // unreadable is stood in for by zeros so that every later offset is true,
  // up to the source's end when the system tells it.
  bool read_chunk_in_steps(uint8_t* room) {
    const std::optional<uint64_t> source_size = device_.size();
    // Inside a stretch where nothing could be read, a chunk whose last
    // sector cannot be read either is stood in for at once: stepping through
    // every dead megabyte sector by sector would cost 256 failed reads each.
    // Where its last sector reads, the stretch ends inside the chunk, and the
    // chunk is stepped through so that the bytes behind it are kept.
    const size_t step_size =
        dead_chunks_ > 0 && !last_step_reads(room, source_size)
            ? CHUNK_SIZE
            : READ_RETRY_STEP;
    size_t filled = 0;
    bool read_any = false;
    while (filled < CHUNK_SIZE) {
      uint8_t* dst = room + filled;
      const uint64_t at = offset_ + buf_.size() + filled;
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
        buf_.commit(filled);
        report_gone(r.error);
        return false;
      }
      std::fill(dst, dst + step, uint8_t{0});
      device_.skip(step);
      note_bad_step(at, step, r.error);
      filled += step;
    }
    buf_.commit(filled);
    // A device that answers nothing but errors and does not tell its size
    // would keep the run going for ever: after this many unreadable
    // megabytes in a row the scan ends, as for a device that has gone.
    dead_chunks_ = read_any ? 0 : dead_chunks_ + 1;
    if (!source_size && dead_chunks_ >= MAX_DEAD_CHUNKS) {
      flush_bad_stretch();
      engine_.log_cb_("[ERROR] Cannot read " + engine_.device_path +
                      ": nothing readable in " +
                      std::to_string(MAX_DEAD_CHUNKS) +
                      " MiB in a row (scan ended)");
      return false;
    }
    return filled > 0;
  }

  // Whether the last sector of the chunk at the end of the buffer can be
  // read; the stream's position is left where it was.
  bool last_step_reads(uint8_t* room, std::optional<uint64_t> source_size) {
    const uint64_t at = offset_ + buf_.size();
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

  void note_bad_step(uint64_t stream_offset, uint64_t length,
                     const std::string& reason) {
    if (bad_length_ > 0 && bad_start_ + bad_length_ == stream_offset) {
      bad_length_ += length;
      return;
    }
    flush_bad_stretch();
    bad_start_ = stream_offset;
    bad_length_ = length;
    bad_reason_ = reason;
  }

  void flush_bad_stretch() {
    if (bad_length_ == 0) return;
    engine_.log_cb_("[ERROR] Cannot read " + engine_.device_path +
                    " at offset " + std::to_string(bad_start_) + ": " +
                    bad_reason_ + " (" + std::to_string(bad_length_) +
                    " bytes replaced by zeros)");
    bad_length_ = 0;
  }

  void report_gone(const std::string& reason) {
    flush_bad_stretch();
    engine_.log_cb_("[ERROR] Cannot read " + engine_.device_path +
                    " at offset " + std::to_string(offset_ + buf_.size()) +
                    ": " + reason + " (the device is gone; scan ended)");
  }

  // Keeps the buffer's tail and everything from the earliest pending file.
  void retain(std::optional<uint64_t> pending_from) {
    uint64_t keep_from = buf_.size() > OVERLAP ? buf_.size() - OVERLAP : 0;
    if (pending_from) keep_from = std::min(keep_from, *pending_from);
    if (keep_from == 0) return;
    buf_.drop_front(keep_from);
    offset_ += keep_from;
    for (RowSearch& rs : rows_) rs.shift(keep_from);
    if (scanner_) scanner_->shift(keep_from);
  }

  void report_progress(std::chrono::steady_clock::time_point started) {
    const double mb_scanned = static_cast<double>(offset_) / 1048576.0;
    const double elapsed = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - started)
                               .count();
    const double speed = elapsed > 0 ? mb_scanned / elapsed : 0;
    engine_.progress_cb_(
        ProgressReport::running(mb_scanned, engine_.total_found, speed));
  }

  CarvingEngine& engine_;
  RawDevice& device_;
  std::vector<MatchQueue> queues_;
  std::vector<RowSearch> rows_;
  std::optional<HeaderScanner> scanner_;
  ScanBuffer buf_;
  uint64_t offset_ = 0;
  uint64_t dead_chunks_ = 0;
  uint64_t bad_start_ = 0;
  uint64_t bad_length_ = 0;
  std::string bad_reason_;
};

CarvingEngine::CarvingEngine(std::string device_path, std::string out_dir,
                             std::vector<std::string> selected_keys,
                             LogCallback log_cb, ProgressCallback progress_cb,
                             std::shared_ptr<StopEvent> stop_event,
                             DeviceOpener open_device)
    : device_path(std::move(device_path)),
      out_dir(std::move(out_dir)),
      selected_keys(std::move(selected_keys)),
      log_cb_(std::move(log_cb)),
      progress_cb_(std::move(progress_cb)),
      stop_event_(stop_event ? std::move(stop_event)
                             : std::make_shared<StopEvent>()),
      open_device_(std::move(open_device)) {
  for (const SignatureRow& row : SIGNATURES) counters[std::string(row.key)] = 0;
  for (CarveStatus s :
       {CarveStatus::valid, CarveStatus::corrupted, CarveStatus::uncertain})
    stats[s] = 0;
}

void CarvingEngine::run() {
  std::error_code ec;
  std::filesystem::create_directories(utf8_path(out_dir), ec);
  if (ec) {
    log_cb_("[ERROR] Cannot write " + out_dir + ": " + ec.message());
    write_failed_ = true;
    report_summary();
    progress_cb_(ProgressReport::finished());
    return;
  }

  OpenResult opened = open_device_(device_path);
  if (!opened.device) {
    log_cb_("[ERROR] Unable to open " + device_path + ": " + opened.error);
    progress_cb_(ProgressReport::finished());
    return;
  }

  Scan scan(*this, *opened.device);
  try {
    scan.run();
  } catch (const WriteError& e) {
    // The output cannot take more: stop here rather than lose pieces
    // silently, and still close the run with its summary.
    opened.device->close();
    log_cb_("[ERROR] Cannot write " + e.path + ": " + e.reason);
    write_failed_ = true;
  }
  report_summary();
  progress_cb_(ProgressReport::finished());
}

void CarvingEngine::report_summary() {
  log_cb_(
      "\nDone. " + std::to_string(total_found) + " file(s) extracted to " +
      out_dir + "\n   -> Valid: " + std::to_string(stats[CarveStatus::valid]) +
      "  |  Corrupted: " + std::to_string(stats[CarveStatus::corrupted]) +
      "  |  Unverifiable: " + std::to_string(stats[CarveStatus::uncertain]));
}

}  // namespace salvik
