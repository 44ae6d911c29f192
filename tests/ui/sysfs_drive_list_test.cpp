// The window's drive list filled from a Linux sysfs block tree (the POSIX
// side's drive list, so this program is built there only).
#include <QComboBox>
#include <QPlainTextEdit>
#include <QtTest>

#include "platform/sysfs_drives.h"
#include "tests/platform/fake_sysfs.h"
#include "tests/ui/ui_test_util.h"
#include "ui/app.h"

namespace salvik::test {

class SysfsDriveListTest : public QObject {
  Q_OBJECT

 private slots:
  // A Linux system's drives, as its sysfs lists them: the entry shows the
  // device, why it is listed, its size and model; its source is the node.
  void driveListOfABlockDeviceTree() {
    FakeSysfs sys;
    sys.add(sata_disk_sda());
    sys.add(usb_stick_sdb());
    sys.add({"loop0", "virtual/block/loop0", "0", 204800, {}});
    AppServices services = services_with(std::make_shared<FakeDialogs>());
    services.list_drives = [&sys] {
      return sysfs_drive_entries(sys.block(), "/dev");
    };
    App app(std::move(services));
    QCOMPARE(app.drive_combo->count(), 1);
    QCOMPARE(app.drive_var(),
             QString("/dev/sdb  (removable, 29.8 GiB, SanDisk Ultra)"));
    QCOMPARE(app.drive_source(), QString("/dev/sdb"));
    QCOMPARE(app.log_text->toPlainText(), QString());
  }
};

}  // namespace salvik::test

QTEST_MAIN(salvik::test::SysfsDriveListTest)
#include "sysfs_drive_list_test.moc"
