// How the window keeps up with a flood of reports: a producer thread posts
// --lines piece lines (and a running report after every 1000) into the
// window's queue as fast as it can, as an engine finding one small file
// after another would, and the window drains them on its own timer.
//
// Measured on the window's thread: the time until the last line is in the
// log, and the longest the event loop went without running a 10 ms
// heartbeat, that is, the longest the window stood still. Run it on the
// offscreen platform where no display is at hand:
//   QT_QPA_PLATFORM=offscreen salvik-queue-flood --lines 100000
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/carving_engine.h"
#include "engine/piece_writer.h"
#include "ui/app.h"

namespace {

using salvik::EngineEvent;
using salvik::LogEvent;
using salvik::LogLevel;
using salvik::Progress;

std::string piece_line(int i) {
  char line[160];
  std::snprintf(line, sizeof line,
                "[OK] valid/jpg/carved_jpg_%04d.jpg  (%s Ko, offset %llu)",
                i + 1, salvik::format_size_ko(4650 + i % 997).c_str(),
                static_cast<unsigned long long>(i) * 5003 + 1001);
  return line;
}

int lines_wanted(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--lines") == 0) return std::atoi(argv[i + 1]);
  return 100000;
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = std::max(1, lines_wanted(argc, argv));
  QApplication qt(argc, argv);
  salvik::AppServices services = salvik::AppServices::system();
  services.list_drives = [] { return std::vector<salvik::DriveEntry>{}; };
  salvik::App window(std::move(services));
  window.show();
  const int lines_before = window.log_text->document()->blockCount();

  QElapsedTimer clock;
  qint64 last_beat = 0, longest_stall = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest_stall = std::max(longest_stall, now - last_beat);
    last_beat = now;
  });

  qint64 posted_at = -1, drained_at = -1;
  auto queue = window.log_queue;
  std::thread producer;
  QTimer::singleShot(200, [&] {
    clock.start();
    heartbeat.start(10);
    producer = std::thread([&, queue] {
      for (int i = 0; i < lines; ++i) {
        queue->push(
            EngineEvent::log(LogEvent::line(LogLevel::piece, piece_line(i))));
        if (i % 1000 == 999) {
          Progress progress;
          progress.bytes_read = static_cast<uint64_t>(i) * 10486;
          progress.found = static_cast<uint64_t>(i) + 1;
          progress.seconds = 1;
          queue->push(EngineEvent::progress(progress));
        }
      }
      posted_at = clock.elapsed();
    });
  });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (window.log_text->document()->blockCount() - lines_before < lines)
      return;
    drained_at = clock.elapsed();
    qt.quit();
  });
  watch.start(5);

  qt.exec();
  producer.join();
  std::printf(
      "lines: %d\nposted in: %lld ms\nall in the log after: %lld ms "
      "(%.0f lines/s)\nlongest stall of the window: %lld ms\n",
      lines, static_cast<long long>(posted_at),
      static_cast<long long>(drained_at),
      drained_at > 0 ? lines * 1000.0 / drained_at : 0.0,
      static_cast<long long>(longest_stall));
  return 0;
}
