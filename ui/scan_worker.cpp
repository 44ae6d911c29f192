#include "ui/scan_worker.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

namespace salvik {
namespace {

// Shared by the callbacks and the thread that runs them.
struct Relay {
  std::shared_ptr<EngineEventQueue> queue;
  std::atomic<bool> done_sent{false};
};

// Calls `step` and answers why it failed, or the empty text.
template <typename Step>
std::string failure_of(Step&& step) {
  try {
    step();
    return {};
  } catch (const WriteError& e) {
    return "Cannot write " + e.path + ": " + e.reason;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

ScanJob engine_job(ScanRequest request, DeviceOpener open_device) {
  auto engine = std::make_shared<CarvingEngine>(
      std::move(request.device_path), std::move(request.out_dir),
      std::move(request.selected_keys), std::move(request.log_cb),
      std::move(request.progress_cb), std::move(request.stop_event),
      std::move(open_device));
  engine->write_report = true;
  return [engine] { engine->run(); };
}

std::thread::id start_scan(const ScanFactory& factory, std::string device_path,
                           std::string out_dir,
                           std::vector<std::string> selected_keys,
                           std::shared_ptr<StopEvent> stop_event,
                           std::shared_ptr<EngineEventQueue> queue) {
  auto relay = std::make_shared<Relay>();
  relay->queue = std::move(queue);

  ScanRequest request;
  request.device_path = std::move(device_path);
  request.out_dir = std::move(out_dir);
  request.selected_keys = std::move(selected_keys);
  request.log_cb = [relay](const std::string& line) {
    relay->queue->push(EngineEvent::log(line));
  };
  request.progress_cb = [relay](const ProgressReport& report) {
    relay->queue->push(EngineEvent::progress(report));
    if (report.done) relay->done_sent = true;
  };
  request.stop_event = std::move(stop_event);
  // A run that cannot even be built ends like one that failed at once: the
  // window is waiting for its end.
  ScanJob job;
  std::string build_failure =
      failure_of([&] { job = factory(std::move(request)); });
  if (!build_failure.empty()) {
    relay->queue->push(EngineEvent::ended(build_failure));
    return {};
  }

  try {
    std::thread worker([job = std::move(job), relay] {
      std::string failure = failure_of(job);
      if (relay->done_sent) return;
      relay->queue->push(EngineEvent::ended(
          failure.empty() ? "the engine stopped without its final report"
                          : failure));
    });
    std::thread::id id = worker.get_id();
    worker.detach();
    return id;
  } catch (const std::system_error& e) {
    relay->queue->push(
        EngineEvent::ended(std::string("cannot start the scan: ") + e.what()));
    return {};
  }
}

}  // namespace salvik
