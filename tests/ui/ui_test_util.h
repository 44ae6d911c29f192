// Stand-ins for what the window asks of the world, for the window's tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/raw_device.h"
#include "ui/app.h"
#include "ui/dialogs.h"

namespace salvik::test {

/// Records every dialog and answers as told, without a modal loop.
class FakeDialogs final : public Dialogs {
 public:
  struct Shown {
    QString kind;  // "warning" or "question"
    QString title;
    QString text;
  };

  bool answer_yes = true;
  QString chosen_folder;
  QString chosen_image;
  std::vector<Shown> shown;
  int folder_choosers = 0;
  int image_choosers = 0;
  QString chooser_opened_at;  // the start folder of the last chooser

  void warning(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"warning", title, text});
  }
  bool question(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"question", title, text});
    return answer_yes;
  }
  QString choose_folder(QWidget*, const QString& start_folder) override {
    ++folder_choosers;
    chooser_opened_at = start_folder;
    return chosen_folder;
  }
  QString choose_image(QWidget*, const QString& start_folder) override {
    ++image_choosers;
    chooser_opened_at = start_folder;
    return chosen_image;
  }
};

/// A source of endless zero bytes: a scan over it ends only when stopped.
class EndlessZeros final : public RawDevice {
 public:
  ReadResult read(uint8_t* dst, size_t count) override {
    std::memset(dst, 0, count);
    return {ReadResult::Status::ok, count, {}};
  }
  void skip(uint64_t) override {}
  void close() override {}
};

inline OpenResult open_endless_zeros(const std::string&) {
  return {std::make_unique<EndlessZeros>(), {}};
}

/// The real services, with the dialogs replaced by `dialogs` and no drive.
inline AppServices services_with(std::shared_ptr<FakeDialogs> dialogs) {
  AppServices services = AppServices::system();
  services.dialogs = std::move(dialogs);
  services.list_drives = [] { return std::vector<DriveEntry>{}; };
  return services;
}

/// The log line of an empty drive list on this system.
inline QString no_drive_line() {
  return QString::fromStdString(AppServices::system().no_drive_message);
}

/// Makes `source`, shown as `label`, the drive list's one entry and its
/// choice.
inline void choose_entry(App& app, const QString& label,
                         const QString& source) {
  app.drive_combo->clear();
  app.drive_combo->addItem(label, source);
  app.drive_combo->setCurrentIndex(0);
}

/// The log's text, line by line, without the empty text after the last
/// line break.
inline QStringList log_lines(const QString& log) {
  QStringList lines = log.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace salvik::test
