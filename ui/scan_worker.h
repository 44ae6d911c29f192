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

/// What a run is built from: the window's choices and the callbacks that
/// relay the engine's events.
struct ScanRequest {
  std::string device_path;
  std::string out_dir;
  std::vector<const Kind*> kinds;  // in table order
  LogCallback log_cb;
  ProgressCallback progress_cb;
  std::shared_ptr<StopEvent> stop_event;
};

/// One run, executed on the worker thread; answers how it ended.
using ScanJob = std::function<RunResult()>;
/// Builds the run of a request; the window's seam for the engine.
using ScanFactory = std::function<ScanJob(ScanRequest request)>;

/// A new CarvingEngine for `request`, reading its source through
/// `open_device`, and the job that runs it.
ScanJob engine_job(ScanRequest request,
                   DeviceOpener open_device = open_raw_device);

/// Builds the run of `device_path`, `out_dir` and `kinds` through `factory`
/// on the calling thread, with callbacks that post every event into
/// `queue`, and starts it on a detached thread; answers that thread's id.
/// The run's result follows everything it posted, as an event of kind
/// `finished`; when the run cannot be built, throws, or the thread cannot
/// be started, an event of kind `ended` takes its place, so the window
/// never waits forever.
std::thread::id start_scan(const ScanFactory& factory, std::string device_path,
                           std::string out_dir, std::vector<const Kind*> kinds,
                           std::shared_ptr<StopEvent> stop_event,
                           std::shared_ptr<EngineEventQueue> queue);

}  // namespace salvik
