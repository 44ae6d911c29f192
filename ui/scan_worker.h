// A carving run on a worker thread of its own, relaying its reports into
// the window's queue.
//
// The worker holds only shared ownership of what it touches (the engine, the
// queue, the stop flag), so it may outlive the window: nothing waits for it,
// and closing the window never leaves it with a dangling reference.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/carving_engine.h"
#include "engine/raw_device.h"
#include "engine/stop_event.h"
#include "ui/engine_event.h"

namespace salvik {

/// What a run is built from: the engine's constructor arguments.
struct ScanRequest {
  std::string device_path;
  std::string out_dir;
  std::vector<std::string> selected_keys;
  LogCallback log_cb;
  ProgressCallback progress_cb;
  std::shared_ptr<StopEvent> stop_event;
};

/// One run, executed on the worker thread.
using ScanJob = std::function<void()>;
/// Builds the run of a request; the window's seam for the engine.
using ScanFactory = std::function<ScanJob(ScanRequest request)>;

/// A new CarvingEngine for `request`, reading its source through
/// `open_device`, and the job that runs it.
ScanJob engine_job(ScanRequest request,
                   DeviceOpener open_device = open_raw_device);

/// Builds the run of `device_path`, `out_dir` and `selected_keys` through
/// `factory` on the calling thread, with callbacks that post every report
/// into `queue`, and starts it on a detached thread; answers that thread's
/// id. When the run cannot be built, returns or throws without having sent
/// its done report, or the thread cannot be started, one event of kind
/// `ended` follows everything it posted, so the window never waits forever.
std::thread::id start_scan(const ScanFactory& factory, std::string device_path,
                           std::string out_dir,
                           std::vector<std::string> selected_keys,
                           std::shared_ptr<StopEvent> stop_event,
                           std::shared_ptr<EngineEventQueue> queue);

}  // namespace salvik
