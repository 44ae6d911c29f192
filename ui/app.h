// Salvik's one window: the inputs of a scan (drive, output folder, file
// kinds), the two buttons that start and stop it, and the log and status
// line that follow it.
//
// Everything here runs on the window's thread. The only things a running
// scan shares with the window are `log_queue`, into which its reports are
// posted, and `stop_event`; a timer drains the queue into the log and the
// status line.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/stop_event.h"
#include "platform/drive_entries.h"
#include "ui/bounce_bar.h"
#include "ui/dialogs.h"
#include "ui/engine_event.h"
#include "ui/scan_worker.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace salvik {

/// What the window asks of the world outside it; tests replace parts.
struct AppServices {
  std::shared_ptr<Dialogs> dialogs;
  std::function<std::vector<DriveEntry>()> list_drives;
  /// The log line of an empty drive list.
  std::string no_drive_message;
  /// Why this user may not read a source and how to get the rights; empty
  /// when they may.
  std::function<std::string(const std::string&)> source_access_help;
  /// Whether writing into the folder (second) would write onto the drive
  /// to be scanned (first).
  std::function<bool(const std::string&, const std::string&)>
      output_on_source_device;
  ScanFactory make_scan;

  /// The real dialogs, drive list, device check and engine.
  static AppServices system();
};

class App : public QWidget {
  Q_OBJECT

 public:
  /// Builds the window in its idle state, fills the drive list and arms the
  /// timer that drains `log_queue`.
  explicit App(AppServices services = AppServices::system());
  ~App() override;

  /// Text of the drive drop-down's current choice; empty when none.
  QString drive_var() const;
  /// What the engine opens for that choice (its item's data, never parsed
  /// from the text); empty when none.
  QString drive_source() const;
  /// Text of the output-folder entry.
  QString out_var() const;
  /// Text of the status line.
  QString status_var() const;

  /// Creates the widgets, top to bottom.
  void _build_ui();
  /// Replaces the drive list and chooses its first entry, or logs that
  /// there is none.
  void _refresh_drives();
  /// Lets the user pick the output folder; a cancel changes nothing.
  void _choose_out();
  /// Lets the user pick a disk image, which joins the drive list's end as
  /// its choice; a cancel changes nothing.
  void _choose_image();
  /// Appends `msg` and a line break to the log and shows the log's end.
  void _log(const QString& msg);

  /// Checks the inputs, asks for confirmation and starts a scan.
  void _start();
  /// Asks the running scan to stop.
  void _stop();
  /// Handles every event waiting in `log_queue`, then re-arms itself.
  void _poll_queue();

  std::shared_ptr<StopEvent> stop_event;
  std::shared_ptr<EngineEventQueue> log_queue;
  /// The thread of the last scan started; the default id before the first.
  /// Nothing waits for it: it is detached.
  std::thread::id worker_thread;
  /// Every kind and its check box, in table order.
  std::vector<std::pair<const Kind*, QCheckBox*>> check_vars;

  QComboBox* drive_combo = nullptr;
  QLineEdit* out_entry = nullptr;
  QPushButton* image_btn = nullptr;
  QPushButton* start_btn = nullptr;
  QPushButton* stop_btn = nullptr;
  BounceBar* progress = nullptr;
  QLabel* status_label = nullptr;
  QPlainTextEdit* log_text = nullptr;

 private:
  /// Whether `_start` may go on; shows the warning of the first failed check.
  bool _check(bool ok, const char* title, const char* text);
  void _set_scanning(bool scanning);

  AppServices services_;
  QTimer* poll_timer_ = nullptr;  // single-shot, re-armed by each poll
};

}  // namespace salvik
