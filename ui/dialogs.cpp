#include "ui/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace salvik {

void QtDialogs::warning(QWidget* parent, const QString& title,
                        const QString& text) {
  QMessageBox::warning(parent, title, text);
}

bool QtDialogs::question(QWidget* parent, const QString& title,
                         const QString& text) {
  return QMessageBox::question(parent, title, text,
                               QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

QString QtDialogs::choose_folder(QWidget* parent, const QString& start_folder) {
  return QFileDialog::getExistingDirectory(parent, QString(), start_folder);
}

QString QtDialogs::choose_image(QWidget* parent, const QString& start_folder) {
  return QFileDialog::getOpenFileName(
      parent, "Disk image to scan", start_folder,
      "Disk images (*.img *.dd *.raw *.bin *.iso *.E01 *.e01 *.001);;"
      "All files (*)");
}

QString chooser_start_folder(const QString& entry) {
  // QDir::homePath() has forward slashes on every system.
  const QString home = QDir::toNativeSeparators(QDir::homePath());
  const QString text = entry.trimmed();
  if (text.isEmpty() || QDir::isRelativePath(text)) return home;
  for (QString path = QDir::cleanPath(QDir::fromNativeSeparators(text));;) {
    if (QFileInfo(path).isDir()) return QDir::toNativeSeparators(path);
    const QString parent = QFileInfo(path).path();
    if (parent == path) return home;
    path = parent;
  }
}

}  // namespace salvik
