#include "engine/carving_engine.h"

#include "engine/signatures.h"

namespace salvik {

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
      stop_event_(std::move(stop_event)),
      open_device_(std::move(open_device)) {
  for (const SignatureRow& row : SIGNATURES) counters[std::string(row.key)] = 0;
  for (CarveStatus s :
       {CarveStatus::valid, CarveStatus::corrupted, CarveStatus::uncertain})
    stats[s] = 0;
}

void CarvingEngine::run() { progress_cb_(ProgressReport::finished()); }

void CarvingEngine::_save(std::string_view, std::string_view, ByteView, bool,
                          uint64_t) {}

}  // namespace salvik
