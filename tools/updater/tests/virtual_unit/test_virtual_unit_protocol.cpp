// The DfuSe requests as the boot loader answers them, sent through the virtual libusb
// directly: the state machine and the error codes dfu-util does not reach on its own.
#include "unit_bench.h"

#include <QElapsedTimer>
#include <QTest>
#include <libusb.h>
#include <memory>

namespace {

// These values go out unchanged as the bRequest byte of a control transfer, so they must keep the
// numbers of the USB DFU class.
enum : uint8_t {
    detach = 0,
    dnload = 1,
    upload = 2,
    getstatus = 3,
    clrstatus = 4,
    getstate = 5,
    abort_request = 6
};

const QString serial = "3276368A3036";

// The fields stay at -1 unless a full six-byte reply arrives, so a failed transfer cannot be
// mistaken for a real state or status, which are never negative.
struct Status {
    int rc = 0;
    int status = -1;
    int poll = -1;
    int state = -1;
};

} // namespace

class TestVirtualUnitProtocol : public QObject {
    Q_OBJECT

    std::unique_ptr<UnitBench> bench;
    libusb_context* ctx = nullptr;
    // Null while no unit is open; cleanup() relies on that to decide whether there is a handle to
    // close.
    libusb_device_handle* handle = nullptr;

    // QVERIFY2 returns from the enclosing function when it fails, which is why this helper, like
    // open(), must return void.
    void create(const QStringList& options) {
        const ToolRun r = bench->helper(QStringList{"create", serial} + options);
        QVERIFY2(r.exit_code == 0, r.err.constData());
    }
    void helper(const QStringList& args) {
        const ToolRun r = bench->helper(args);
        QVERIFY2(r.exit_code == 0, r.err.constData());
    }
    // An error code from libusb comes back as a negative number, so it matches neither of the
    // counts 0 and 1 the tests compare with.
    int device_count() {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        libusb_free_device_list(list, 1);
        return int(n);
    }
    // Expects exactly one unit on the bus, so create() has to run first. The interface is claimed
    // here because the class requests that follow are addressed to interface 0.
    void open() {
        libusb_device** list = nullptr;
        QCOMPARE(libusb_get_device_list(ctx, &list), ssize_t(1));
        // The result is kept and checked after the list is freed, since a failing QCOMPARE would
        // return before the free. The open handle holds its own reference to the device.
        const int rc = libusb_open(list[0], &handle);
        libusb_free_device_list(list, 1);
        QCOMPARE(rc, 0);
        QCOMPARE(libusb_claim_interface(handle, 0), 0);
    }
    // 0x21 marks a class request to an interface, host to device. The data is taken by value
    // because libusb wants a writable buffer. The result is the number of bytes sent, 0 for an
    // empty request, or a negative libusb error.
    int out(uint8_t request, uint16_t value, QByteArray data) {
        return libusb_control_transfer(handle, 0x21, request, value, 0,
                                       reinterpret_cast<unsigned char*>(data.data()),
                                       uint16_t(data.size()), 1000);
    }
    int in(uint8_t request, uint16_t value, int length, QByteArray* data = nullptr,
           unsigned timeout = 1000) {
        // The buffer has the full requested length and is cut to what arrived, so a short reply
        // shows in the size of the data; after an error the caller gets an empty array.
        QByteArray buf(length, '\0');
        const int rc = libusb_control_transfer(handle, 0xA1, request, value, 0,
                                               reinterpret_cast<unsigned char*>(buf.data()),
                                               uint16_t(length), timeout);
        if (data)
            *data = rc >= 0 ? buf.left(rc) : QByteArray();
        return rc;
    }
    Status status(unsigned timeout = 1000) {
        QByteArray b;
        Status s;
        s.rc = in(getstatus, 0, 6, &b, timeout);
        if (s.rc == 6) {
            const auto* u = reinterpret_cast<const uint8_t*>(b.constData());
            s.status = u[0];
            // The poll time is three bytes, lowest first: F4 01 00 gives 0xF4 | 0x01 << 8 = 500
            // ms. The sixth byte of the reply is not used.
            s.poll = u[1] | u[2] << 8 | u[3] << 16;
            s.state = u[4];
        }
        return s;
    }
    // Unlike status(), asking this way does not move the state machine on, so a test can look at a
    // state between two steps. Gives -1 when the request fails, for example on a unit that has
    // gone.
    int state() {
        QByteArray b;
        return in(getstate, 0, 1, &b) == 1 ? uint8_t(b[0]) : -1;
    }
    // One request in a few words: "dnload 0 2100000008", "upload 2 2048", "getstatus",
    // "clrstatus", "abort", "detach".
    int step(const QString& text) {
        // The second word is the block number in decimal. In "dnload 0 2100000008" the last word
        // is hex: command 0x21, then the address lowest byte first, here 0x08000000.
        const QStringList w = text.split(' ');
        const uint16_t value = w.size() > 1 ? uint16_t(w[1].toUInt()) : 0;
        // Without a third word the download has no data, which is how "dnload 2" asks the unit to
        // leave the boot loader.
        if (w[0] == "dnload")
            return out(dnload, value, w.size() > 2 ? QByteArray::fromHex(w[2].toLatin1()) : "");
        // The length is decimal and the fill byte hex: "dnload-fill 2 2048 5a" sends 2048 bytes of
        // 0x5A as block 2.
        if (w[0] == "dnload-fill")
            return out(dnload, value, QByteArray(w[2].toInt(), char(w[3].toInt(nullptr, 16))));
        if (w[0] == "upload")
            return in(upload, value, w[2].toInt());
        // Only the transfer result is returned. A reply that reports an error state still counts
        // as a success of 6 bytes, so a test that cares must call status() itself.
        if (w[0] == "getstatus")
            return status().rc;
        if (w[0] == "clrstatus")
            return out(clrstatus, 0, {});
        if (w[0] == "abort")
            return out(abort_request, 0, {});
        if (w[0] == "detach")
            return out(detach, 1000, {});
        qFatal("bad step %s", qPrintable(text));
    }
    // Stops at the first negative result, because later steps depend on the state left by the
    // earlier ones. A step that moves 0 bytes, such as an abort, is a success.
    bool run_steps(const QStringList& steps) {
        for (const QString& s : steps) {
            if (step(s) < 0) {
                qWarning() << "step failed:" << s;
                return false;
            }
        }
        return true;
    }

private slots:
    // QTest calls this before each test and each data row, so every row starts with a fresh, empty
    // folder of units and no state carries over.
    void init() {
        bench = std::make_unique<UnitBench>();
        QVERIFY(bench->ok());
        // The environment is prepared before libusb_init() so that the library finds the right
        // folder. The two variables removed next could otherwise be inherited from the shell and
        // change the outcome.
        qputenv("VIRTUAL_UNIT_DIR", bench->units_dir().toLocal8Bit());
        qunsetenv("VIRTUAL_UNIT_TIMING");
        qunsetenv("VIRTUAL_UNIT_LEAVE");
        QCOMPARE(libusb_init(&ctx), 0);
    }
    // The order matters: the handle is closed before its context ends, and the folder is deleted
    // last, when the library no longer works with it.
    void cleanup() {
        if (handle)
            libusb_close(handle);
        handle = nullptr;
        libusb_exit(ctx);
        ctx = nullptr;
        bench.reset();
    }

    void descriptors() {
        create({"--type", "36"});
        open();
        libusb_device* dev = libusb_get_device(handle);
        libusb_device_descriptor d{};
        QCOMPARE(libusb_get_device_descriptor(dev, &d), 0);
        QCOMPARE(d.idVendor, uint16_t(0x0483));
        QCOMPARE(d.idProduct, uint16_t(0xdf11));
        QCOMPARE(d.bcdDevice, uint16_t(0x2200));
        unsigned char text[64];
        // The call returns the number of characters without the ending zero, and the serial number
        // has 12 of them.
        QCOMPARE(libusb_get_string_descriptor_ascii(handle, d.iSerialNumber, text, sizeof text),
                 12);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(text)), serial.toLatin1());

        // The functional descriptor follows the last alternate setting, as on the real unit.
        const QByteArray functional = QByteArray::fromHex("09210bff000008"
                                                          "1a01");
        libusb_config_descriptor* c = nullptr;
        QCOMPARE(libusb_get_config_descriptor(dev, 0, &c), 0);
        QCOMPARE(int(c->interface[0].num_altsetting), 4);
        const libusb_interface_descriptor& last = c->interface[0].altsetting[3];
        // The length has to be given, as the descriptor contains zero bytes and would be cut at
        // the first one if read as a C string.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(last.extra), last.extra_length),
                 functional);
        // Freed only now because "last" refers to memory inside this configuration.
        libusb_free_config_descriptor(c);
        unsigned char buf[64];
        // The same bytes are asked for by descriptor type 0x21, so both ways of reading them must
        // agree.
        const int n = libusb_get_descriptor(handle, 0x21, 0, buf, sizeof buf);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), n), functional);
    }

    void command_list() {
        create({"--type", "36"});
        open();
        QByteArray commands;
        // Uploading block 0 reads the list of command bytes. The tests below send the same four as
        // the first byte of a block 0 download: 00, 21, 41 and 92.
        QCOMPARE(in(upload, 0, 4, &commands), 4);
        QCOMPARE(commands, QByteArray::fromHex("00214192"));
        QCOMPARE(state(), 9); // dfuUPLOAD-IDLE
        QCOMPARE(out(abort_request, 0, {}), 0);
        QCOMPARE(state(), 2);
    }

    // Each setup brings the unit into a state where the request is not allowed, or leaves it idle
    // when the request is wrong by itself.
    void wrong_requests_stall_data() {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("request");
        // The first getstatus executes the command and the second ends it, which leaves the unit
        // in dfuDNLOAD-IDLE (5) with the address set.
        const QStringList address = {"dnload 0 2100000008", "getstatus", "getstatus"};
        QTest::newRow("upload while downloading") << address << "upload 2 2048";
        QTest::newRow("download while uploading")
            << QStringList{"upload 0 4"} << "dnload 0 2100000008";
        QTest::newRow("clear status without error") << QStringList{} << "clrstatus";
        QTest::newRow("detach in DFU mode") << QStringList{} << "detach";
        QTest::newRow("download block 1") << QStringList{} << "dnload 1 00112233";
        QTest::newRow("unknown command") << QStringList{} << "dnload 0 55";
        QTest::newRow("set address of 3 bytes") << QStringList{} << "dnload 0 21000000";
        // One byte more than the 2048 a block may hold. The address is set first so that only the
        // size can be the reason for the refusal.
        QTest::newRow("block over the transfer size") << address << "dnload-fill 2 2049 ff";
        // With a single getstatus the unit is still in dfuDNBUSY (4), where not even an abort is
        // accepted.
        QTest::newRow("abort while busy")
            << QStringList{"dnload 0 2100000008", "getstatus"} << "abort";
    }
    void wrong_requests_stall() {
        QFETCH(QStringList, setup);
        QFETCH(QString, request);
        create({"--type", "36"});
        open();
        QVERIFY(run_steps(setup));
        // A stalled control transfer is reported by libusb as a pipe error.
        QCOMPARE(step(request), int(LIBUSB_ERROR_PIPE));
        const Status s = status();
        QCOMPARE(s.state, 10);    // dfuERROR
        QCOMPARE(s.status, 0x0f); // errSTALLEDPKT
        // The error state stays after it has been read; only clrstatus brings the unit back to
        // dfuIDLE (2).
        QCOMPARE(out(clrstatus, 0, {}), 0);
        QCOMPARE(state(), 2);
    }

    // A command is executed on the first GETSTATUS (dfuDNBUSY) and reports on the next.
    void command_results_data() {
        QTest::addColumn<QByteArray>("flash");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("status");
        // The address is 0x080FFC00, 1024 bytes before the end of the 1 MiB flash at 0x08100000. A
        // block of 2048 bytes runs over the end, one of 1024 just fits.
        const QStringList at_end = {"dnload 0 2100fc0f08", "getstatus", "getstatus"};
        const QStringList at_start = {"dnload 0 2100000008", "getstatus", "getstatus"};
        QTest::newRow("set address in flash")
            << QByteArray() << QStringList{} << "dnload 0 2100000008" << 5 << 0;
        // The OTP area at 0x1FFF7800 is a valid address to set, yet the same address is refused
        // for an erase two rows below.
        QTest::newRow("set address in OTP")
            << QByteArray() << QStringList{} << "dnload 0 210078ff1f" << 5 << 0;
        QTest::newRow("set address outside memory")
            << QByteArray() << QStringList{} << "dnload 0 2100000020" << 10 << 0x01;
        QTest::newRow("erase outside flash")
            << QByteArray() << QStringList{} << "dnload 0 410078ff1f" << 10 << 0x01;
        QTest::newRow("get commands") << QByteArray() << QStringList{} << "dnload 0 00" << 5 << 0;
        QTest::newRow("data past the end of flash")
            << QByteArray() << at_end << "dnload-fill 2 2048 5a" << 10 << 0x08;
        QTest::newRow("data up to the end of flash")
            << QByteArray() << at_end << "dnload-fill 2 1024 5a" << 5 << 0;
        QTest::newRow("data on erased flash")
            << QByteArray() << at_start << "dnload-fill 2 2048 5a" << 5 << 0;
        // Programming can only turn ones into zeros. Going from 0x0F to 0x5A would need bits 4 and
        // 6 set again, so the unit reports errPROG.
        QTest::newRow("data on unerased flash")
            << QByteArray(2048, char(0x0f)) << at_start << "dnload-fill 2 2048 5a" << 10 << 0x06;
        // From 0x5F to 0x5A only bits 0 and 2 change, both from one to zero, so no erase is
        // needed.
        QTest::newRow("data that only clears bits")
            << QByteArray(2048, char(0x5f)) << at_start << "dnload-fill 2 2048 5a" << 5 << 0;
    }
    void command_results() {
        QFETCH(QByteArray, flash);
        QFETCH(QStringList, setup);
        QFETCH(QString, command);
        QFETCH(int, state);
        QFETCH(int, status);
        create({"--type", "36", "--flash", bench->write_file("flash.bin", flash)});
        open();
        QVERIFY(run_steps(setup));
        // The download itself is accepted even for a command that will fail; the failure shows
        // only in the second status below.
        QVERIFY(step(command) >= 0);
        // "this->" is needed because the local variables fetched above hide the methods of the
        // same names.
        QCOMPARE(this->state(), 3); // dfuDNLOAD-SYNC
        QCOMPARE(this->status().state, 4);
        const Status s = this->status();
        QCOMPARE(s.state, state);
        QCOMPARE(s.status, status);
    }

    void block_addressing() {
        create({"--type", "36"});
        open();
        const QByteArray data = UnitBench::pattern(2048, 1);
        QVERIFY(run_steps({"dnload 0 2100400008", "getstatus", "getstatus"}));
        // Data blocks count from 2, so block 3 goes to the set address plus (3 - 2) * 2048:
        // 0x08004000 + 0x800 = 0x08004800, offset 0x4800 in the flash.
        QCOMPARE(out(dnload, 3, data), 2048);
        // The two status requests program the block. The final abort returns the unit to idle,
        // because an upload is stalled while a download is open.
        QVERIFY(run_steps({"getstatus", "getstatus", "abort", "dnload 0 2100400008", "getstatus",
                           "getstatus", "abort"}));
        QCOMPARE(bench->flash(serial, 0x5000).mid(0x4800), data);
        QByteArray back;
        QCOMPARE(in(upload, 3, 2048, &back), 2048);
        QCOMPARE(back, data);
        QCOMPARE(state(), 9);
    }

    void mass_erase() {
        create({"--type", "36", "--flash",
                bench->write_file("flash.bin", UnitBench::pattern(300000, 2))});
        open();
        // Command 0x41 without an address erases everything; with an address it erases one sector.
        QVERIFY(run_steps({"dnload 0 41", "getstatus"}));
        QCOMPARE(status().state, 5);
        // Compares the whole 1 MiB, so the area behind the 300000 bytes of the image is checked as
        // well.
        QCOMPARE(bench->flash(serial, 1024 * 1024), QByteArray(1024 * 1024, char(0xFF)));
    }

    void leaving_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("last_state");
        QTest::addColumn<bool>("comes_back");
        QTest::addColumn<bool>("flash_erased");
        // An empty download ends in dfuMANIFEST (7) and leaves the flash as it was, while the
        // read-unprotect command is last seen as busy (4) and wipes it.
        QTest::newRow("leave") << "dnload 2" << 7 << false << false;
        // Read-unprotect resets the chip, which starts in the boot loader again.
        QTest::newRow("read unprotect") << "dnload 0 92" << 4 << true << true;
    }
    void leaving() {
        QFETCH(QString, request);
        QFETCH(int, last_state);
        QFETCH(bool, comes_back);
        QFETCH(bool, flash_erased);
        const QByteArray image = UnitBench::pattern(4096, 3);
        create({"--type", "36", "--flash", bench->write_file("flash.bin", image)});
        helper({"set", serial, "after_leave=gone", "return_delay_ms=100"});
        open();
        QVERIFY(step(request) >= 0);
        QCOMPARE(status().state, last_state);
        // The status request just before was the last one answered; from here on each request on
        // this handle fails.
        QCOMPARE(state(), int(-1));
        QCOMPARE(out(abort_request, 0, {}), int(LIBUSB_ERROR_NO_DEVICE));
        // The unit returns only after a delay, so the count is repeated until it matches or the
        // QTRY time-out ends. The old handle is of no use by then.
        if (comes_back)
            QTRY_COMPARE(device_count(), 1);
        else
            QCOMPARE(device_count(), 0);
        QCOMPARE(bench->flash(serial, image.size()),
                 flash_erased ? QByteArray(image.size(), char(0xFF)) : image);
    }

    void replugging_ends_the_handle() {
        create({"--type", "36"});
        open();
        QCOMPARE(state(), 2);
        helper({"detach", serial});
        helper({"attach", serial});
        // The unit is listed again under the same serial number, but a handle opened before the
        // detach stays dead and a program has to open it anew.
        QCOMPARE(out(abort_request, 0, {}), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(device_count(), 1);
    }

    void poll_timeouts_data() {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("poll");
        const QStringList at_start = {"dnload 0 2100000008", "getstatus", "getstatus"};
        QTest::newRow("erase 16 KiB sector") << QStringList{} << "dnload 0 4100000008" << 250;
        QTest::newRow("erase 64 KiB sector") << QStringList{} << "dnload 0 4100000108" << 550;
        // 0x080FFFFC is the last word of the flash: any address inside a sector selects it for the
        // erase, not just its first one.
        QTest::newRow("erase 128 KiB sector") << QStringList{} << "dnload 0 41fcff0f08" << 1000;
        QTest::newRow("mass erase") << QStringList{} << "dnload 0 41" << 8000;
        QTest::newRow("program 2048 bytes") << at_start << "dnload-fill 2 2048 00" << 9;
        QTest::newRow("set address") << QStringList{} << "dnload 0 2100000008" << 0;
    }
    void poll_timeouts() {
        QFETCH(QStringList, setup);
        QFETCH(QString, command);
        QFETCH(int, poll);
        create({"--type", "36"});
        helper({"set", serial, "timing=1"});
        open();
        QVERIFY(run_steps(setup));
        QVERIFY(step(command) >= 0);
        const Status busy = status();
        QCOMPARE(busy.state, 4);
        QCOMPARE(busy.poll, poll);
        // Asked again at once, the unit is still busy with anything that takes a while.
        const Status again = status();
        // Short operations, such as the 9 ms for programming a block, may be over before the
        // second request arrives, so their state is not checked.
        if (poll > 50)
            QCOMPARE(again.state, 4);
        // The second answer may give a shorter wait than the first, but never a longer one.
        QVERIFY(again.poll <= poll);
    }

    // The ROM reports about 100 ms for erase and set-address and holds the next GETSTATUS
    // until the flash controller is done, or until the host's time-out.
    void rom_poll_model_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<unsigned>("timeout");
        QTest::addColumn<int>("held_ms");
        QTest::addColumn<int>("rc");
        QTest::newRow("set address") << "dnload 0 2100000008" << 5000u << 0 << 6;
        QTest::newRow("erase 128 KiB sector") << "dnload 0 4100000208" << 5000u << 1000 << 6;
        // The erase takes far longer than the 1000 ms the host waits, so the second status request
        // ends with a time-out instead of 6 bytes.
        QTest::newRow("mass erase beyond the time-out")
            << "dnload 0 41" << 1000u << 1000 << int(LIBUSB_ERROR_TIMEOUT);
    }
    void rom_poll_model() {
        QFETCH(QString, command);
        QFETCH(unsigned, timeout);
        QFETCH(int, held_ms);
        QFETCH(int, rc);
        create({"--type", "36"});
        helper({"set", serial, "poll_model=rom", "timing=1"});
        open();
        QVERIFY(step(command) >= 0);
        QElapsedTimer timer;
        // Started before the first status request because that one begins the execution and with
        // it the time that is measured.
        timer.start();
        const Status busy = status();
        QCOMPARE(busy.state, 4);
        QCOMPARE(busy.poll, 100);
        const Status done = status(timeout);
        QCOMPARE(done.rc, rc);
        // Allows the reply to come up to 50 ms early. For the row with held_ms 0 the limit is
        // negative, so it puts no demand on the time.
        QVERIFY2(timer.elapsed() >= held_ms - 50, qPrintable(QString::number(timer.elapsed())));
        // After a time-out the reply fields are still -1 and there is nothing to compare.
        if (rc == 6) {
            QCOMPARE(done.state, 5);
            QCOMPARE(done.status, 0);
        }
    }

    // Read-out protection level 1: nothing can be read, erased or written.
    void read_protection_data() {
        // An upload is refused at once, so it is the request itself. The other operations are
        // started by the first getstatus in the setup and fail on the next one, which is the
        // request.
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("request");
        const QStringList at_start = {"dnload 0 2100000008", "getstatus", "getstatus"};
        // The abort leaves the download state first; otherwise the upload would stall for that
        // reason and not because of the protection.
        QTest::newRow("upload") << at_start + QStringList{"abort"} << "upload 2 2048";
        QTest::newRow("erase") << QStringList{"dnload 0 4100000008", "getstatus"} << "getstatus";
        QTest::newRow("mass erase") << QStringList{"dnload 0 41", "getstatus"} << "getstatus";
        QTest::newRow("write") << at_start + QStringList{"dnload-fill 2 2048 00", "getstatus"}
                               << "getstatus";
    }
    void read_protection() {
        QFETCH(QStringList, setup);
        QFETCH(QString, request);
        const QByteArray image = UnitBench::pattern(40000, 8);
        create({"--type", "36", "--flash", bench->write_file("flash.bin", image)});
        helper({"set", serial, "read_protect=1"});
        open();
        QVERIFY(run_steps(setup));
        const int rc = step(request);
        // The upload stalls, whereas the last getstatus of the other rows is answered in full with
        // 6 bytes that carry the error.
        QCOMPARE(rc, request.startsWith("upload") ? int(LIBUSB_ERROR_PIPE) : 6);
        const Status s = status();
        QCOMPARE(s.state, 10);    // dfuERROR
        QCOMPARE(s.status, 0x0b); // errVENDOR
        QCOMPARE(out(clrstatus, 0, {}), 0);
        QCOMPARE(state(), 2);
        // The helper can still dump the flash of a protected unit, which shows that the refused
        // erase or write changed nothing.
        QCOMPARE(bench->flash(serial, image.size()), image);
    }

    // Read-unprotect wipes the flash and lifts the protection.
    void read_unprotect_lifts_protection() {
        create({"--type", "36", "--flash",
                bench->write_file("flash.bin", UnitBench::pattern(4096, 9))});
        helper({"set", serial, "read_protect=1"});
        open();
        QVERIFY(run_steps({"dnload 0 92", "getstatus"}));
        // The unit drops off the bus while it resets, so its return is awaited before the
        // protection flag and the flash are read.
        QTRY_VERIFY(bench->helper({"show", serial}).out.contains("attached=1"));
        QVERIFY(bench->helper({"show", serial}).out.contains("read_protect=0"));
        QCOMPARE(bench->flash(serial, 4096), QByteArray(4096, char(0xFF)));
    }

    void power_on_in_error() {
        create({"--type", "36"});
        helper({"set", serial, "power_on_error=1"});
        // The unit is attached after the setting is made, so that it powers on with the error
        // already present.
        helper({"attach", serial});
        open();
        const Status s = status();
        QCOMPARE(s.state, 10);
        QCOMPARE(s.status, 0x0a); // errFIRMWARE
        QCOMPARE(out(clrstatus, 0, {}), 0);
        QCOMPARE(state(), 2);
    }

    // The interface belongs to one handle at a time, as the kernel grants it.
    void exclusive_claim() {
        create({"--type", "36"});
        open();
        libusb_device** list = nullptr;
        QCOMPARE(libusb_get_device_list(ctx, &list), ssize_t(1));
        libusb_device_handle* other = nullptr;
        QCOMPARE(libusb_open(list[0], &other), 0);
        libusb_free_device_list(list, 1);
        QCOMPARE(libusb_claim_interface(other, 0), int(LIBUSB_ERROR_BUSY));
        QCOMPARE(libusb_release_interface(handle, 0), 0);
        QCOMPARE(libusb_claim_interface(other, 0), 0);
        QCOMPARE(libusb_claim_interface(handle, 0), int(LIBUSB_ERROR_BUSY));
        // Closing a handle gives up its claim without an explicit release, so the first handle can
        // take the interface again.
        libusb_close(other);
        QCOMPARE(libusb_claim_interface(handle, 0), 0);
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc file has to be included because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestVirtualUnitProtocol)
#include "test_virtual_unit_protocol.moc"
