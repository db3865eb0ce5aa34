// What a failed read of a listed unit is taken for, by what dfu-util printed.
#include "dfu/read_failure.h"

#include <QtTest>

using DFU::ReadFailure;

class TestReadFailure : public QObject {
    Q_OBJECT

private slots:
    void cause_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<ReadFailure>("cause");
        QTest::addColumn<QString>("id"); // the window's status text
        // The second line, that no device is available, follows from the refused open and must not
        // hide the access problem.
        QTest::newRow("no udev rule") << "dfu-util: Cannot open DFU device 0483:df11\n"
                                         "dfu-util: No DFU capable USB device available\n"
                                      << ReadFailure::no_access << "status_devNoAccess";
        QTest::newRow("libusb refuses") << "libusb: error [_get_usbfs_fd] libusb couldn't open USB "
                                           "device: LIBUSB_ERROR_ACCESS\n"
                                        << ReadFailure::no_access << "status_devNoAccess";
        QTest::newRow("claimed by another program")
            << "dfu-util: Cannot claim interface\n"
            << ReadFailure::claimed << "status_devClaimed";
        // In libusb, -9 is LIBUSB_ERROR_PIPE, the code for a control request that the device
        // stalled.
        QTest::newRow("upload stalls") << "Upload\t[\ndfu-util: dfuse_upload: libusb_control_msg "
                                          "returned -9\n"
                                       << ReadFailure::read_protected << "status_devReadProtected";
        // This is the text of the DFU status errVENDOR, given with the state dfuERROR; it must
        // lead to the same cause as the stalled upload.
        QTest::newRow("errVENDOR") << "state(10) = dfuERROR, status(11) = iString indicates a "
                                      "vendor specific error\n"
                                   << ReadFailure::read_protected << "status_devReadProtected";
        // A general upload error names no cause, so it must fall through to unknown instead of
        // passing for read protection.
        QTest::newRow("other") << "Upload\t[=====\ndfu-util: Error during upload\n"
                               << ReadFailure::unknown << "status_devUnreadable";
    }

    void cause() {
        QFETCH(QString, output);
        QFETCH(ReadFailure, cause);
        QFETCH(QString, id);
        QCOMPARE(DFU::classify_read_failure(output), cause);
        // The text id is derived from the raw output, not from the cause just checked, so both
        // paths must agree.
        QCOMPARE(read_failure_status_id(output), id);
    }
};

QTEST_GUILESS_MAIN(TestReadFailure)
#include "test_read_failure.moc"
