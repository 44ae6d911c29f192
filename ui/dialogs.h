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
  /// The system's folder chooser, modal to `parent`, with no preset folder
  /// and no title of its own; the empty text when the user cancels.
  virtual QString choose_folder(QWidget* parent) = 0;
};

/// The toolkit's standard boxes and folder chooser.
class QtDialogs final : public Dialogs {
 public:
  void warning(QWidget* parent, const QString& title,
               const QString& text) override;
  bool question(QWidget* parent, const QString& title,
                const QString& text) override;
  QString choose_folder(QWidget* parent) override;
};

}  // namespace salvik
