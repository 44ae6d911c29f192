// The window as built: its fields, widgets, texts, order and layout.
#include "ui/app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>
#include <algorithm>

#include "finders/kinds.h"
#include "tests/ui/ui_test_util.h"

namespace salvik::test {
namespace {

const QString NO_DRIVE_LINE = no_drive_line();

QGroupBox* frame_titled(App& app, const QString& title) {
  for (QGroupBox* box : app.findChildren<QGroupBox*>())
    if (box->title() == title) return box;
  return nullptr;
}

// The blocks of the window, top to bottom.
std::vector<QWidget*> blocks(App& app) {
  return {frame_titled(app, "1. Drive"),
          frame_titled(app, "2. Output folder"),
          frame_titled(app, "3. File types to search for"),
          app.start_btn->parentWidget(),
          app.progress,
          app.status_label,
          frame_titled(app, "Log")};
}

QRect in_window(App& app, QWidget* widget) {
  return QRect(widget->mapTo(&app, QPoint(0, 0)), widget->size());
}

}  // namespace

class AppTest : public QObject {
  Q_OBJECT

 private slots:
  void constructionLeavesTheWindowIdleWithItsDefaults() {
    auto dialogs = std::make_shared<FakeDialogs>();
    App app(services_with(dialogs));

    QCOMPARE(app.windowTitle(), QString("Salvik - Deleted File Recovery"));
    // 560 by 600, or taller when the grid of kinds needs it: never so low
    // that the blocks do not fit.
    QCOMPARE(app.width(), 560);
    QCOMPARE(app.height(), std::max(600, app.sizeHint().height()));
    QVERIFY(app.parentWidget() == nullptr);
    QVERIFY(app.isWindow());

    QVERIFY(app.start_btn->isEnabled());
    QCOMPARE(app.start_btn->text(), QString("Start recovery"));
    QVERIFY(!app.stop_btn->isEnabled());
    QCOMPARE(app.stop_btn->text(), QString("Stop"));
    // At rest: a finite range; an empty one would set the bar moving.
    QVERIFY(app.progress->maximum() > app.progress->minimum());
    QCOMPARE(app.progress->value(), app.progress->minimum());
    QCOMPARE(app.status_var(), QString("Ready."));

    QCOMPARE(app.out_var(),
             QDir::toNativeSeparators(QDir::homePath() + QDir::separator() +
                                      "Recup"));
    QCOMPARE(app.drive_combo->count(), 0);
    QCOMPARE(app.drive_var(), QString());
    QVERIFY(!app.drive_combo->isEditable());
    QCOMPARE(app.log_text->toPlainText(), NO_DRIVE_LINE + '\n');

    QVERIFY(!app.stop_event->is_set());
    QVERIFY(!app.log_queue->try_pop().has_value());
    QCOMPARE(app.worker_thread, std::thread::id());
    QVERIFY(dialogs->shown.empty());
  }

  void checkBoxesFollowTheTableAllCheckedShowingTheirLabels() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    QCOMPARE(app.check_vars.size(), SIGNATURES.size());
    for (size_t i = 0; i < SIGNATURES.size(); ++i) {
      const auto& [kind, box] = app.check_vars[i];
      const QString label = QString::fromUtf8(SIGNATURES[i].entry.label.data(),
                                              SIGNATURES[i].entry.label.size());
      QCOMPARE(kind, &KINDS[i]);
      QVERIFY(box->isChecked());
      // "&&" is how a label shows one "&"; a lone one would turn the next
      // letter into a shortcut and vanish from the screen.
      QCOMPARE(box->text().replace("&&", "&"), label);
      QVERIFY2(box->shortcut().isEmpty(), qPrintable(box->text()));
    }
  }

  void checkBoxesStandInTwoLeftAlignedColumnsInTableOrder() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QGroupBox* frame = frame_titled(app, "3. File types to search for");
    QVERIFY(frame != nullptr);

    const int left = frame->contentsRect().left();
    // Where a box stands in its frame, whether scrolled into view or not.
    auto x_of = [&](QCheckBox* box) { return box->mapTo(frame, QPoint()).x(); };
    int column_1_x = -1;
    for (size_t i = 0; i < app.check_vars.size(); ++i) {
      QCheckBox* box = app.check_vars[i].second;
      QVERIFY(frame->isAncestorOf(box));
      QCheckBox* row_first = app.check_vars[i - i % 2].second;
      QCOMPARE(box->y(), row_first->y());  // same grid row as its pair
      if (i >= 2) QVERIFY(box->y() > app.check_vars[i - 2].second->y());
      if (i % 2 == 0) {
        QCOMPARE(x_of(box), left + 10);
      } else {
        if (column_1_x < 0) column_1_x = x_of(box);
        QCOMPARE(x_of(box), column_1_x);
      }
    }
    // Column 1 begins 20 pixels (two paddings of 10) after the widest box
    // of column 0.
    int widest = 0;
    for (size_t i = 0; i < app.check_vars.size(); i += 2)
      widest = std::max(widest, app.check_vars[i].second->width());
    QCOMPARE(column_1_x, left + 10 + widest + 20);
    // The last two boxes share the last row.
    const size_t count = app.check_vars.size();
    if (count % 2 == 0)
      QCOMPARE(app.check_vars.back().second->y(),
               app.check_vars[count - 2].second->y());
  }

  // More kinds than the window shows rows for: the grid scrolls, the
  // window keeps a height a laptop screen holds, and the last box can be
  // brought into view.
  void gridOfManyKindsScrollsInAWindowThatFitsAScreen() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QGroupBox* frame = frame_titled(app, "3. File types to search for");
    auto* scroll = frame->findChild<QScrollArea*>();
    QVERIFY(scroll != nullptr);
    QVERIFY(app.height() <= 700);
    QCheckBox* last = app.check_vars.back().second;
    QVERIFY(scroll->widget()->height() > scroll->viewport()->height());
    scroll->ensureWidgetVisible(last);
    const QRect shown(QPoint(), scroll->viewport()->size());
    QVERIFY(shown.contains(last->mapTo(scroll->viewport(), QPoint())));
  }

  void blocksStackInOrderWithTheirPaddings() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    const std::vector<QWidget*> stack = blocks(app);
    for (QWidget* block : stack) QVERIFY(block != nullptr);

    // Paddings of 4 above and below each block, none around the status.
    const int gaps[] = {8, 8, 8, 8, 4, 4};
    QCOMPARE(in_window(app, stack.front()).top(), 4);
    for (size_t i = 0; i + 1 < stack.size(); ++i) {
      QRect upper = in_window(app, stack[i]);
      QRect lower = in_window(app, stack[i + 1]);
      QCOMPARE(lower.top() - (upper.bottom() + 1), gaps[i]);
    }
    QCOMPARE(in_window(app, stack.back()).bottom() + 1, app.height() - 4);

    for (QWidget* block : stack) {
      QRect r = in_window(app, block);
      const int pad = block == app.status_label ? 12 : 8;
      QCOMPARE(r.left(), pad);
      QCOMPARE(r.width(), app.width() - 2 * pad);
    }

    // Frame 1: the drop-down padded 8 on all sides, then "Refresh".
    QGroupBox* drive = frame_titled(app, "1. Drive");
    QCOMPARE(app.drive_combo->x(), drive->contentsRect().left() + 8);
    QPushButton* refresh = drive->findChild<QPushButton*>();
    QCOMPARE(refresh->text(), QString("Refresh"));
    QCOMPARE(refresh->x(), app.drive_combo->geometry().right() + 1 + 8 + 4);
    QCOMPARE(app.image_btn->text(), QString("Image file..."));
    QCOMPARE(app.image_btn->x(), refresh->geometry().right() + 1 + 4 + 4);
    QPushButton* browse =
        frame_titled(app, "2. Output folder")->findChild<QPushButton*>();
    QCOMPARE(browse->text(), QString("Browse..."));
    QCOMPARE(browse->x(), app.out_entry->geometry().right() + 1 + 8 + 4);
    QCOMPARE(app.stop_btn->x(), app.start_btn->geometry().right() + 1 + 8);
  }

  void logAreaIsReadOnlyWrappingWithAScrollBarWhenNeeded() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QVERIFY(app.log_text->isReadOnly());
    QCOMPARE(app.log_text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(app.log_text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(app.log_text->wordWrapMode(),
             QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Six lines at the start; the bar only once lines have scrolled out.
    const int line = app.log_text->fontMetrics().lineSpacing();
    QVERIFY(app.log_text->viewport()->height() >= 6 * line);
    QVERIFY(!app.log_text->verticalScrollBar()->isVisible());
    for (int i = 0; i < 40; ++i) app._log(QString("line %1").arg(i));
    QCoreApplication::processEvents();
    QVERIFY(app.log_text->verticalScrollBar()->isVisible());
  }

  // 150% scaling on a 900-pixel screen leaves about 560 logical pixels
  // below a title bar and above a task bar.
  void windowShrinksToALowScreenKeepingEveryBlockAndThreeLogLines() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QVERIFY2(app.minimumSizeHint().height() <= 520,
             qPrintable(QString::number(app.minimumSizeHint().height())));
    app.resize(app.width(), app.minimumSizeHint().height());
    QTRY_COMPARE(app.height(), app.minimumSizeHint().height());
    QCoreApplication::processEvents();

    const std::vector<QWidget*> stack = blocks(app);
    for (size_t i = 0; i + 1 < stack.size(); ++i)
      QVERIFY(in_window(app, stack[i]).bottom() <
              in_window(app, stack[i + 1]).top());
    QVERIFY(in_window(app, stack.back()).bottom() < app.height());
    QVERIFY(app.log_text->viewport()->height() >=
            3 * app.log_text->fontMetrics().lineSpacing());
    QVERIFY(app.check_vars.front().second->isVisible());
  }

  // Scrolled to its end at any height, the log shows its last line whole.
  void logKeepsItsLastLineWhole() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    for (int i = 0; i < 60; ++i)
      app._log(QString("[OK] valid/jpg/carved_jpg_%1.jpg  (1843 Ko, offset "
                       "%2)")
                   .arg(i, 4, 10, QChar('0'))
                   .arg(i * 1048576));
    const int base = app.height();
    for (int extra = 0; extra < 24; extra += 3) {
      app.resize(app.width(), base + extra);
      QTRY_COMPARE(app.height(), base + extra);
      QCoreApplication::processEvents();
      app._log("last line");
      QCoreApplication::processEvents();
      QPlainTextEdit* log = app.log_text;
      const QTextBlock last = log->document()->lastBlock().previous();
      QCOMPARE(last.text(), QString("last line"));
      const QRect shown = log->cursorRect(QTextCursor(last));
      QVERIFY2(shown.bottom() <= log->viewport()->height(),
               qPrintable(QString("%1 > %2 at +%3")
                              .arg(shown.bottom())
                              .arg(log->viewport()->height())
                              .arg(extra)));
    }
  }

  void buttonsLeaveRoomAroundTheirText() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    for (QPushButton* button : app.findChildren<QPushButton*>()) {
      const QFontMetrics& fm = button->fontMetrics();
      const int room = button->width() - fm.horizontalAdvance(button->text());
      QVERIFY2(room >= 4 * fm.averageCharWidth(), qPrintable(button->text()));
    }
  }

  void onlyTheLogFrameGrowsWhenTheWindowIsEnlarged() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    const std::vector<QWidget*> stack = blocks(app);
    std::vector<QRect> before;
    for (QWidget* block : stack) before.push_back(in_window(app, block));

    const QSize grown = app.size() + QSize(240, 300);
    app.resize(grown);
    QTRY_COMPARE(app.size(), grown);
    QCoreApplication::processEvents();

    for (size_t i = 0; i < stack.size(); ++i) {
      QRect after = in_window(app, stack[i]);
      const bool is_log = i + 1 == stack.size();
      QCOMPARE(after.height(), before[i].height() + (is_log ? 300 : 0));
      QCOMPARE(after.top(), before[i].top());
      QCOMPARE(after.width(), before[i].width() + 240);
    }
  }

  void refreshReplacesTheListAndChoosesItsFirstEntry() {
    auto drives = std::make_shared<std::vector<DriveEntry>>();
    AppServices services = services_with(std::make_shared<FakeDialogs>());
    services.list_drives = [drives] { return *drives; };
    App app(std::move(services));
    QCOMPARE(log_lines(app.log_text->toPlainText()),
             QStringList{NO_DRIVE_LINE});

    *drives = {{"E:  (removable)", "E:"},
               {"/dev/sdc  (USB, 1.8 TiB, WD My Passport 25E2)", "/dev/sdc"}};
    app._refresh_drives();
    QCOMPARE(app.drive_combo->count(), 2);
    QCOMPARE(app.drive_var(), QString("E:  (removable)"));
    QCOMPARE(app.drive_source(), QString("E:"));
    app.drive_combo->setCurrentIndex(1);
    QCOMPARE(app.drive_var(),
             QString("/dev/sdc  (USB, 1.8 TiB, WD My Passport 25E2)"));
    QCOMPARE(app.drive_source(), QString("/dev/sdc"));

    app._refresh_drives();  // a choice made before is dropped
    QCOMPARE(app.drive_var(), QString("E:  (removable)"));

    drives->clear();
    app._refresh_drives();
    app._refresh_drives();
    QCOMPARE(app.drive_combo->count(), 0);
    QCOMPARE(app.drive_var(), QString());
    QCOMPARE(app.drive_source(), QString());
    QCOMPARE(log_lines(app.log_text->toPlainText()),
             QStringList({NO_DRIVE_LINE, NO_DRIVE_LINE, NO_DRIVE_LINE}));
  }

  void imageFileJoinsTheDriveListAsItsChoice() {
    auto dialogs = std::make_shared<FakeDialogs>();
    AppServices services = services_with(dialogs);
    services.list_drives = [] {
      return std::vector<DriveEntry>{{"E:  (removable)", "E:"}};
    };
    App app(std::move(services));

    QTest::mouseClick(app.image_btn, Qt::LeftButton);  // cancelled
    QCOMPARE(dialogs->image_choosers, 1);
    QCOMPARE(app.drive_combo->count(), 1);
    QCOMPARE(app.drive_source(), QString("E:"));

    // A path with spaces reaches the engine whole.
    const QString image = QDir::homePath() + "/card dumps/sd card 2.img";
    dialogs->chosen_image = image;
    QTest::mouseClick(app.image_btn, Qt::LeftButton);
    QCOMPARE(app.drive_combo->count(), 2);
    QCOMPARE(app.drive_combo->currentIndex(), 1);
    QCOMPARE(app.drive_var(),
             QDir::toNativeSeparators(image) + "  (image file)");
    QCOMPARE(app.drive_source(), image);
    QVERIFY(dialogs->shown.empty());
  }

  void refreshButtonRefreshes() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    QPushButton* refresh =
        frame_titled(app, "1. Drive")->findChild<QPushButton*>();
    QTest::mouseClick(refresh, Qt::LeftButton);
    QCOMPARE(log_lines(app.log_text->toPlainText()),
             QStringList({NO_DRIVE_LINE, NO_DRIVE_LINE}));
  }

  void chooseOutTakesThePickedFolderAndIgnoresACancel() {
    auto dialogs = std::make_shared<FakeDialogs>();
    App app(services_with(dialogs));
    const QString initial = app.out_var();

    dialogs->chosen_folder = "";
    app._choose_out();
    QCOMPARE(app.out_var(), initial);

    // Qt's choosers answer with forward slashes on every system; the entry
    // shows the system's own.
    const QString chosen = QDir::homePath() + "/backup/recovered files";
    dialogs->chosen_folder = chosen;
    QPushButton* browse =
        frame_titled(app, "2. Output folder")->findChild<QPushButton*>();
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(dialogs->folder_choosers, 2);
    QCOMPARE(dialogs->chooser_opened_at, chooser_start_folder(initial));
    QCOMPARE(app.out_var(), QDir::toNativeSeparators(chosen));

    // The entry takes typed text too.
    app.out_entry->clear();
    QTest::keyClicks(app.out_entry, "/tmp/typed");
    QCOMPARE(app.out_var(), QString("/tmp/typed"));
    QVERIFY(dialogs->shown.empty());
  }

  // The chooser opens where the entry points, as far as that exists.
  void choosersOpenAtTheEntrysFolder() {
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString base = scratch.path();
    QVERIFY(QDir(base).mkpath("card/DCIM"));
    QFile image(base + "/card/dump.img");
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.close();
    const std::pair<QString, QString> cases[] = {
        {base + "/card/DCIM", base + "/card/DCIM"},
        {base + "/card/DCIM/", base + "/card/DCIM"},
        {base + "/card/dump.img", base + "/card"},
        {base + "/card/not/yet/made", base + "/card"},
        {"  " + base + "/card  ", base + "/card"},
        {"", QDir::homePath()},
        {"Recup", QDir::homePath()},
    };
    for (const auto& [entry, expected] : cases)
      QCOMPARE(chooser_start_folder(entry), QDir::toNativeSeparators(expected));
  }

  void logAppendsEachTextWithALineBreakKeepingItsOwn() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app._log("one");
    app._log("\nDone. 0 file(s) extracted to /tmp/x\n   -> Valid: 0");
    QCOMPARE(app.log_text->toPlainText(),
             NO_DRIVE_LINE +
                 "\none\n\nDone. 0 file(s) extracted to /tmp/x\n"
                 "   -> Valid: 0\n");
  }

  void logShowsItsEndAfterEachLine() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    for (int i = 0; i < 200; ++i) app._log(QString("line %1").arg(i));
    QCoreApplication::processEvents();
    QScrollBar* bar = app.log_text->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
  }
};

}  // namespace salvik::test

QTEST_MAIN(salvik::test::AppTest)
#include "app_test.moc"
