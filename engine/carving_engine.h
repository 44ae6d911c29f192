// One carving run over one source: read it in rounds, find the selected
// kinds' headers, decide where each file ends, judge, write and report every
// piece, then put fragmented files back together.
//
// The engine is driven through its options, tells what happens through
// typed events (run_events.h) and answers how the run ended with its
// result. It knows nothing of windows or terminals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/memory_budget.h"
#include "engine/raw_device.h"
#include "engine/run_events.h"
#include "engine/scan_limits.h"
#include "engine/stop_event.h"
#include "finders/common/carve_status.h"
#include "finders/kinds.h"

namespace salvik {

struct EngineOptions {
  /// The image file or device node to read; opened read-only.
  std::string source;
  /// Receives the output tree; made when missing.
  std::string out_dir;
  /// The kinds to look for, each once, in the order of KINDS.
  std::vector<const Kind*> kinds;
  /// Threads that judge pieces: 1 is the scan's own, which then judges each
  /// piece as it finds it; 0 is one per core. The files, the log and the
  /// report are the same whatever the number.
  unsigned jobs = 0;
  /// Write the run's report (report.xml, Digital Forensics XML) into the
  /// output folder beside the files.
  bool write_report = false;
  /// Put fragmented files back together after the main pass; without it
  /// every piece is filed as the main pass carved it.
  bool reassemble = true;
  /// Whether a long pending file may live in a scratch file in the output
  /// folder, and the memory the scan's window may take otherwise.
  bool scratch_file = true;
  uint64_t memory_limit = WINDOW_MEMORY_LIMIT;
  /// Search every kind on its own, the plain way, instead of in one pass
  /// for all: the tests hold the fast search to the plain one.
  bool reference_search = false;
  /// Called for every log line and progress report; see CarvingEngine.
  LogCallback on_log;
  ProgressCallback on_progress;
  /// Set from any thread to ask the run to stop; tested before each round
  /// and between the files of the pass that puts fragments together. Null:
  /// the run makes one of its own.
  std::shared_ptr<StopEvent> stop;
  /// The seam through which tests give the engine a source of their own.
  DeviceOpener open_device = open_raw_device;
};

/// How a run ended, for the front ends to map to what they show; the log
/// tells people why.
enum class RunOutcome {
  finished,           // read to the source's end
  stopped,            // the stop flag was set when the run ended
  source_not_opened,  // nothing was read
  source_gone,        // the source went away, or gave nothing for long
  write_failed,       // the output folder or a piece could not be written
  out_of_memory,      // no room was left to hold what the scan needed
};

/// A run's outcome and what it filed.
struct RunResult {
  RunOutcome outcome = RunOutcome::finished;
  /// Bytes read from the source in the main pass.
  uint64_t bytes_read = 0;
  FiledCounts filed;
};

class CarvingEngine {
 public:
  /// Stores the options; does no input or output.
  explicit CarvingEngine(EngineOptions options);
  CarvingEngine(const CarvingEngine&) = delete;
  CarvingEngine& operator=(const CarvingEngine&) = delete;

  /// Performs the whole run on the calling thread. An engine serves one
  /// run. A failure outranks a stop. Nothing is thrown: every failure is
  /// an outcome, with its reason in an error line.
  ///
  /// `on_log` and `on_progress` are called one at a time, never at once,
  /// in the order of the run: on the calling thread, or, while pieces are
  /// filed on a filing thread of their own (jobs other than 1), on that
  /// thread. The summary is the last event.
  RunResult run();

  const EngineOptions& options() const { return options_; }

 private:
  class Scan;

  void say(const LogEvent& event) const;
  void report_summary(const RunResult& result) const;

  EngineOptions options_;
};

}  // namespace salvik
