// A progress bar that, while busy, shows a block moving back and forth.
//
// Styles draw a busy QProgressBar their own way: Fusion fills the whole
// groove with moving stripes, which reads as a finished bar. This one paints
// the block itself, one step each tick, and draws the style's bar at rest.
#pragma once

#include <QProgressBar>
#include <QRect>

class QTimer;

namespace salvik {

class BounceBar : public QProgressBar {
  Q_OBJECT

 public:
  /// How often the block moves while busy.
  static constexpr int TICK_MS = 10;

  explicit BounceBar(QWidget* parent = nullptr);

  /// Starts or stops the block. Busy, the bar's range is empty (0 to 0),
  /// as for any busy QProgressBar; at rest it is 0 to 1 at 0.
  void set_busy(bool busy);
  bool busy() const { return busy_; }

  /// Where the block stands now, inside the groove; empty at rest.
  QRect block_rect() const;
  /// Moves the block one step, turning at either end.
  void step();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect groove_rect() const;

  QTimer* timer_;
  bool busy_ = false;
  int position_ = 0;  // the block's left edge, from the groove's
  int direction_ = 1;
};

}  // namespace salvik
