// The busy progress bar: a block that moves to and fro, never a full bar.
#include "ui/bounce_bar.h"

#include <QImage>
#include <QtTest>

namespace salvik::test {

class BounceBarTest : public QObject {
  Q_OBJECT

 private slots:
  void atRestItIsAnEmptyBarWithARange() {
    BounceBar bar;
    QVERIFY(!bar.busy());
    QVERIFY(bar.maximum() > bar.minimum());
    QCOMPARE(bar.value(), bar.minimum());
    QVERIFY(bar.block_rect().isEmpty());
  }

  // Across many steps the block stays inside the groove, reaches both
  // ends and turns at each.
  void busyTheBlockTravelsToEitherEndAndBack() {
    BounceBar bar;
    bar.resize(400, 20);
    bar.set_busy(true);
    QCOMPARE(bar.minimum(), 0);
    QCOMPARE(bar.maximum(), 0);  // busy, as any QProgressBar reads it
    const QRect first = bar.block_rect();
    QVERIFY(!first.isEmpty());
    QVERIFY(first.width() < bar.width() / 2);

    int leftmost = first.left(), rightmost = first.right(), turns = 0;
    int previous = first.left(), direction = 0;
    for (int i = 0; i < 2000; ++i) {
      bar.step();
      const QRect block = bar.block_rect();
      QCOMPARE(block.width(), first.width());
      QVERIFY(bar.rect().contains(block));
      const int moved = block.left() - previous;
      QVERIFY(moved != 0);
      if (direction != 0 && (moved > 0) != (direction > 0)) ++turns;
      direction = moved;
      previous = block.left();
      leftmost = std::min(leftmost, block.left());
      rightmost = std::max(rightmost, block.right());
    }
    QVERIFY(turns >= 2);
    QVERIFY(leftmost - first.left() == 0);
    QVERIFY(rightmost >= bar.width() - 8);  // the groove's frame aside

    bar.set_busy(false);
    QVERIFY(bar.maximum() > bar.minimum());
    QVERIFY(bar.block_rect().isEmpty());
  }

  void theTimerMovesTheBlock() {
    BounceBar bar;
    bar.resize(400, 20);
    bar.set_busy(true);
    const int start = bar.block_rect().left();
    QTRY_VERIFY(bar.block_rect().left() > start + 5);
  }

  // Drawn busy, most of the groove keeps its empty colour: a bar filled
  // from end to end reads as finished.
  void busyItPaintsOnlyTheBlock() {
    BounceBar bar;
    bar.resize(400, 20);
    bar.set_busy(true);
    const QImage image = bar.grab().toImage();
    const QColor highlight = bar.palette().color(QPalette::Highlight);
    const int y = bar.height() / 2;
    int lit = 0;
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == highlight) ++lit;
    QVERIFY(lit > 0);
    QVERIFY2(lit <= bar.block_rect().width(), qPrintable(QString::number(lit)));
  }
};

}  // namespace salvik::test

QTEST_MAIN(salvik::test::BounceBarTest)
#include "bounce_bar_test.moc"
