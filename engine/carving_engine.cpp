#include "engine/carving_engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "engine/carved_map.h"
#include "engine/forensic_report.h"
#include "engine/front_digests.h"
#include "engine/header_scanner.h"
#include "engine/new_file.h"
#include "engine/piece_pipeline.h"
#include "engine/reassembly_pass.h"
#include "engine/row_search.h"
#include "engine/scan_buffer.h"
#include "engine/scan_limits.h"
#include "engine/source_reader.h"
#include "engine/utf8_path.h"
#include "engine/window_bytes.h"
#include "engine/window_trimmer.h"
#include "finders/kinds.h"

namespace salvik {
namespace {

constexpr uint64_t LONGEST_HEADER = [] {
  uint64_t longest = 0;
  for (const SignatureRow& row : SIGNATURES)
    longest = std::max<uint64_t>(longest, row.entry.header.size());
  return longest;
}();

}  // namespace

// The working state of one run: the buffer over the stream and the search
// position of every selected row.
class CarvingEngine::Scan {
 public:
  Scan(CarvingEngine& engine, RawDevice& device)
      : engine_(engine),
        device_(device),
        pipeline_(
            worker_count(engine.jobs),
            [this](const FoundPiece& p, ByteView data, bool in_buffer,
                   const Digests* digests) {
              file_found(p, data, in_buffer ? &window_bytes_ : nullptr,
                         digests);
            },
            engine.writer_.reports()),
        // The reader's lines follow the pieces found before them.
        reader_(device, engine.device_path,
                [this](const std::string& line) { say(line); }),
        buf_(engine.scratch_file ? utf8_path(engine.out_dir)
                                 : std::filesystem::path(),
             engine.memory_limit),
        window_bytes_(buf_, &front_digests_) {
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
    // Where other threads take digests, a long piece's are taken as its
    // bytes come rather than after its end.
    if (engine.writer_.reports() && worker_count(engine.jobs) > 0)
      buf_.set_hook(&front_digests_);
  }

  // The filing thread files into this scan's state: it must be done before
  // any of it goes, whatever ended the run.
  ~Scan() { pipeline_.abandon(); }

  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  // Runs the rounds and the sweep; throws WriteError when a piece cannot be
  // written.
  void run() {
    const auto started = std::chrono::steady_clock::now();
    while (!engine_.stop_event_->is_set()) {
      if (!reader_.read_chunk(buf_)) {
        if (reader_.out_of_room() && make_room()) continue;
        break;
      }
      if (scanner_) scanner_->scan(view(), false);
      const uint64_t limit = round_limit();
      std::optional<uint64_t> keep_from;
      for (RowSearch& rs : rows_) {
        std::optional<uint64_t> pending =
            rs.search(view(), limit, false, sink());
        if (pending)
          keep_from = std::min(keep_from.value_or(*pending), *pending);
      }
      pipeline_.file_ready();
      retain(keep_from);
      // Of a long pending file only the bytes that the next round reads
      // again stay in memory.
      buf_.release_cold(OVERLAP + CHUNK_SIZE);
      report_progress(started);
    }
    reader_.finish();
    if (scanner_) scanner_->scan(view(), true);
    // Zeros behind the source's last byte, for finders that must see past
    // a file's end to know it.
    const ByteView padded = buf_.view_with_zeros(SWEEP_PADDING);
    for (RowSearch& rs : rows_)
      rs.search(view(), buf_.size(), true, sink(), padded);
    pipeline_.drain();
    write_held_back(std::move(held_back_), map_, device_, offset_ + buf_.size(),
                    *engine_.stop_event_, engine_.writer_, engine_.log_cb_,
                    worker_count(engine_.jobs));
    device_.close();
  }

  // Ends a scan that a failed write cut short, logging the unreadable
  // stretch still pending: pieces already written may hold its zeros.
  // The pieces held back so far are whole on the output drive under
  // temporary names: they are filed as carved, a rename each, where the
  // drive still lets them.
  void abandon() {
    pipeline_.abandon();
    reader_.finish();
    device_.close();
    for (const HeldBackPiece& p : held_back_) {
      try {
        engine_.writer_.file_held(p.file, p.kind->key(), p.ext, p.length,
                                  p.offset);
      } catch (const WriteError&) {
      }
    }
    held_back_.clear();
  }

 private:
  bool is_selected(std::string_view key) const {
    const auto& keys = engine_.selected_keys;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  ByteView view() const { return buf_.view(); }

  static unsigned worker_count(unsigned jobs) {
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    // One thread judging means the scan's own.
    return jobs > 1 ? jobs : 0;
  }

  PieceSink sink() {
    return [this](const Piece& p) {
      // Zeros stand in the buffer where the source could not be read: a
      // piece that holds any is not the file.
      FoundPiece found;
      found.kind = find_kind(p.key);
      found.ext = p.ext;
      found.at = offset_ + p.begin;
      found.length = p.end - p.begin;
      found.buffer_start = offset_;
      found.readable = !reader_.holds_unreadable(found.at, found.length);
      found.complete = p.complete && found.readable;
      const ByteView data(buf_.data() + p.begin, found.length);
      // Judged here when the search waits on the verdict, or when the piece
      // is too long to copy: the writer then makes the scratch file its
      // file or copies from there, and lets written bytes of the window
      // leave memory.
      if (found.length > PiecePipeline::COPY_LIMIT) {
        // Its check and its digests read it through the scratch mapping:
        // the pages they bring in go out again as they go.
        const WindowTrimmer trimmer(buf_);
        return pipeline_.judge_now(found, data);
      }
      if (p.verdict_needed) return pipeline_.judge_now(found, data);
      pipeline_.submit(found, data);
      return CarveStatus::valid;  // not looked at
    };
  }

  // Files a judged piece, in the order the rows found them.
  void file_found(const FoundPiece& p, ByteView data, HeldBytes* held,
                  const Digests* digests) {
    const uint64_t end = p.at + p.length;
    const CarveStatus status = p.verdict;
    // The last piece of the row filed corrupted, while its start is in the
    // buffer: the search went on inside it, and what fails there too is not
    // written again (its bytes are on the output drive already).
    Span& failed = failed_[p.kind];
    const bool inside = failed.end > failed.begin &&
                        failed.begin >= p.buffer_start &&
                        p.at >= failed.begin && end <= failed.end;
    if (status == CarveStatus::corrupted && !inside) failed = {p.at, end};
    map_.file_begins(p.at);
    if (status == CarveStatus::valid) map_.hold(p.at, end);
    if (status == CarveStatus::corrupted && p.readable &&
        may_reassemble(*p.kind)) {
      held_back_.push_back(
          {p.kind, p.ext, p.at, p.length, engine_.writer_.hold(data, held)});
      return;
    }
    if (status == CarveStatus::corrupted && inside) return;
    engine_.writer_.file(p.kind->key(), p.ext, status, data, p.at, held, {},
                         digests);
  }

  // A match is decided once every header starting there would fit; the
  // few positions behind stay in the kept tail for the next round.
  uint64_t round_limit() const {
    return buf_.size() > LONGEST_HEADER - 1 ? buf_.size() - (LONGEST_HEADER - 1)
                                            : 0;
  }

  // No scratch file can grow and no memory is left to hold the files still
  // pending: they are cut where the bytes read end (corrupted, and said
  // why) so that the scan goes on, rather than the run end without its
  // summary. False when nothing pends and still no room can be had.
  bool make_room() {
    const uint64_t at = offset_ + buf_.size();
    // Beyond the kept tail, the buffer holds only what pends.
    if (buf_.size() > OVERLAP)
      say("[ERROR] No room to hold the files still pending at offset " +
          std::to_string(at) + ": no scratch file could be made or grown in " +
          engine_.out_dir + ", and memory is short; they are cut there");
    // What pends but holds little is cut only when cutting the rest freed
    // nothing.
    for (uint64_t longer_than : {4 * CHUNK_SIZE, uint64_t{0}}) {
      const uint64_t before = buf_.size();
      std::optional<uint64_t> keep_from;
      for (RowSearch& rs : rows_) {
        std::optional<uint64_t> pending =
            rs.search(view(), round_limit(), false, sink(), {}, longer_than);
        if (pending)
          keep_from = std::min(keep_from.value_or(*pending), *pending);
      }
      retain(keep_from);
      if (buf_.size() < before) return true;
    }
    say("[ERROR] Out of memory at offset " + std::to_string(at) + " of " +
        engine_.device_path + ": the scan ends there");
    return false;
  }

  // A corrupted piece of a kind that can be put back together waits for
  // the pass after this one, which reads the source again by offset.
  bool may_reassemble(const Kind& kind) {
    if (!kind.reassemble || !engine_.reassemble) return false;
    if (device_.seekable()) return true;
    if (!told_unseekable_)
      engine_.log_cb_("[INFO] Fragmented files are not put back together: " +
                      engine_.device_path + " cannot seek");
    told_unseekable_ = true;
    return false;
  }

  // Keeps the buffer's tail and everything from the earliest pending file.
  void retain(std::optional<uint64_t> pending_from) {
    uint64_t keep_from = buf_.size() > OVERLAP ? buf_.size() - OVERLAP : 0;
    if (pending_from) keep_from = std::min(keep_from, *pending_from);
    if (keep_from == 0) return;
    buf_.drop_front(keep_from);
    offset_ += keep_from;
    reader_.forget_before(offset_);
    for (RowSearch& rs : rows_) rs.shift(keep_from);
    if (scanner_) scanner_->shift(keep_from);
  }

  void report_progress(std::chrono::steady_clock::time_point started) {
    // What has been read, not what has left the buffer: while a long file
    // pends, nothing leaves it for minutes, and the reading goes on.
    const double mb_scanned = static_cast<double>(offset_ + buf_.size()) / MiB;
    const double elapsed = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - started)
                               .count();
    const double speed = elapsed > 0 ? mb_scanned / elapsed : 0;
    // Counted once the pieces found before it are filed, as with one thread.
    pipeline_.then([this, mb_scanned, speed] {
      engine_.progress_cb_(
          ProgressReport::running(mb_scanned, engine_.total_found, speed));
    });
  }

  // A log line, in its place among the pieces.
  void say(const std::string& line) {
    pipeline_.then([this, line] { engine_.log_cb_(line); });
  }

  struct Span {
    uint64_t begin = 0;
    uint64_t end = 0;
  };

  CarvingEngine& engine_;
  RawDevice& device_;
  PiecePipeline pipeline_;
  SourceReader reader_;
  std::vector<MatchQueue> queues_;
  std::vector<RowSearch> rows_;
  std::optional<HeaderScanner> scanner_;
  // The digests of a long piece taken from the window's front as its
  // bytes come, when the window is hooked to them.
  FrontDigests front_digests_;
  ScanBuffer buf_;
  WindowBytes window_bytes_;
  uint64_t offset_ = 0;
  CarvedMap map_;
  std::vector<HeldBackPiece> held_back_;
  std::map<const Kind*, Span> failed_;
  bool told_unseekable_ = false;
};

namespace {

// Creates `folder` if missing and proves that a file can be made in it;
// the reason when not, empty when it can.
std::string prepare_output_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(utf8_path(folder), ec);
  if (ec) return ec.message();
  for (int n = 0; n < 100; ++n) {
    std::filesystem::path probe =
        utf8_path(folder) / (".salvik-probe-" + std::to_string(n));
    std::string error;
    NewFile file;
    switch (file.create(probe, error)) {
      case NewFile::Created::exists:
        continue;
      case NewFile::Created::failed:
        return error;
      case NewFile::Created::ok:
        file.close(error);
        std::filesystem::remove(probe, ec);
        return {};
    }
  }
  return "no name is free for a test file";
}

}  // namespace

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
      open_device_(std::move(open_device)),
      writer_(
          this->out_dir, [this](const std::string& line) { log_cb_(line); },
          PieceCounts{counters, total_found, stats}) {
  for (const SignatureRow& row : SIGNATURES) counters[std::string(row.key)] = 0;
  for (CarveStatus s :
       {CarveStatus::valid, CarveStatus::corrupted, CarveStatus::uncertain})
    stats[s] = 0;
}

RunOutcome CarvingEngine::run() {
  // The source first: a run that cannot read it leaves no empty output
  // folder behind.
  OpenResult opened = open_device_(device_path);
  if (!opened.device) {
    log_cb_("[ERROR] Unable to open " + device_path + ": " + opened.error);
    progress_cb_(ProgressReport::finished());
    return RunOutcome::source_not_opened;
  }

  // An output folder that cannot take a file is told now, not at the first
  // piece, which may come after hours of reading.
  std::string error = prepare_output_folder(out_dir);
  if (!error.empty()) {
    log_cb_("[ERROR] Cannot write " + out_dir + ": " + error);
    report_summary();
    progress_cb_(ProgressReport::finished());
    return RunOutcome::write_failed;
  }

  std::unique_ptr<ForensicReport> report;
  if (write_report) {
    report = ForensicReport::create(utf8_path(out_dir),
                                    {device_path, opened.device->size()},
                                    SALVIK_VERSION, error);
    if (!report) {
      log_cb_("[ERROR] Cannot write " + out_dir + ": " + error);
      report_summary();
      progress_cb_(ProgressReport::finished());
      return RunOutcome::write_failed;
    }
    writer_.report_to(report.get());
  }

  Scan scan(*this, *opened.device);
  bool write_failed = false;
  try {
    scan.run();
  } catch (const WriteError& e) {
    // The output cannot take more: stop here rather than lose pieces
    // silently, and still close the run with its summary.
    scan.abandon();
    log_cb_("[ERROR] Cannot write " + e.path + ": " + e.reason);
    write_failed = true;
  }
  if (report) {
    writer_.report_to(nullptr);
    const char* how = write_failed            ? "write failed"
                      : stop_event_->is_set() ? "stopped"
                                              : "done";
    if (!report->finish(how, error) && !write_failed) {
      log_cb_("[ERROR] Cannot write " + report->name() + ": " + error);
      write_failed = true;
    }
  }
  report_summary();
  progress_cb_(ProgressReport::finished());
  if (write_failed) return RunOutcome::write_failed;
  // Read after the done report: a front end may pass a stop on from any
  // of its callbacks, the last one included.
  return stop_event_->is_set() ? RunOutcome::stopped : RunOutcome::done;
}

void CarvingEngine::_save(std::string_view key, std::string_view ext,
                          ByteView data, bool complete, uint64_t file_offset) {
  writer_.write(key, ext, data, complete, file_offset);
}

void CarvingEngine::report_summary() {
  log_cb_(
      "\nDone. " + std::to_string(total_found) + " file(s) extracted to " +
      out_dir + "\n   -> Valid: " + std::to_string(stats[CarveStatus::valid]) +
      "  |  Corrupted: " + std::to_string(stats[CarveStatus::corrupted]) +
      "  |  Unverifiable: " + std::to_string(stats[CarveStatus::uncertain]));
}

}  // namespace salvik
