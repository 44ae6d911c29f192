// Starting and stopping a scan, and relaying its reports to the window.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include "ui/app.h"
#include "ui/status_text.h"

namespace salvik {

void App::_start() {
  // Only the first failed check is shown; none changes anything.
  const QString drive = drive_source();
  if (!_check(!drive.isEmpty(), "Missing drive", "Select a USB drive.")) return;

  const QString out_dir = out_var().trimmed();
  if (!_check(!out_dir.isEmpty(), "Missing folder", "Choose an output folder."))
    return;

  std::vector<const Kind*> kinds;
  for (const auto& [kind, box] : check_vars)
    if (box->isChecked()) kinds.push_back(kind);
  if (!_check(!kinds.empty(), "No type selected",
              "Check at least one file type."))
    return;

  // Carved files written onto the drive being read could land on the very
  // sectors that hold the files still to be found.
  if (!_check(!services_.output_on_source_device(drive.toStdString(),
                                                 out_dir.toStdString()),
              "Output on scanned drive",
              "Choose an output folder on another drive: writing to the drive "
              "being scanned would overwrite the files you want to recover."))
    return;

  // Told before the run, with how to get the rights, rather than in its
  // first error line.
  const std::string access_help =
      services_.source_access_help(drive.toStdString());
  if (!_check(access_help.empty(), "No access to drive", access_help.c_str()))
    return;

  if (!services_.dialogs->question(
          this, "Confirm",
          QString("Start scanning %1?\nThis may take a while depending on the "
                  "drive size.")
              .arg(QDir::toNativeSeparators(drive))))
    return;

  stop_event->clear();
  _set_scanning(true);
  status_label->setText("Scanning...");
  worker_thread = start_scan(services_.make_scan, drive.toStdString(),
                             out_dir.toStdString(), std::move(kinds),
                             stop_event, log_queue);
}

void App::_stop() {
  stop_event->set();
  _log("Stop requested...");
}

void App::_poll_queue() {
  // Lines that come one after another go into the log in one piece: the
  // text is the same, and a poll that finds a flood of them (a drive full
  // of small files) lays the log out once instead of once a line.
  QString lines;
  auto flush_lines = [&] {
    if (lines.isEmpty()) return;
    lines.chop(1);  // _log ends the text with its own line break
    _log(lines);
    lines.clear();
  };
  while (std::optional<EngineEvent> event = log_queue->try_pop()) {
    if (event->kind == EngineEvent::Kind::log) {
      lines += QString::fromStdString(event->line().text);
      lines += '\n';
      continue;
    }
    flush_lines();
    switch (event->kind) {
      case EngineEvent::Kind::log:
        break;
      case EngineEvent::Kind::progress:
        status_label->setText(
            QString::fromStdString(status_text(event->report())));
        break;
      case EngineEvent::Kind::finished:
        _set_scanning(false);
        status_label->setText(
            QString::fromStdString(end_status_text(event->result().outcome)));
        break;
      case EngineEvent::Kind::ended:
        _log("[ERROR] Scan ended unexpectedly: " +
             QString::fromStdString(event->reason()));
        _set_scanning(false);
        status_label->setText("Scan ended unexpectedly.");
        break;
    }
  }
  flush_lines();
  poll_timer_->start(150);
}

bool App::_check(bool ok, const char* title, const char* text) {
  if (!ok) services_.dialogs->warning(this, title, text);
  return ok;
}

void App::_set_scanning(bool scanning) {
  start_btn->setEnabled(!scanning);
  stop_btn->setEnabled(scanning);
  progress->set_busy(scanning);
}

}  // namespace salvik
