// The window's dialogs, behind one seam so that tests can answer them
// without a modal loop.
#pragma once

#include <QString>

class QWidget;

namespace salvik {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  /// A modal warning box over `parent`.
  virtual void warning(QWidget* parent, const QString& title,
                       const QString& text) = 0;
  /// A modal yes/no question over `parent`; true for yes.
  virtual bool question(QWidget* parent, const QString& title,
                        const QString& text) = 0;
  /// The system's folder chooser, modal to `parent`, opening at
  /// `start_folder`, with no title of its own; the empty text when the user
  /// cancels.
  virtual QString choose_folder(QWidget* parent,
                                const QString& start_folder) = 0;
  /// The system's file chooser for a disk image to read, modal to `parent`,
  /// opening at `start_folder`; the empty text when the user cancels.
  virtual QString choose_image(QWidget* parent,
                               const QString& start_folder) = 0;
};

/// The toolkit's standard boxes and choosers.
class QtDialogs final : public Dialogs {
 public:
  void warning(QWidget* parent, const QString& title,
               const QString& text) override;
  bool question(QWidget* parent, const QString& title,
                const QString& text) override;
  QString choose_folder(QWidget* parent, const QString& start_folder) override;
  QString choose_image(QWidget* parent, const QString& start_folder) override;
};

/// Where a chooser for the folder or file `entry` names should open: that
/// folder when it exists, else its nearest existing parent, else the home
/// folder (an empty or relative entry names no place on its own).
QString chooser_start_folder(const QString& entry);

}  // namespace salvik
