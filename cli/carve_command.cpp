#include "cli/carve_command.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "cli/carve_options.h"
#include "cli/progress_printer.h"
#include "engine/carving_engine.h"
#include "engine/stop_event.h"
#include "finders/kinds.h"
#include "platform/source_device.h"
#include "platform/source_size.h"

namespace salvik {
namespace {

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string source_size_text(std::optional<uint64_t> bytes) {
  if (!bytes) return "size unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f MiB",
                static_cast<double>(*bytes) / MiB);
  return text;
}

int exit_status_of(RunOutcome outcome, bool log_lost,
                   const CarveEnvironment& env) {
  switch (outcome) {
    case RunOutcome::finished:
      return log_lost ? EXIT_LOG_LOST : EXIT_DONE;
    case RunOutcome::source_not_opened:
    case RunOutcome::source_gone:
    case RunOutcome::write_failed:
    case RunOutcome::out_of_memory:
      return EXIT_RUN_FAILED;
    case RunOutcome::stopped:
      return env.stopped_status();
  }
  return EXIT_RUN_FAILED;
}

int carve(CarveOptions options, std::ostream& out, std::ostream& err,
          const CarveEnvironment& env) {
  // "-" reads standard input, as `dd if=/dev/sdb | salvik-carve - out`.
  if (options.source == "-") {
    if (!env.standard_input) {
      err << "salvik-carve: standard input cannot be read as a source here; "
             "give the image or the drive by its name\n";
      return EXIT_USAGE;
    }
    options.source = env.standard_input;
  }
  // Every piece written there could land on the very sectors that hold the
  // deleted files still to be recovered.
  if (env.output_on_source(options.source, options.out_dir)) {
    err << "salvik-carve: refusing to write into " << options.out_dir
        << ": it lies on " << options.source
        << ", the device being read, and the recovered files would overwrite "
           "the deleted ones. Choose an output folder on another drive.\n";
    return EXIT_USAGE;
  }

  std::optional<uint64_t> total = env.size_of_source(options.source);
  ProgressPrinter progress(
      err,
      options.quiet               ? ProgressPrinter::Mode::quiet
      : !env.progress_on_terminal ? ProgressPrinter::Mode::plain
      : env.progress_escapes      ? ProgressPrinter::Mode::terminal
                             : ProgressPrinter::Mode::terminal_without_escapes,
      total, env.clock());
  env.catch_interrupts(!options.quiet);
  if (!options.quiet)
    err << "Reading " << options.source << " (" << source_size_text(total)
        << ") into " << options.out_dir << "; Ctrl-C stops." << std::endl;

  auto stop_event = std::make_shared<StopEvent>();
  // The engine tests its flag only when a round begins, and every round
  // ends with a report: passing a Ctrl-C on from the callbacks loses no
  // time, and needs no thread beside the engine's.
  auto pass_stop_on = [&] {
    if (!stop_event->is_set() && env.stop_requested()) stop_event->set();
  };
  pass_stop_on();

  // The engine calls on_log and on_progress one at a time, on the thread
  // that runs it or on its filing thread, and no more once run() returns:
  // what they share (the printer, log_lost, the streams) needs no lock.
  // A log that cannot be written (a pipe whose reader is gone, a full
  // disk) must not cost the recovery: the files are what the run is for.
  bool log_lost = false;
  auto on_log = [&](const LogEvent& event) {
    pass_stop_on();
    progress.clear_line();
    if (!log_lost) {
      out << event.text << '\n' << std::flush;
      if (!out) {
        log_lost = true;
        err << "salvik-carve: the log can no longer be written to standard "
               "output; the recovery goes on, and its files are kept in "
            << options.out_dir << std::endl;
      }
    }
    if (event.level == LogLevel::error &&
        (log_lost || !env.outputs_share_a_terminal))
      err << event.text << std::endl;
  };
  auto on_progress = [&](const Progress& report) {
    pass_stop_on();
    progress.show(report, env.clock());
  };

  EngineOptions engine_options;
  engine_options.source = options.source;
  engine_options.out_dir = options.out_dir;
  engine_options.kinds = options.kinds;
  engine_options.jobs = options.jobs;
  engine_options.write_report = true;
  engine_options.on_log = on_log;
  engine_options.on_progress = on_progress;
  engine_options.stop = stop_event;
  const RunResult result = CarvingEngine(std::move(engine_options)).run();
  progress.finish();
  return exit_status_of(result.outcome, log_lost, env);
}

}  // namespace

CarveEnvironment::CarveEnvironment()
    : output_on_source(output_on_source_device),
      size_of_source(source_size),
      clock(steady_seconds) {}

int carve_main(const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err, const CarveEnvironment& env) {
  ParsedCommandLine parsed = parse_command_line(args, out, err);
  if (!parsed.options) return parsed.exit_status;
  if (parsed.options->list_types) {
    write_type_list(out);
    return EXIT_DONE;
  }
  return carve(*parsed.options, out, err, env);
}

}  // namespace salvik
