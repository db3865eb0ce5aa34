/*
 * Turns verdicts into text ids for scripts and the status line, and read failures into verdicts. A
 * failed read enters through verdict_of_read_failure as a status id; the resulting verdict then
 * selects its own status id, which on Windows can differ from the one that came in. A separate
 * lookup supplies a reason for the few verdicts that need one beside their status text. The
 * functions keep no state, so they may be called in any order.
 */
#include "control/verdict.h"

namespace Control {

QString name(Verdict verdict) {
    switch (verdict) {
    case Verdict::no_unit:
        return QStringLiteral("no_unit");
    case Verdict::several_units:
        return QStringLiteral("several_units");
    case Verdict::no_access:
        return QStringLiteral("no_access");
    case Verdict::claimed:
        return QStringLiteral("claimed");
    case Verdict::unreadable:
        return QStringLiteral("unreadable");
    case Verdict::read_protected:
        return QStringLiteral("read_protected");
    case Verdict::other_product:
        return QStringLiteral("other_product");
    case Verdict::blank_otp:
        return QStringLiteral("blank_otp");
    case Verdict::upgrade_offered:
        return QStringLiteral("upgrade_offered");
    case Verdict::writing:
        return QStringLiteral("writing");
    case Verdict::write_failed:
        return QStringLiteral("write_failed");
    case Verdict::write_cut_short:
        return QStringLiteral("write_cut_short");
    case Verdict::written:
        return QStringLiteral("written");
    case Verdict::verifying:
        return QStringLiteral("verifying");
    case Verdict::done:
        return QStringLiteral("done");
    case Verdict::differs:
        return QStringLiteral("differs");
    case Verdict::read_back_cut_short:
        return QStringLiteral("read_back_cut_short");
    case Verdict::unit_locked:
        return QStringLiteral("unit_locked");
    }
    // Every enumerator returns above and there is no default, so a compiler can warn about one
    // that is added without a name; only a value outside the enum gets here.
    return QString();
}

QString status_id_of(Verdict verdict, bool revision_known) {
    switch (verdict) {
    case Verdict::no_unit:
    // Shares the status id of no_unit; only reason_id tells the two apart.
    case Verdict::several_units:
        return QStringLiteral("status_noDev");
    case Verdict::no_access:
#ifdef Q_OS_WIN
        return QStringLiteral("status_devNoAccessWinUsb");
#else
        return QStringLiteral("status_devNoAccess");
#endif
    case Verdict::claimed:
        return QStringLiteral("status_devClaimed");
    case Verdict::unreadable:
        return QStringLiteral("status_devUnreadable");
    case Verdict::read_protected:
        return QStringLiteral("status_devReadProtected");
    case Verdict::other_product:
        return QStringLiteral("status_devConn");
    // These five differ only by revision_known: done, for example, gives status_devRev when it is
    // true and status_devRevUnknown when it is false.
    case Verdict::blank_otp:
    case Verdict::upgrade_offered:
    case Verdict::writing:
    case Verdict::verifying:
    case Verdict::done:
        return revision_known ? QStringLiteral("status_devRev")
                              : QStringLiteral("status_devRevUnknown");
    case Verdict::write_failed:
        return QStringLiteral("status_writeFailedRetry");
    case Verdict::write_cut_short:
        return QStringLiteral("status_downloadFailed");
    case Verdict::written:
        return QStringLiteral("status_writtenDevGone");
    case Verdict::differs:
        return QStringLiteral("status_fwDiffers");
    case Verdict::read_back_cut_short:
        return QStringLiteral("status_readBackCutShort");
    case Verdict::unit_locked:
        return QStringLiteral("status_devLocked");
    }
    return QString();
}

QString reason_id(Verdict verdict) {
    switch (verdict) {
    case Verdict::several_units:
        return QStringLiteral("status_reasonSeveralUnits");
    case Verdict::other_product:
        return QStringLiteral("status_reasonOtherProduct");
    case Verdict::blank_otp:
        return QStringLiteral("status_reasonBlankOtp");
    // The other verdicts get an empty string, so a new verdict stays without a reason until it is
    // listed above.
    default:
        break;
    }
    return QString();
}

Verdict verdict_of_read_failure(const QString& status_id) {
    if (status_id == QLatin1String("status_devNoAccess"))
        return Verdict::no_access;
    if (status_id == QLatin1String("status_devClaimed"))
        return Verdict::claimed;
    if (status_id == QLatin1String("status_devReadProtected"))
        return Verdict::read_protected;
    // An id not matched above, an empty one or status_devNoAccessWinUsb included, ends as
    // unreadable; callers pass the plain no-access id on every platform.
    return Verdict::unreadable;
}

} // namespace Control
