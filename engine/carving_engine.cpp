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
#include "engine/piece_filer.h"
#include "engine/piece_pipeline.h"
#include "engine/reassembly_pass.h"
#include "engine/row_search.h"
#include "engine/scan_buffer.h"
#include "engine/scan_limits.h"
#include "engine/source_reader.h"
#include "engine/status.h"
#include "engine/utf8_path.h"
#include "engine/window_bytes.h"
#include "engine/window_trimmer.h"

namespace salvik {
namespace {

constexpr uint64_t LONGEST_HEADER = [] {
  uint64_t longest = 0;
  for (const SignatureRow& row : SIGNATURES)
    longest = std::max<uint64_t>(longest, row.entry.header.size());
  return longest;
}();

// How the run's report says it ended.
const char* outcome_text(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::finished:
      return "done";
    case RunOutcome::stopped:
      return "stopped";
    case RunOutcome::source_not_opened:
      return "source not opened";
    case RunOutcome::source_gone:
      return "source gone";
    case RunOutcome::write_failed:
      return "write failed";
    case RunOutcome::out_of_memory:
      return "out of memory";
  }
  return "done";
}

}  // namespace

// The working state of one run: the buffer over the stream and the search
// position of every selected row. What the filing side owns lives in
// `filer`, which the scan touches only once the pipeline has drained.
class CarvingEngine::Scan {
 public:
  Scan(const CarvingEngine& engine, RawDevice& device, PieceWriter& writer,
       std::chrono::steady_clock::time_point started)
      : options_(engine.options_),
        engine_(engine),
        device_(device),
        writer_(writer),
        started_(started),
        total_(device.size()),
        filer_(
            writer, [this](const LogEvent& e) { engine_.say(e); },
            options_.reassemble, device.seekable(), options_.source),
        pipeline_(
            worker_count(options_.jobs),
            [this](const FoundPiece& p, ByteView data, bool in_buffer,
                   const Digests* digests) {
              filer_.file(p, data, in_buffer ? &window_bytes_ : nullptr,
                          digests);
            },
            writer.reports()),
        // The reader's lines follow the pieces found before them.
        reader_(device, options_.source, [this](const LogEvent& e) { say(e); }),
        buf_(options_.scratch_file ? utf8_path(options_.out_dir)
                                   : std::filesystem::path(),
             options_.memory_limit),
        window_bytes_(buf_, &front_digests_) {
    // The queues must not move once the rows point into them.
    queues_.resize(options_.kinds.size());
    std::vector<std::string_view> headers;
    for (size_t i = 0; i < options_.kinds.size(); ++i) {
      const Kind& kind = *options_.kinds[i];
      rows_.emplace_back(kind,
                         options_.reference_search ? nullptr : &queues_[i]);
      headers.push_back(kind.row.entry.header);
    }
    if (!options_.reference_search)
      scanner_.emplace(std::move(headers), &queues_);
    // Where other threads take digests, a long piece's are taken as its
    // bytes come rather than after its end.
    if (writer.reports() && worker_count(options_.jobs) > 0)
      buf_.set_hook(&front_digests_);
  }

  // The filing thread files into this scan's state: it must be done before
  // any of it goes, whatever ended the run.
  ~Scan() { pipeline_.abandon(); }

  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  // Runs the rounds, the sweep and the pass that puts fragments together;
  // throws WriteError when a piece cannot be written. Answers how the
  // reading ended: finished, stopped, source_gone or out_of_memory.
  RunOutcome run() {
    RunOutcome ended = RunOutcome::finished;
    while (!options_.stop->is_set()) {
      if (!reader_.read_chunk(buf_)) {
        if (reader_.out_of_room()) {
          if (make_room()) continue;
          ended = RunOutcome::out_of_memory;
        } else if (reader_.gone()) {
          ended = RunOutcome::source_gone;
        }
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
      report_progress(Phase::scanning);
    }
    reader_.finish();
    if (scanner_) scanner_->scan(view(), true);
    // Zeros behind the source's last byte, for finders that must see past
    // a file's end to know it.
    const ByteView padded = buf_.view_with_zeros(SWEEP_PADDING);
    for (RowSearch& rs : rows_)
      rs.search(view(), buf_.size(), true, sink(), padded);
    pipeline_.drain();
    std::vector<HeldBackPiece> held_back = filer_.take_held_back();
    if (!held_back.empty()) report_progress(Phase::reassembling);
    write_held_back(
        std::move(held_back), filer_.map(), device_, bytes_read(),
        *options_.stop, writer_, [this](const LogEvent& e) { engine_.say(e); },
        worker_count(options_.jobs));
    device_.close();
    if (ended == RunOutcome::finished && options_.stop->is_set())
      ended = RunOutcome::stopped;
    return ended;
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
    filer_.file_held_back_as_carved();
  }

  // Stream bytes read so far.
  uint64_t bytes_read() const { return offset_ + buf_.size(); }

 private:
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
      found.kind = p.kind;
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
    const uint64_t at = bytes_read();
    // Beyond the kept tail, the buffer holds only what pends.
    if (buf_.size() > OVERLAP)
      say(LogEvent::error(
          "No room to hold the files still pending at offset " +
          std::to_string(at) + ": no scratch file could be made or grown in " +
          options_.out_dir + ", and memory is short; they are cut there"));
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
    say(LogEvent::error("Out of memory at offset " + std::to_string(at) +
                        " of " + options_.source + ": the scan ends there"));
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

  // What has been read, not what has left the buffer: while a long file
  // pends, nothing leaves it for minutes, and the reading goes on.
  void report_progress(Phase phase) {
    Progress progress;
    progress.phase = phase;
    progress.bytes_read = bytes_read();
    progress.total = total_;
    progress.seconds = std::chrono::duration<double>(
                           std::chrono::steady_clock::now() - started_)
                           .count();
    // Counted once the pieces found before it are filed, as with one thread.
    pipeline_.then([this, progress]() mutable {
      progress.found = writer_.counts().total();
      if (options_.on_progress) options_.on_progress(progress);
    });
  }

  // A log line, in its place among the pieces.
  void say(const LogEvent& event) {
    pipeline_.then([this, event] { engine_.say(event); });
  }

  const EngineOptions& options_;
  const CarvingEngine& engine_;
  RawDevice& device_;
  PieceWriter& writer_;
  const std::chrono::steady_clock::time_point started_;
  const std::optional<uint64_t> total_;
  PieceFiler filer_;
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
};

namespace {

// Creates `folder` if missing and proves that a file can be made in it.
Status prepare_output_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(utf8_path(folder), ec);
  if (ec) return Status::failed(ec.message());
  for (int n = 0; n < 100; ++n) {
    std::filesystem::path probe =
        utf8_path(folder) / (".salvik-probe-" + std::to_string(n));
    NewFile file;
    const Status created = file.create(probe);
    if (created.is_name_taken()) continue;
    if (!created.ok()) return created;
    // Made is proof enough: the empty file goes at once.
    static_cast<void>(file.close());
    std::filesystem::remove(probe, ec);
    return Status::success();
  }
  return Status::failed("no name is free for a test file");
}

}  // namespace

CarvingEngine::CarvingEngine(EngineOptions options)
    : options_(std::move(options)) {
  if (!options_.stop) options_.stop = std::make_shared<StopEvent>();
  // Searched in table order, each once, whatever order they came in.
  std::vector<const Kind*>& kinds = options_.kinds;
  std::sort(kinds.begin(), kinds.end(), [](const Kind* a, const Kind* b) {
    return kind_index(*a) < kind_index(*b);
  });
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
}

void CarvingEngine::say(const LogEvent& event) const {
  if (options_.on_log) options_.on_log(event);
}

RunResult CarvingEngine::run() {
  const auto started = std::chrono::steady_clock::now();
  RunResult result;
  // The source first: a run that cannot read it leaves no empty output
  // folder behind.
  OpenResult opened = options_.open_device(options_.source);
  if (!opened.device) {
    say(LogEvent::error("Unable to open " + options_.source + ": " +
                        opened.error));
    result.outcome = RunOutcome::source_not_opened;
    return result;
  }

  // An output folder that cannot take a file is told now, not at the first
  // piece, which may come after hours of reading.
  const Status prepared = prepare_output_folder(options_.out_dir);
  if (!prepared.ok()) {
    say(LogEvent::error("Cannot write " + options_.out_dir + ": " +
                        prepared.reason()));
    result.outcome = RunOutcome::write_failed;
    report_summary(result);
    return result;
  }

  PieceWriter writer(options_.out_dir,
                     [this](const LogEvent& event) { say(event); });
  std::unique_ptr<ForensicReport> report;
  if (options_.write_report) {
    Result<std::unique_ptr<ForensicReport>> created = ForensicReport::create(
        utf8_path(options_.out_dir), {options_.source, opened.device->size()},
        SALVIK_VERSION);
    if (!created.ok()) {
      say(LogEvent::error("Cannot write " + options_.out_dir + ": " +
                          created.status.reason()));
      result.outcome = RunOutcome::write_failed;
      report_summary(result);
      return result;
    }
    report = std::move(*created.value);
    writer.report_to(report.get());
  }

  {
    Scan scan(*this, *opened.device, writer, started);
    try {
      result.outcome = scan.run();
    } catch (const WriteError& e) {
      // The output cannot take more: stop here rather than lose pieces
      // silently, and still close the run with its summary.
      scan.abandon();
      say(LogEvent::error("Cannot write " + e.path + ": " + e.reason));
      result.outcome = RunOutcome::write_failed;
    }
    result.bytes_read = scan.bytes_read();
  }
  if (report) {
    writer.report_to(nullptr);
    const Status finished = report->finish(outcome_text(result.outcome));
    if (!finished.ok() && result.outcome != RunOutcome::write_failed) {
      say(LogEvent::error("Cannot write " + report->name() + ": " +
                          finished.reason()));
      result.outcome = RunOutcome::write_failed;
    }
  }
  result.filed = writer.counts();
  report_summary(result);
  return result;
}

void CarvingEngine::report_summary(const RunResult& result) const {
  const FiledCounts& n = result.filed;
  say(LogEvent::line(
      LogLevel::summary,
      "\nDone. " + std::to_string(n.total()) + " file(s) extracted to " +
          options_.out_dir +
          "\n   -> Valid: " + std::to_string(n.of(CarveStatus::valid)) +
          "  |  Corrupted: " + std::to_string(n.of(CarveStatus::corrupted)) +
          "  |  Unverifiable: " +
          std::to_string(n.of(CarveStatus::uncertain))));
}

}  // namespace salvik
