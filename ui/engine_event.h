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
    progress,  // a running report or the done report, unchanged
    ended,     // the worker ended without a done report; payload says why
  };

  Kind kind;
  std::variant<std::string, ProgressReport> payload;

  static EngineEvent log(std::string line) {
    return {Kind::log, std::move(line)};
  }
  static EngineEvent progress(const ProgressReport& report) {
    return {Kind::progress, report};
  }
  static EngineEvent ended(std::string reason) {
    return {Kind::ended, std::move(reason)};
  }

  const std::string& text() const { return std::get<std::string>(payload); }
  const ProgressReport& report() const {
    return std::get<ProgressReport>(payload);
  }
};

using EngineEventQueue = EventQueue<EngineEvent>;

}  // namespace salvik
