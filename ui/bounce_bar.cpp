#include "ui/bounce_bar.h"

#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QTimer>
#include <algorithm>

namespace salvik {
namespace {

// The block is a fifth of the groove, and crosses it in about two seconds
// at 10 ms a step, whatever the bar's width.
constexpr int BLOCK_FRACTION = 5;
constexpr int STEPS_PER_CROSSING = 200;

int block_width(const QRect& groove) {
  return std::max(groove.width() / BLOCK_FRACTION, 1);
}

// How far the block's left edge may move from the groove's.
int travel_of(const QRect& groove) {
  return std::max(groove.width() - block_width(groove), 0);
}

}  // namespace

BounceBar::BounceBar(QWidget* parent)
    : QProgressBar(parent), timer_(new QTimer(this)) {
  setTextVisible(false);
  setRange(0, 1);
  setValue(0);
  timer_->setInterval(TICK_MS);
  connect(timer_, &QTimer::timeout, this, &BounceBar::step);
}

void BounceBar::set_busy(bool busy) {
  busy_ = busy;
  setRange(0, busy ? 0 : 1);
  setValue(0);
  position_ = 0;
  direction_ = 1;
  if (busy)
    timer_->start();
  else
    timer_->stop();
  update();
}

QRect BounceBar::groove_rect() const {
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  return style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
}

QRect BounceBar::block_rect() const {
  if (!busy_) return {};
  const QRect groove = groove_rect();
  return QRect(groove.left() + std::clamp(position_, 0, travel_of(groove)),
               groove.top(), block_width(groove), groove.height());
}

void BounceBar::step() {
  if (!busy_) return;
  const int travel = travel_of(groove_rect());
  const int stride = std::max(travel / STEPS_PER_CROSSING, 1);
  position_ = std::clamp(position_, 0, travel) + direction_ * stride;
  if (position_ >= travel) {
    position_ = travel;
    direction_ = -1;
  } else if (position_ <= 0) {
    position_ = 0;
    direction_ = 1;
  }
  update();
}

void BounceBar::paintEvent(QPaintEvent* event) {
  if (!busy_) {
    QProgressBar::paintEvent(event);
    return;
  }
  // The style's empty groove, then the block in the colour of its chunk.
  QStylePainter painter(this);
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  option.minimum = 0;
  option.maximum = 1;
  option.progress = 0;
  painter.drawControl(QStyle::CE_ProgressBarGroove, option);
  const QRect block = block_rect();
  painter.fillRect(block, palette().color(QPalette::Highlight));
}

}  // namespace salvik
