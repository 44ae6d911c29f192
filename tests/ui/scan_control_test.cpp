// Starting, following and stopping a scan from the window.
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "engine/piece_writer.h"
#include "finders/kinds.h"
#include "tests/ui/ui_test_util.h"
#include "ui/app.h"

namespace salvik::test {
namespace {

// An upper bound, not a delay: the waiting macros return as soon as their condition holds, so only
// a hanging run costs the full 30 seconds.
constexpr int SCAN_WAIT_MS = 30000;

// Names the source "E:", not the label "E:  (removable)" that the drop-down shows.
const QString CONFIRM_TEXT =
    "Start scanning E:?\nThis may take a while depending on the drive size.";

void set_all_checked(App& app, bool checked) {
  for (auto& [kind, box] : app.check_vars) box->setChecked(checked);
}

// Null when no box has the key. Callers click the result directly, so they must pass keys that are
// in the table.
QCheckBox* box_of(App& app, const std::string& key) {
  for (auto& [kind, box] : app.check_vars)
    if (kind->key() == key) return box;
  return nullptr;
}

// The text is expected in the log exactly as given here, so a mark such as "[OK]" has to be part
// of it.
EngineEvent log_event(std::string text) {
  return EngineEvent::log(LogEvent::line(LogLevel::info, std::move(text)));
}

// A report of `mb` MiB read at `speed` MiB/s, with `found` files.
EngineEvent running(double mb, uint64_t found, double speed) {
  // The report carries no speed, only bytes and seconds, so the seconds are chosen to yield it.
  // For 2.5 MiB at 12.34 MiB/s that is 2621440 bytes in about 0.203 s. A speed of 0 gives 0
  // seconds, which the window must show as 0.0 instead of dividing by it.
  Progress p;
  p.bytes_read = static_cast<uint64_t>(mb * MiB);
  p.found = found;
  p.seconds = speed > 0 ? mb / speed : 0;
  return EngineEvent::progress(p);
}

// The outcome is the one thing set; the other fields of the result keep their defaults.
EngineEvent finished(RunOutcome outcome = RunOutcome::finished) {
  RunResult result;
  result.outcome = outcome;
  return EngineEvent::finished(result);
}

// Buttons and bar must agree. A window updated only in part is neither idle() nor scanning(), so a
// test waiting for either would notice it.
bool idle(const App& app) {
  return app.start_btn->isEnabled() && !app.stop_btn->isEnabled() &&
         app.progress->maximum() > app.progress->minimum();
}

// A range of 0 to 0 is how a QProgressBar is told that it is busy.
bool scanning(const App& app) {
  return !app.start_btn->isEnabled() && app.stop_btn->isEnabled() &&
         app.progress->minimum() == 0 && app.progress->maximum() == 0;
}

// What a factory was asked to build, and from which thread its job ran.
struct Recorded {
  // Counts calls of the factory, not of the job, so a refused start must leave it at 0.
  int runs_built = 0;
  ScanRequest request;
  // Written on the worker and read by the test only after the window has handled the end of the
  // run, so the two do not overlap.
  std::thread::id job_thread;
};

// A run that only answers that it finished.
ScanFactory recording_factory(std::shared_ptr<Recorded> recorded) {
  // Two steps: the outer function notes the request when the run is built, the inner one is the
  // job itself. Both hold the record by shared pointer, so it lives as long as either needs it.
  return [recorded](ScanRequest request) -> ScanJob {
    ++recorded->runs_built;
    recorded->request = request;
    return [recorded] {
      recorded->job_thread = std::this_thread::get_id();
      // A default result counts as finished: the test that follows such a run to its end expects
      // "Done.".
      return RunResult{};
    };
  };
}

QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // An empty array stands for a failed save, for instance when the format has no plugin; the
  // caller checks for it before planting the bytes.
  if (!image.save(&buffer, format)) return {};
  return bytes;
}

QImage test_picture() {
  QImage image(96, 64, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 96, 64);
  gradient.setColorAt(0, Qt::darkBlue);
  gradient.setColorAt(1, Qt::yellow);
  // A QImage made from a size alone has uninitialised pixels. Filling the whole rectangle first
  // makes the picture, and so the encoded bytes, the same on each run.
  painter.fillRect(image.rect(), gradient);
  painter.setPen(Qt::white);
  painter.drawEllipse(20, 10, 50, 40);
  return image;
}

int occurrences(const QByteArray& haystack, std::string_view needle) {
  // Built from pointer and length, because a file header may contain zero bytes that would end a C
  // string early.
  const QByteArray n(needle.data(), static_cast<qsizetype>(needle.size()));
  int count = 0;
  // The search resumes one byte after each hit, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  for (qsizetype at = haystack.indexOf(n); at >= 0;
       at = haystack.indexOf(n, at + 1))
    ++count;
  return count;
}

}  // namespace

// Some slots push events into the queue and call _poll_queue() themselves, which tests the
// handling without a thread. Others start a real worker and wait in the event loop, where the
// window's timer does the polling. Checks placed straight after _start() or _stop() run before any
// event is handled, so they see the window as that call left it.
class ScanControlTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows follow the order of the checks: drive, folder, file types, output on the source,
  // access to the source. Moving a check in the window means moving what these rows expect.
  void startShowsOnlyTheFirstFailedCheck_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("any_checked");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // Every later check would fail too: only the first one is shown.
    QTest::newRow("no drive") << ""
                              << "" << false << "Missing drive"
                              << "Select a USB drive.";
    QTest::newRow("folder of spaces only") << "E:  (removable)"
                                           << "   " << false << "Missing folder"
                                           << "Choose an output folder.";
    QTest::newRow("no type checked")
        << "E:  (removable)"
        << "/tmp/out" << false << "No type selected"
        << "Check at least one file type.";
    QTest::newRow("output on the scanned drive")
        << "E:  (removable)"
        << "  /media/e/out " << true << "Output on scanned drive"
        << "Choose an output folder on another drive: writing to the drive "
           "being scanned would overwrite the files you want to recover.";
    QTest::newRow("a device this user may not read")
        << "/dev/sdb  (removable, 29.8 GiB, SanDisk Ultra)"
        << "/tmp/out" << true << "No access to drive"
        << "You may not read /dev/sdb (Permission denied).";
  }

  void startShowsOnlyTheFirstFailedCheck() {
    QFETCH(QString, entry);
    QFETCH(QString, folder);
    QFETCH(bool, any_checked);
    QFETCH(QString, title);
    QFETCH(QString, text);

    auto dialogs = std::make_shared<FakeDialogs>();
    auto recorded = std::make_shared<Recorded>();
    // Filled through a reference held by the window's services. It is declared before the window
    // and therefore outlives it.
    std::vector<std::pair<std::string, std::string>> source_checks;
    AppServices services = services_with(dialogs);
    services.make_scan = recording_factory(recorded);
    // Only "E:" counts as holding the output folder, so the /dev/sdb row gets past this check and
    // reaches the one for access.
    services.output_on_source_device = [&](const std::string& source,
                                           const std::string& out) {
      source_checks.emplace_back(source, out);
      return source == "E:";
    };
    // The answer for /dev/sdb must appear in the warning word for word; the window adds nothing to
    // it.
    services.source_access_help = [](const std::string& source) {
      return source == "/dev/sdb"
                 ? std::string("You may not read /dev/sdb (Permission denied).")
                 : std::string();
    };
    App app(std::move(services));
    // The source is the entry's data, not a word of its label.
    if (!entry.isEmpty()) choose_entry(app, entry, entry.section("  ", 0, 0));
    app.out_entry->setText(folder);
    set_all_checked(app, any_checked);
    app.stop_event->set();  // as a stopped run leaves it
    const QString log_before = app.log_text->toPlainText();

    QTest::mouseClick(app.start_btn, Qt::LeftButton);

    // Exactly one message: neither a second warning nor the question to confirm may follow a
    // failed check.
    QCOMPARE(dialogs->shown.size(), size_t{1});
    QCOMPARE(dialogs->shown[0].kind, QString("warning"));
    QCOMPARE(dialogs->shown[0].title, title);
    QCOMPARE(dialogs->shown[0].text, text);
    QVERIFY(idle(app));
    QCOMPARE(app.status_var(), QString("Ready."));
    // A refused start must not clear the flag; that belongs to a run that really begins.
    QVERIFY(app.stop_event->is_set());
    QCOMPARE(app.worker_thread, std::thread::id());
    QCOMPARE(recorded->runs_built, 0);
    QCOMPARE(app.log_text->toPlainText(), log_before);
    if (title == "Output on scanned drive") {
      // The drive text and the trimmed folder are what is compared.
      QCOMPARE(source_checks.size(), size_t{1});
      QCOMPARE(source_checks[0].first, std::string("E:"));
      QCOMPARE(source_checks[0].second, std::string("/media/e/out"));
    }
  }

  void noToConfirmChangesNothing() {
    auto dialogs = std::make_shared<FakeDialogs>();
    dialogs->answer_yes = false;
    auto recorded = std::make_shared<Recorded>();
    AppServices services = services_with(dialogs);
    services.make_scan = recording_factory(recorded);
    App app(std::move(services));
    choose_entry(app, "E:  (removable)", "E:");
    app.out_entry->setText("/tmp/out");
    app.stop_event->set();

    app._start();

    // The question comes only after the checks have passed, so it is the single message here.
    QCOMPARE(dialogs->shown.size(), size_t{1});
    QCOMPARE(dialogs->shown[0].kind, QString("question"));
    QCOMPARE(dialogs->shown[0].title, QString("Confirm"));
    QCOMPARE(dialogs->shown[0].text, CONFIRM_TEXT);
    QVERIFY(idle(app));
    QCOMPARE(app.status_var(), QString("Ready."));
    // The flag is cleared after a yes, not before the question, so a no leaves it as it was.
    QVERIFY(app.stop_event->is_set());
    QCOMPARE(app.worker_thread, std::thread::id());
    QCOMPARE(recorded->runs_built, 0);
  }

  void startHandsTheTrimmedInputsToARunOnItsOwnThread() {
    auto dialogs = std::make_shared<FakeDialogs>();
    auto recorded = std::make_shared<Recorded>();
    AppServices services = services_with(dialogs);
    services.make_scan = recording_factory(recorded);
    App app(std::move(services));
    choose_entry(app, "E:  (removable)", "E:");
    // Outer spaces and the tab must go while the space inside the name stays, giving "/tmp/salvik
    // out".
    app.out_entry->setText("  /tmp/salvik out \t");
    set_all_checked(app, false);
    // click() toggles, so the boxes are unchecked first. They are clicked out of table order on
    // purpose for the comparison of kinds below.
    for (const char* key : {"bat", "jpg", "zip"}) box_of(app, key)->click();
    app.stop_event->set();

    app._start();

    QCOMPARE(dialogs->shown.size(), size_t{1});
    QCOMPARE(dialogs->shown[0].text, CONFIRM_TEXT);
    QVERIFY(!app.stop_event->is_set());
    // Holds even if the worker has already finished: its last event waits in the queue, and no
    // poll can run before the test returns to the event loop.
    QVERIFY(scanning(app));
    QCOMPARE(app.status_var(), QString("Scanning..."));
    QVERIFY(app.worker_thread != std::thread::id());
    // Read without waiting, so the factory has to be called before _start() returns.
    QCOMPARE(recorded->runs_built, 1);
    QCOMPARE(recorded->request.device_path, std::string("E:"));
    QCOMPARE(recorded->request.out_dir, std::string("/tmp/salvik out"));
    // The kinds arrive in table order, jpg, zip, bat, although bat was clicked first.
    QCOMPARE(recorded->request.kinds,
             (std::vector<const Kind*>{find_kind("jpg"), find_kind("zip"),
                                       find_kind("bat")}));
    // The very same object, not a copy; otherwise a stop asked for in the window would never reach
    // the run.
    QCOMPARE(recorded->request.stop_event, app.stop_event);

    QTRY_COMPARE_WITH_TIMEOUT(app.status_var(), QString("Done."), SCAN_WAIT_MS);
    QVERIFY(idle(app));
    // The window keeps the worker's id after the run has ended, which lets it be compared with the
    // thread the job saw.
    QCOMPARE(recorded->job_thread, app.worker_thread);
    QVERIFY(recorded->job_thread != std::this_thread::get_id());
  }

  void progressReportsSetTheStatusLine_data() {
    QTest::addColumn<double>("mb_scanned");
    QTest::addColumn<quint64>("found");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("status");
    // 2.5 lies midway between 2 and 3 and goes to the even 2; 12.34 is no tie and simply rounds to
    // 12.3.
    QTest::newRow("halves go to the even neighbour")
        << 2.5 << quint64{7} << 12.34
        << "Scanned: 2 MB  |  Files found: 7  |  Speed: 12.3 MB/s";
    QTest::newRow("0.5 shows 0") << 0.5 << quint64{0} << 0.0
                                 << "Scanned: 0 MB  |  Files found: 0  |  "
                                    "Speed: 0.0 MB/s";
    // Both numbers are ties: 1.5 goes up to the even 2, 0.25 down to 0.2, whose last digit is
    // even.
    QTest::newRow("1.5 shows 2") << 1.5 << quint64{1} << 0.25
                                 << "Scanned: 2 MB  |  Files found: 1  |  "
                                    "Speed: 0.2 MB/s";
    // Ties again, both upwards this time: 9.5 to 10 and 0.75 to 0.8.
    QTest::newRow("9.5 shows 10") << 9.5 << quint64{12345} << 0.75
                                  << "Scanned: 10 MB  |  Files found: 12345  "
                                     "|  Speed: 0.8 MB/s";
    // 0.35 and 0.45 lie just below and just above their halves in binary.
    QTest::newRow("exact binary value decides")
        << 3.4999999 << quint64{2} << 0.35
        << "Scanned: 3 MB  |  Files found: 2  |  Speed: 0.3 MB/s";
    // 1023.5 is an exact tie and goes to the even 1024, while 0.45 is stored slightly above its
    // half and becomes 0.5.
    QTest::newRow("exact binary value decides, upwards")
        << 1023.5 << quint64{2} << 0.45
        << "Scanned: 1024 MB  |  Files found: 2  |  Speed: 0.5 MB/s";
  }

  void progressReportsSetTheStatusLine() {
    QFETCH(double, mb_scanned);
    QFETCH(quint64, found);
    QFETCH(double, speed);
    QFETCH(QString, status);
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.log_queue->push(running(mb_scanned, found, speed));
    // Called directly, so the test does not depend on when the timer fires.
    app._poll_queue();
    QCOMPARE(app.status_var(), status);
  }

  void aPollHandlesEveryWaitingEventInOrder() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.log_text->clear();
    app.log_queue->push(log_event("[OK] valid/jpg/carved_jpg_0001.jpg"));
    app.log_queue->push(running(0.5, 1, 3.0));
    app.log_queue->push(running(1.5, 2, 4.0));
    app._poll_queue();
    // Both reports are taken in the same poll and the later one stays on show: 1.5 MiB rounds to
    // 2, with 2 files at 4.0.
    QCOMPARE(app.status_var(),
             QString("Scanned: 2 MB  |  Files found: 2  |  Speed: 4.0 MB/s"));
    // The poll must empty the queue, not stop at the first report.
    QVERIFY(!app.log_queue->try_pop().has_value());

    app.log_queue->push(log_event("\nDone. 2 file(s) extracted to /o"));
    // The end comes after the last log line, as in a real run, and one poll has to handle both:
    // the summary must be in the log by the time the window is idle.
    app.log_queue->push(finished());
    app._poll_queue();
    QCOMPARE(app.log_text->toPlainText(),
             QString("[OK] valid/jpg/carved_jpg_0001.jpg\n\n"
                     "Done. 2 file(s) extracted to /o\n"));
    QCOMPARE(app.status_var(), QString("Done."));
    QVERIFY(idle(app));
  }

  // A drive full of small files: one poll finds thousands of lines, some
  // empty or of several lines, between running reports, and the log gets
  // each text on lines of its own, in order, and shows its end.
  void aPollOfAFloodOfLinesLogsEveryTextInOrder() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    app.log_text->clear();
    QString expected;
    for (int i = 0; i < 5000; ++i) {
      std::string text = "[OK] valid/jpg/carved_jpg_" + std::to_string(i);
      // An empty text still has to produce a line of its own, as at i = 97.
      if (i % 97 == 0) text = "";
      // Tested after the empty case, so it wins where both match, as at i = 0.
      if (i % 101 == 0) text = "\nDone. 3 file(s)\n   -> Valid: 3";
      app.log_queue->push(log_event(text));
      expected += QString::fromStdString(text) + '\n';
      // Reports stand at i = 999, 1999 and so on up to 4999, so the last one reads 4999 MB and
      // 5000 files.
      if (i % 1000 == 999) app.log_queue->push(running(i, i + 1, 9.0));
    }
    // A single call has to take all 5000 texts and the five reports; the checks below leave no
    // time for a second poll.
    app._poll_queue();
    QCOMPARE(app.log_text->toPlainText(), expected);
    QCOMPARE(app.status_var(),
             QString("Scanned: 4999 MB  |  Files found: 5000  |  Speed: 9.0 "
                     "MB/s"));
    QCoreApplication::processEvents();
    QScrollBar* bar = app.log_text->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
  }

  void theTimerDrainsTheQueueWithoutBeingAsked() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.log_queue->push(log_event("first"));
    // The wait runs the event loop, so only the window's own timer can have moved the text into
    // the log.
    QTRY_VERIFY(app.log_text->toPlainText().endsWith("first\n"));
    app.log_queue->push(log_event("second"));  // the timer re-armed
    QTRY_VERIFY(app.log_text->toPlainText().endsWith("first\nsecond\n"));
  }

  void wholeScanOfAnImageFileLogsEachFileAndTheSummary() {
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QByteArray png = encoded(test_picture(), "PNG");
    const QByteArray jpg = encoded(test_picture(), "JPG");
    QVERIFY(!png.isEmpty() && !jpg.isEmpty());
    // Nothing but the two planted files may match a header.
    for (const SignatureRow& row : SIGNATURES) {
      // One match for each planted kind and none for the others. A chance match inside the
      // compressed data could be carved as a further file and upset the exact log expected below.
      const int expected = row.key == "png" || row.key == "jpg" ? 1 : 0;
      QCOMPARE(occurrences(png + jpg, row.entry.header), expected);
    }

    // 2 MiB: both files leave the buffer after the first round, so each is
    // met once; the image ends on a round boundary.
    constexpr qsizetype PNG_AT = 4096, JPG_AT = 65536, SIZE = 2 * 1048576;
    QByteArray image(SIZE, '\0');
    // Replaces as many bytes as it inserts, so the image keeps its size and the offsets hold. The
    // PNG must stay below 65536 - 4096 = 61440 bytes, or the JPEG would overwrite its tail.
    image.replace(PNG_AT, png.size(), png);
    image.replace(JPG_AT, jpg.size(), jpg);
    const QString image_path = scratch.filePath("card.img");
    {
      // The inner scope closes the file, which writes out any buffered bytes before the scan opens
      // it.
      QFile file(image_path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write(image), SIZE);
    }
    const QString out = scratch.filePath("recovered");

    auto dialogs = std::make_shared<FakeDialogs>();
    App app(services_with(dialogs));
    dialogs->chosen_image = image_path;
    QTest::mouseClick(app.image_btn, Qt::LeftButton);
    app.out_entry->setText(out);

    app._start();
    QVERIFY(scanning(app));
    QCOMPARE(app.status_var(), QString("Scanning..."));
    // Idle is reached when the end of the run is handled, so the log and the files on disk are
    // complete from here on.
    QTRY_VERIFY_WITH_TIMEOUT(idle(app), SCAN_WAIT_MS);

    QCOMPARE(app.status_var(), QString("Done."));
    QCOMPARE(dialogs->shown.size(), size_t{1});
    // The image is named with the system's separators, though the run is
    // given its path as the chooser answered it.
    QCOMPARE(dialogs->shown[0].text,
             "Start scanning " + QDir::toNativeSeparators(image_path) +
                 "?\nThis may take a while depending on the drive size.");
    // Path and size are filled in by one call, so a percent sign in either is not taken for a
    // placeholder; the offset then fills the remaining %3.
    auto line = [](const char* path, qsizetype size, qsizetype offset) {
      return QString("[OK] %1  (%2 Ko, offset %3)")
          .arg(path, QString::fromStdString(
                         format_size_ko(static_cast<uint64_t>(size))))
          .arg(offset);
    };
    // Rows in table order: the jpg row before the png row.
    QCOMPARE(
        log_lines(app.log_text->toPlainText()),
        QStringList({no_drive_line(),
                     line("valid/jpg/carved_jpg_0001.jpg", jpg.size(), JPG_AT),
                     line("valid/png/carved_png_0001.png", png.size(), PNG_AT),
                     "", "Done. 2 file(s) extracted to " + out,
                     "   -> Valid: 2  |  Corrupted: 0  |  "
                     "Unverifiable: 0"}));
    QFile carved_jpg(out + "/valid/jpg/carved_jpg_0001.jpg");
    QFile carved_png(out + "/valid/png/carved_png_0001.png");
    QVERIFY(carved_jpg.open(QIODevice::ReadOnly));
    QVERIFY(carved_png.open(QIODevice::ReadOnly));
    // Byte for byte: the carver has to find each file's true end, although zeros follow it in the
    // image.
    QCOMPARE(carved_jpg.readAll(), jpg);
    QCOMPARE(carved_png.readAll(), png);
  }

  void aDriveThatCannotBeOpenedShowsTheEngineErrorAndSaysSo() {
    QTemporaryDir scratch;
    App app(services_with(std::make_shared<FakeDialogs>()));
    const QString missing = scratch.filePath("no-such-card.img");
    choose_entry(app, missing + "  (image file)", missing);
    app.out_entry->setText(scratch.filePath("out"));

    app._start();
    QTRY_VERIFY_WITH_TIMEOUT(idle(app), SCAN_WAIT_MS);

    const QStringList lines = log_lines(app.log_text->toPlainText());
    // The no-drive line and the error, with no summary after a source that never opened.
    QCOMPARE(lines.size(), 2);
    // Only the beginning is compared, because the reason after the colon comes from the system and
    // varies.
    QVERIFY2(lines[1].startsWith("[ERROR] Unable to open " + missing + ": "),
             qPrintable(lines[1]));
    QCOMPARE(app.status_var(), QString("Could not open the drive."));
  }

  void stopAsksTheRunToStopAndTheWindowWaitsForItsEnd() {
    QTemporaryDir scratch;
    // Counts the runs built, so that one factory can serve two different sources in turn.
    auto runs = std::make_shared<std::atomic<int>>(0);
    AppServices services = services_with(std::make_shared<FakeDialogs>());
    // The first run reads endless zeros; the second an empty source.
    services.make_scan = [runs](ScanRequest request) {
      DeviceOpener opener = open_endless_zeros;
      // The old value is tested: the first run sees 0 and keeps the endless zeros, the second sees
      // 1 and gets the empty source.
      if ((*runs)++ > 0) {
        opener = [](const std::string&) -> OpenResult {
          struct Empty final : RawDevice {
            // A default result carries no data, which the engine takes as the end of the source,
            // so this run finishes by itself.
            ReadResult read(uint8_t*, size_t) override { return {}; }
            void skip(uint64_t) override {}
            void close() override {}
          };
          return {std::make_unique<Empty>(), {}};
        };
      }
      return engine_job(std::move(request), opener);
    };
    App app(std::move(services));
    const QString out = scratch.filePath("out");
    choose_entry(app, "/dev/zero-card  (image file)", "/dev/zero-card");
    app.out_entry->setText(out);

    app._start();
    // A first report proves that the run is reading. The source never ends, so from here only the
    // stop can finish it.
    QTRY_VERIFY_WITH_TIMEOUT(app.status_var().startsWith("Scanned: "),
                             SCAN_WAIT_MS);
    app._stop();
    // The button stays enabled until the run ends, so a second request is possible; it logs again
    // and changes nothing else.
    app._stop();

    QVERIFY(app.stop_event->is_set());
    QVERIFY(app.log_text->toPlainText().endsWith(
        "Stop requested...\nStop requested...\n"));
    // Still scanning until the run's end has been handled.
    QVERIFY(scanning(app));
    QVERIFY(app.status_var().startsWith("Scanned: "));

    QTRY_VERIFY_WITH_TIMEOUT(idle(app), SCAN_WAIT_MS);
    QCOMPARE(app.status_var(), QString("Stopped."));
    const QString log = app.log_text->toPlainText();
    const qsizetype stop_at = log.indexOf("Stop requested...");
    const qsizetype summary_at =
        log.indexOf("\nDone. 0 file(s) extracted to " + out + "\n");
    QVERIFY(stop_at >= 0);
    // The summary must come after the request, which shows that the run wound up in order instead
    // of being cut off.
    QVERIFY2(summary_at > stop_at, qPrintable(log));

    // A second run starts with the flag clear and reads its source to the
    // end.
    app._start();
    QVERIFY(!app.stop_event->is_set());
    QTRY_VERIFY_WITH_TIMEOUT(idle(app), SCAN_WAIT_MS);
    // Two identical summaries, one for each run; the log is not cleared between them.
    QCOMPARE(log_lines(app.log_text->toPlainText())
                 .count("Done. 0 file(s) extracted to " + out),
             2);
    QCOMPARE(app.status_var(), QString("Done."));
  }

  void stopButtonSetsTheFlagAndLogs() {
    App app(services_with(std::make_shared<FakeDialogs>()));
    app.stop_btn->setEnabled(true);  // as while a scan runs
    // A disabled button ignores clicks, hence the line above. No run is needed: the handler sets
    // the flag and logs by itself.
    QTest::mouseClick(app.stop_btn, Qt::LeftButton);
    QVERIFY(app.stop_event->is_set());
    QCOMPARE(log_lines(app.log_text->toPlainText()).last(),
             QString("Stop requested..."));
  }

  void aScanOutlivesItsWindowWithoutHarm() {
    QTemporaryDir scratch;
    AppServices services = services_with(std::make_shared<FakeDialogs>());
    services.make_scan = [](ScanRequest request) {
      return engine_job(std::move(request), open_endless_zeros);
    };
    // Declared outside the block so that they outlast the window. They are copied from it while it
    // is still alive.
    std::shared_ptr<StopEvent> stop;
    std::shared_ptr<EngineEventQueue> queue;
    {
      App app(std::move(services));
      choose_entry(app, "/dev/zero-card  (image file)", "/dev/zero-card");
      app.out_entry->setText(scratch.filePath("out"));
      app._start();
      QTRY_VERIFY_WITH_TIMEOUT(app.status_var().startsWith("Scanned: "),
                               SCAN_WAIT_MS);
      stop = app.stop_event;
      queue = app.log_queue;
    }  // the window closes while its scan runs on

    // The worker still owns what it uses: it runs to its end and reports
    // into the queue as if nothing had happened.
    stop->set();
    bool done = false;
    // Called again and again by the wait. As popped events are gone, the finding is kept in a
    // variable outside, and each call empties the queue.
    auto drained_done = [&] {
      while (std::optional<EngineEvent> event = queue->try_pop())
        if (event->kind == EngineEvent::Kind::finished) done = true;
      return done;
    };
    // No window polls the queue any more, so the test drains it itself until the final event turns
    // up.
    QTRY_VERIFY_WITH_TIMEOUT(drained_done(), SCAN_WAIT_MS);
  }

  // How a run ended, not its log, decides the status line: a stopped or
  // failed run never ends on "Done.".
  void theRunsOutcomeSetsTheStatusLine_data() {
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("status");
    QTest::newRow("finished")
        << static_cast<int>(RunOutcome::finished) << "Done.";
    QTest::newRow("stopped")
        << static_cast<int>(RunOutcome::stopped) << "Stopped.";
    QTest::newRow("source not opened")
        << static_cast<int>(RunOutcome::source_not_opened)
        << "Could not open the drive.";
    QTest::newRow("source gone") << static_cast<int>(RunOutcome::source_gone)
                                 << "The drive could no longer be read.";
    QTest::newRow("write failed") << static_cast<int>(RunOutcome::write_failed)
                                  << "Could not write to the output folder.";
    QTest::newRow("out of memory")
        << static_cast<int>(RunOutcome::out_of_memory) << "Out of memory.";
  }

  void theRunsOutcomeSetsTheStatusLine() {
    QFETCH(int, outcome);
    QFETCH(QString, status);
    App app(services_with(std::make_shared<FakeDialogs>()));
    // The log says "Done." in each row, so a status line derived from the log text would fail on
    // all rows but the first.
    app.log_queue->push(log_event("\nDone. 0 file(s) extracted to /o"));
    app.log_queue->push(finished(static_cast<RunOutcome>(outcome)));
    app._poll_queue();
    QCOMPARE(app.status_var(), status);
    QVERIFY(idle(app));
  }

  void aRunEndingWithoutItsResultReturnsTheWindowToIdle_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("line");
    // The number selects the throw in the test below: 1 throws a standard exception, any other
    // value throws an int.
    QTest::newRow("throws an exception")
        << 1 << "[ERROR] Scan ended unexpectedly: device vanished";
    QTest::newRow("throws anything else")
        << 3 << "[ERROR] Scan ended unexpectedly: unknown error";
  }

  void aRunEndingWithoutItsResultReturnsTheWindowToIdle() {
    QFETCH(int, how);
    QFETCH(QString, line);
    AppServices services = services_with(std::make_shared<FakeDialogs>());
    services.make_scan = [how](ScanRequest request) -> ScanJob {
      // Copied into the job, because the request is gone by the time the worker runs it.
      LogCallback log = request.log_cb;
      return [how, log]() -> RunResult {
        // What was logged before the failure must not be lost: it has to appear ahead of the error
        // line.
        log(LogEvent::line(LogLevel::info, "a line of the run"));
        if (how == 1) throw std::runtime_error("device vanished");
        // An int has no what() to quote, so the window can only say "unknown error". An exception
        // that left the thread's function would end the whole program, so the worker has to catch
        // this kind too.
        throw 42;
      };
    };
    App app(std::move(services));
    choose_entry(app, "E:  (removable)", "E:");
    app.out_entry->setText("/tmp/out");

    app._start();
    QTRY_VERIFY_WITH_TIMEOUT(idle(app), SCAN_WAIT_MS);

    const QStringList lines = log_lines(app.log_text->toPlainText());
    // mid(1) skips the no-drive line written at construction.
    QCOMPARE(lines.mid(1), QStringList({"a line of the run", line}));
    QCOMPARE(app.status_var(), QString("Scan ended unexpectedly."));
  }

  // The real engine, failing where a run can fail: while its run is built,
  // at the open, at a read, and at the output folder.
  void aRunWhoseEngineFailsReturnsTheWindowToIdle_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("last_line");  // of the log; a beginning
    QTest::addColumn<QString>("status");
    const QString unexpected = "Scan ended unexpectedly.";
    // Row by row the failure moves later: 0 while the run is built, 1 at the open, 2 at a read, 3
    // at the output folder. The first three are unexpected exceptions; the last is an outcome the
    // engine reports itself, so it has a summary and its own status text.
    QTest::newRow("building the run throws")
        << 0 << "[ERROR] Scan ended unexpectedly: no room for the engine"
        << unexpected;
    QTest::newRow("the open throws")
        << 1 << "[ERROR] Scan ended unexpectedly: the volume went away"
        << unexpected;
    QTest::newRow("a read runs out of memory")
        << 2 << "[ERROR] Scan ended unexpectedly: std::bad_alloc" << unexpected;
    QTest::newRow("the output folder cannot be made")
        << 3 << "   -> Valid: 0  |  Corrupted: 0  |  Unverifiable: 0"
        << "Could not write to the output folder.";
  }

  void aRunWhoseEngineFailsReturnsTheWindowToIdle() {
    QFETCH(int, how);
    QFETCH(QString, last_line);
    QFETCH(QString, status);
    QTemporaryDir scratch;
    // Opens normally and fails at the first read, so the exception starts deep inside the engine's
    // loop.
    struct ThrowingRead final : RawDevice {
      ReadResult read(uint8_t*, size_t) override { throw std::bad_alloc(); }
      void skip(uint64_t) override {}
      void close() override {}
    };
    AppServices services = services_with(std::make_shared<FakeDialogs>());
    services.make_scan = [how](ScanRequest request) -> ScanJob {
      // Thrown by the factory, before there is any job to run; the window must still come back to
      // idle and log it like a failure of the run.
      if (how == 0) throw std::runtime_error("no room for the engine");
      DeviceOpener opener = open_endless_zeros;
      if (how == 1)
        opener = [](const std::string&) -> OpenResult {
          // Thrown instead of returning a failed OpenResult, so it takes the path for unexpected
          // errors and not the one for "Could not open the drive.".
          throw std::runtime_error("the volume went away");
        };
      if (how == 2)
        opener = [](const std::string&) {
          return OpenResult{std::make_unique<ThrowingRead>(), {}};
        };
      return engine_job(std::move(request), opener);
    };
    App app(std::move(services));
    choose_entry(app, "/dev/card  (image file)", "/dev/card");
    const QString out = scratch.filePath("out");
    if (how == 3) {
      // An ordinary file already bears the name of the output folder, so the folder cannot be
      // created.
      QFile in_the_way(out);
      QVERIFY(in_the_way.open(QIODevice::WriteOnly));
    }
    app.out_entry->setText(out);

    app._start();
    QTRY_VERIFY_WITH_TIMEOUT(idle(app), SCAN_WAIT_MS);

    const QStringList lines = log_lines(app.log_text->toPlainText());
    // For the output folder the last line is the summary with zero files, not the error, which is
    // looked for separately below.
    QVERIFY2(lines.last().startsWith(last_line), qPrintable(lines.last()));
    QCOMPARE(app.status_var(), status);
    if (how == 3) {
      // The error may stand anywhere before the summary, and its reason depends on the system, so
      // any line with this beginning will do.
      const QString error = "[ERROR] Cannot write " + out + ": ";
      QVERIFY2(
          std::any_of(lines.begin(), lines.end(),
                      [&](const QString& l) { return l.startsWith(error); }),
          qPrintable(lines.join('\n')));
    }
  }
};

}  // namespace salvik::test

// Defines a main() of its own, so this file is built as a separate test program.
QTEST_MAIN(salvik::test::ScanControlTest)
#include "scan_control_test.moc"
