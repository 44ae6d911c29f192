// One carving run over one source: read it in rounds, find the selected
// kinds' headers, decide where each file ends, judge, write and report every
// piece.
//
// The engine talks to the world only through its two callbacks, which it
// calls on the thread that runs it, and a stop flag that it tests before each
// round, and answers how the run ended. It knows nothing of windows or
// terminals.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/log_callback.h"
#include "engine/memory_budget.h"
#include "engine/piece_writer.h"
#include "engine/raw_device.h"
#include "engine/scan_limits.h"
#include "engine/stop_event.h"
#include "finders/carve_status.h"
#include "finders/finder_result.h"

namespace salvik {

/// A running report (done false), or the done report (done true, nothing
/// else set).
struct ProgressReport {
  bool done = false;
  double mb_scanned = 0;  // MiB read from the source so far
  uint64_t found = 0;     // pieces written so far
  double speed = 0;       // MiB per second since the run began

  static ProgressReport running(double mb_scanned, uint64_t found,
                                double speed) {
    return {false, mb_scanned, found, speed};
  }
  static ProgressReport finished() { return {true, 0, 0, 0}; }
};

using ProgressCallback = std::function<void(const ProgressReport& report)>;

/// How a run ended, for the front ends to map to what they show; the log
/// tells people why.
enum class RunOutcome {
  done,               // read to the source's end, or until it failed for good
  source_not_opened,  // nothing was read
  write_failed,       // the output folder or a piece could not be written
  stopped,            // the stop flag was set when the run ended
};

class CarvingEngine {
 public:
  /// Stores its arguments; does no input or output. `open_device` is the
  /// seam through which tests give the engine a source of their own.
  CarvingEngine(std::string device_path, std::string out_dir,
                std::vector<std::string> selected_keys, LogCallback log_cb,
                ProgressCallback progress_cb,
                std::shared_ptr<StopEvent> stop_event,
                DeviceOpener open_device = open_raw_device);
  // The writer counts into this engine's members.
  CarvingEngine(const CarvingEngine&) = delete;
  CarvingEngine& operator=(const CarvingEngine&) = delete;

  /// Performs the whole run on the calling thread and returns after the done
  /// report. An engine serves one run. A failure outranks a stop.
  RunOutcome run();

  /// Writes one piece that no scan buffer holds, as the scan writes its
  /// own: judged, filed under out_dir, counted in the members below and
  /// logged (see PieceWriter::write). Throws WriteError when a folder or
  /// the file cannot be created or written.
  void _save(std::string_view key, std::string_view ext, ByteView data,
             bool complete, uint64_t file_offset);

  const std::string device_path;
  const std::string out_dir;
  const std::vector<std::string> selected_keys;

  /// Serial counter per key, for all 18 keys.
  std::map<std::string, uint64_t, std::less<>> counters;
  /// Pieces written.
  uint64_t total_found = 0;
  /// Pieces written per verdict; its three counts add up to total_found.
  std::map<CarveStatus, uint64_t> stats;

  /// Searches every row on its own, the plain way, instead of in one pass
  /// for all rows: the tests hold the fast search to the plain one.
  bool reference_search = false;

  /// Puts fragmented files back together after the main pass; without it
  /// every piece is written as the main pass carved it (the benchmark
  /// measures what the pass costs).
  bool reassemble = true;
  /// Tests: whether a long pending file may live in a scratch file in the
  /// output folder, and the memory the scan's window may take otherwise.
  bool scratch_file = true;
  uint64_t memory_limit = WINDOW_MEMORY_LIMIT;
  /// How many threads judge pieces: 1 is the scan's own, which then judges
  /// each piece as it finds it; 0 is one per core. Pieces are filed and
  /// logged in the same order whatever the number.
  unsigned jobs = 0;
  /// Write the run's report (report.xml, Digital Forensics XML) into the
  /// output folder beside the files.
  bool write_report = false;

 private:
  class Scan;

  void report_summary();

  LogCallback log_cb_;
  ProgressCallback progress_cb_;
  std::shared_ptr<StopEvent> stop_event_;
  DeviceOpener open_device_;
  PieceWriter writer_;
};

}  // namespace salvik
