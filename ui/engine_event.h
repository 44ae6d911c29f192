// One report of a scan on its way from the worker thread to the window.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "engine/carving_engine.h"
#include "ui/event_queue.h"

namespace salvik {

struct EngineEvent {
  enum class Kind {
    log,       // a log line of the engine, which may hold line breaks
    progress,  // a running report of the engine, unchanged
    finished,  // the run returned: its result, the last event of a run
    ended,     // the worker ended without a result; the reason says why
  };

  Kind kind;
  std::variant<std::string, LogEvent, Progress, RunResult> payload;

  static EngineEvent log(LogEvent line) { return {Kind::log, std::move(line)}; }
  static EngineEvent progress(const Progress& report) {
    return {Kind::progress, report};
  }
  static EngineEvent finished(const RunResult& result) {
    return {Kind::finished, result};
  }
  static EngineEvent ended(std::string reason) {
    return {Kind::ended, std::move(reason)};
  }

  const LogEvent& line() const { return std::get<LogEvent>(payload); }
  const Progress& report() const { return std::get<Progress>(payload); }
  const RunResult& result() const { return std::get<RunResult>(payload); }
  const std::string& reason() const { return std::get<std::string>(payload); }
};

using EngineEventQueue = EventQueue<EngineEvent>;

}  // namespace salvik
