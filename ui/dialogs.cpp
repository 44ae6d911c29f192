#include "ui/dialogs.h"

#include <QFileDialog>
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

QString QtDialogs::choose_folder(QWidget* parent) {
  return QFileDialog::getExistingDirectory(parent);
}

}  // namespace salvik
