/*
 * Checks Control::decide against a table of what was read from a unit, whether the build is a
 * service one, and the decision expected. decide() fixes the product on offer as K4W and its
 * revision as "1.4.0-rc", so the rows vary only the unit and the service flag.
 */
#include "control/decision.h"

#include <QTest>

using Control::Decision;

namespace {

DFU::DeviceInfo unit(bool valid, Device::Type type, const QString& revision, bool blank) {
    DFU::DeviceInfo info;
    info.valid = valid;
    info.device_type = type;
    info.FW_revision = revision;
    info.OTP_info.blank = blank;
    return info;
}

} // namespace

Q_DECLARE_METATYPE(DFU::DeviceInfo)

class TestDecision : public QObject {
    Q_OBJECT

private slots:
    void decide_data() {
        QTest::addColumn<DFU::DeviceInfo>("info");
        QTest::addColumn<bool>("service");
        // The decision travels as an int, so Decision needs no meta-type declaration; a failing
        // row prints numbers.
        QTest::addColumn<int>("expected");
        const auto c6 = Device::Type::K4W;
        const auto other = Device::Type::MERL;
        const auto offered = int(Decision::upgrade_offered);
        QTest::newRow("older revision") << unit(true, c6, "1.3.2", false) << false << offered;
        QTest::newRow("revision differs in case only")
            << unit(true, c6, "1.4.0-RC", false) << false << offered;
        // An empty revision counts as different from the offered one, so the unit is not taken for
        // current.
        QTest::newRow("unknown revision") << unit(true, c6, "", false) << false << offered;
        QTest::newRow("same revision")
            << unit(true, c6, "1.4.0-rc", false) << false << int(Decision::already_current);
        QTest::newRow("other product, same revision text")
            << unit(true, other, "1.4.0-rc", false) << false << int(Decision::other_product);
        QTest::newRow("unknown product type") << unit(true, Device::Type::unknown, "", false)
                                              << false << int(Decision::other_product);
        // Product and revision both match, which would give already_current, but the blank record
        // is judged first.
        QTest::newRow("blank OTP wins over the same revision")
            << unit(true, c6, "1.4.0-rc", true) << false << int(Decision::blank_otp);
        // With a blank record the service flag turns the refusal into an offer, even though the
        // device type is not K4W.
        QTest::newRow("blank OTP, service build")
            << unit(true, Device::Type::invalid, "", true) << true << offered;
        // A blank record in a service build is offered the write even at the same revision.
        QTest::newRow("blank OTP of the same revision, service build")
            << unit(true, c6, "1.4.0-rc", true) << true << offered;
        QTest::newRow("service build changes nothing else")
            << unit(true, other, "", false) << true << int(Decision::other_product);
        QTest::newRow("not read") << DFU::DeviceInfo() << false << int(Decision::invalid);
        // These fields would give already_current, but nothing counts while valid is false.
        QTest::newRow("not read, matching fields")
            << unit(false, c6, "1.4.0-rc", false) << false << int(Decision::invalid);
    }

    void decide() {
        QFETCH(DFU::DeviceInfo, info);
        QFETCH(bool, service);
        QFETCH(int, expected);
        QCOMPARE(int(Control::decide(info, Device::Type::K4W, "1.4.0-rc", service)), expected);
    }
};

QTEST_GUILESS_MAIN(TestDecision)
#include "test_decision.moc"
