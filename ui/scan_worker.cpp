#include "ui/scan_worker.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

namespace salvik {
namespace {

// Calls `step` and answers why it failed, or the empty text.
template <typename Step>
std::string failure_of(Step&& step) {
  try {
    step();
    return {};
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

ScanJob engine_job(ScanRequest request, DeviceOpener open_device) {
  EngineOptions options;
  options.source = std::move(request.device_path);
  options.out_dir = std::move(request.out_dir);
  options.kinds = std::move(request.kinds);
  options.on_log = std::move(request.log_cb);
  options.on_progress = std::move(request.progress_cb);
  options.stop = std::move(request.stop_event);
  options.open_device = std::move(open_device);
  options.write_report = true;
  auto engine = std::make_shared<CarvingEngine>(std::move(options));
  return [engine] { return engine->run(); };
}

std::thread::id start_scan(const ScanFactory& factory, std::string device_path,
                           std::string out_dir, std::vector<const Kind*> kinds,
                           std::shared_ptr<StopEvent> stop_event,
                           std::shared_ptr<EngineEventQueue> queue) {
  ScanRequest request;
  request.device_path = std::move(device_path);
  request.out_dir = std::move(out_dir);
  request.kinds = std::move(kinds);
  request.log_cb = [queue](const LogEvent& line) {
    queue->push(EngineEvent::log(line));
  };
  request.progress_cb = [queue](const Progress& report) {
    queue->push(EngineEvent::progress(report));
  };
  request.stop_event = std::move(stop_event);
  // A run that cannot even be built ends like one that failed at once: the
  // window is waiting for its end.
  ScanJob job;
  std::string build_failure =
      failure_of([&] { job = factory(std::move(request)); });
  if (!build_failure.empty()) {
    queue->push(EngineEvent::ended(build_failure));
    return {};
  }

  try {
    std::thread worker([job = std::move(job), queue] {
      std::optional<RunResult> result;
      std::string failure = failure_of([&] { result = job(); });
      if (result)
        queue->push(EngineEvent::finished(*result));
      else
        queue->push(EngineEvent::ended(failure));
    });
    std::thread::id id = worker.get_id();
    worker.detach();
    return id;
  } catch (const std::system_error& e) {
    queue->push(
        EngineEvent::ended(std::string("cannot start the scan: ") + e.what()));
    return {};
  }
}

}  // namespace salvik
